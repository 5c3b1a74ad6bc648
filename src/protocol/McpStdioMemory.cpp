#include "McpStdioMemory.h"

namespace {

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

bool McpStdioMemory::isBlank(const QByteArray &line)
{
    for (const char c : line) {
        if (isAsciiSpace(c))
            continue;
        // Unicode has white space of its own beyond ASCII; only then is the
        // line decoded to tell.
        if (static_cast<unsigned char>(c) >= 0x80)
            return QString::fromUtf8(line).trimmed().isEmpty();
        return false;
    }
    return true;
}

MemoryReservation McpStdioMemory::chargeLine(const QByteArray &line)
{
    return MemoryReservation::waitFor(MemoryBudget::Pool::ParsedJson, MemoryBudget::stdioLineCharge(line));
}

QString McpStdioMemory::refusal(const QByteArray &line)
{
    return QStringLiteral(
               "line needs %1 bytes of memory to be handled, more than %2 (bound maxParsedJsonBytes)")
        .arg(MemoryBudget::stdioLineCharge(line))
        .arg(MemoryBudget::capacity(MemoryBudget::Pool::ParsedJson));
}
