#include "stdio/McpReceivedLine.h"

#include <QDebug>
#include <QString>

#include <algorithm>

namespace {

bool isAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isPrintableAscii(char c)
{
    return c >= ' ' && c <= '~';
}

} // namespace

bool isBlankLine(const QByteArray &line)
{
    for (const char c : line) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return QString::fromUtf8(line).trimmed().isEmpty();
        if (!isAsciiSpace(c))
            return false;
    }
    return true;
}

QByteArray logReceivedLine(const QByteArray &line)
{
    // QDebug quotes a string one character at a time, asking the Unicode
    // tables of each whether it is printable: for a request of a few hundred
    // bytes, that cost more than parsing it. A line of printable ASCII, which
    // every client sends, needs only its quotes and backslashes escaped;
    // anything else (control characters, other scripts, broken UTF-8) is
    // left to QDebug, so the log reads the same either way.
    static const char prefix[] = "[MCP] Received line: \"";
    const qsizetype prefixSize = qsizetype(sizeof prefix) - 1;
    QByteArray message(prefixSize + 2 * line.size() + 1, Qt::Uninitialized);
    char *to = message.data();
    to = std::copy(prefix, prefix + prefixSize, to);
    for (const char c : line) {
        if (!isPrintableAscii(c)) {
            const QString text = QString::fromUtf8(line);
            qDebug() << "[MCP] Received line:" << text;
            return text.toUtf8();
        }
        if (c == '"' || c == '\\')
            *to++ = '\\';
        *to++ = c;
    }
    *to++ = '"';
    message.truncate(to - message.constData());
    qDebug().noquote() << QLatin1String(message);
    return line;
}
