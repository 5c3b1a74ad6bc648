/*
 * Assembles one HTTP request from chunks of any size and judges it. append() gathers bytes until
 * the blank line, has parseHeaders() fill in method, path and fields, checks the origin and the
 * announced length, and then waits for the body. NeedMore asks for another call; the other
 * verdicts go through finish() and are final, so later calls return Finished and ignore their
 * bytes.
 */
#include "HttpRequestReader.h"

#include "ResourceLimits.h"

#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace {

const QByteArray headerTerminator = QByteArrayLiteral("\r\n\r\n");

bool isAllDigits(const QByteArray &text)
{
    return !text.isEmpty() &&
           std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

HttpRequestReader::Status HttpRequestReader::append(const QByteArray &bytes)
{
    if (done)
        return Status::Finished;
    buffer.append(bytes);

    if (!headerBlockParsed) {
        const qsizetype blankLine = buffer.indexOf(headerTerminator, scanFrom);
        // With a bound of 100, 103 bytes may still be a block of 100 and the first three bytes of
        // the blank line, while 104 without one mean at least 101 bytes of headers.
        if (blankLine < 0) {
            // The last three bytes may be the start of the blank line, so the
            // block is known to be too long only once it exceeds the bound by more.
            if (buffer.size() > ResourceLimits::maxHeaderBlockBytes + headerTerminator.size() - 1)
                return finish(Status::HeaderTooLarge);
            // The next search steps back three bytes to catch a blank line split between chunks,
            // without rescanning the rest: after 10 bytes it starts at 7.
            scanFrom = std::max<qsizetype>(0, buffer.size() - (headerTerminator.size() - 1));
            return Status::NeedMore;
        }
        // One chunk can bring an overlong block together with its blank line, so the bound is
        // checked here too.
        if (blankLine > ResourceLimits::maxHeaderBlockBytes)
            return finish(Status::HeaderTooLarge);
        if (!parseHeaders(buffer.left(blankLine)))
            return finish(Status::BadRequest);
        headerBlockParsed = true;
        bodyStart = blankLine + headerTerminator.size();

        if (!requestOrigin.isEmpty() && !isAllowedOrigin(requestOrigin))
            return finish(Status::ForbiddenOrigin);
        if (requestContentLength > ResourceLimits::maxBodyBytes)
            return finish(Status::PayloadTooLarge);
    }

    if (buffer.size() - bodyStart < requestContentLength)
        return Status::NeedMore;
    // Both parts must be taken out before finish() empties the buffer. With bodyStart 120, a
    // length of 5 and 128 bytes buffered, the body is bytes 120 to 124 and 3 bytes are trailing.
    requestBody = buffer.mid(bodyStart, requestContentLength);
    trailingBytes = buffer.mid(bodyStart + requestContentLength);
    return finish(Status::Complete);
}

HttpRequestReader::Status HttpRequestReader::finish(Status verdict)
{
    done = true;
    buffer.clear();
    buffer.squeeze();
    return verdict;
}

bool HttpRequestReader::parseHeaders(const QByteArray &headerBlock)
{
    const QList<QByteArray> lines = headerBlock.split('\n');

    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() < 3)
        return false;
    requestMethod = QString::fromLatin1(requestLine.at(0));
    requestPath = QString::fromLatin1(requestLine.at(1));

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        headerFields.append({name, value});

        if (name == "content-length") {
            bool ok = false;
            // Twenty nines overflow and fail to convert just as abc does; the digit check below
            // tells them apart, so the huge length ends as PayloadTooLarge instead of passing for
            // no body.
            const qint64 length = value.toLongLong(&ok, 10);
            if (ok && length >= 0)
                requestContentLength = length;
            else if (!ok && isAllDigits(value))
                requestContentLength =
                    std::numeric_limits<qint64>::max(); // too long to represent: over any bound
        } else if (name == "origin") {
            requestOrigin = QString::fromLatin1(value);
        }
    }

    if (requestContentLength < 0)
        requestContentLength = 0;
    return true;
}

// The first of repeated fields wins, and an absent field looks the same as an empty one.
QByteArray HttpRequestReader::header(const QByteArray &lowerCaseName) const
{
    for (const auto &field : headerFields) {
        if (field.first == lowerCaseName)
            return field.second;
    }
    return {};
}

QList<QByteArray> HttpRequestReader::headerValues(const QByteArray &lowerCaseName) const
{
    QList<QByteArray> values;
    for (const auto &field : headerFields) {
        if (field.first == lowerCaseName)
            values.append(field.second);
    }
    return values;
}

bool HttpRequestReader::isAllowedOrigin(const QString &origin)
{
    // The pattern must match the whole origin, so a longer host name that merely begins with
    // localhost is refused, while localhost with a numeric port passes.
    static const QRegularExpression localOrigin(QRegularExpression::anchoredPattern(
        QStringLiteral("https?://(localhost|127\\.0\\.0\\.1)(:[0-9]+)?")));
    return localOrigin.match(origin.toLower()).hasMatch();
}
