#include "http/HttpRequestReader.h"

#include "budget/ResourceLimits.h"
#include "http/HttpBodyBuffer.h"
#include "http/HttpSyntax.h"

#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace {

const QByteArray headerTerminator = QByteArrayLiteral("\r\n\r\n");

} // namespace

// A chunk's size line or a trailer line is held to the bound of a header
// block, the body to the bound of a body.
HttpRequestReader::HttpRequestReader()
    : chunks(ResourceLimits::maxHeaderBlockBytes, ResourceLimits::maxBodyBytes)
{}

HttpRequestReader::Status HttpRequestReader::append(const QByteArray &bytes)
{
    if (done)
        return Status::Finished;
    if (chunked)
        return decodeChunks(bytes.constData(), bytes.size());
    if (headerBlockParsed)
        return appendBody(bytes.constData(), bytes.size());
    buffer.append(bytes);

    const qsizetype blankLine = buffer.indexOf(headerTerminator, scanFrom);
    if (blankLine < 0) {
        // The last three bytes may be the start of the blank line, so the
        // block is known to be too long only once it exceeds the bound by more.
        if (buffer.size() > ResourceLimits::maxHeaderBlockBytes + headerTerminator.size() - 1)
            return finish(Status::HeaderTooLarge);
        scanFrom = std::max<qsizetype>(0, buffer.size() - (headerTerminator.size() - 1));
        return Status::NeedMore;
    }
    if (blankLine > ResourceLimits::maxHeaderBlockBytes)
        return finish(Status::HeaderTooLarge);
    if (!parseHeaders(buffer.left(blankLine)))
        return finish(headerRefusal);
    headerBlockParsed = true;
    if (!requestOrigin.isEmpty() && !isAllowedOrigin(requestOrigin))
        return finish(Status::ForbiddenOrigin);

    // From here on the buffer holds the body alone, and only what of it has
    // arrived: a length announced costs nothing until its bytes come.
    const QByteArray start = buffer.mid(blankLine + headerTerminator.size());
    buffer = QByteArray();
    if (chunked)
        return decodeChunks(start.constData(), start.size());
    if (requestContentLength > ResourceLimits::maxBodyBytes)
        return finish(Status::PayloadTooLarge);
    return appendBody(start.constData(), start.size());
}

HttpRequestReader::Status HttpRequestReader::appendBody(const char *data, qsizetype size)
{
    const qsizetype wanted = qsizetype(std::min<qint64>(size, requestContentLength - buffer.size()));
    appendToBody(buffer, data, wanted, requestContentLength);
    if (buffer.size() < requestContentLength)
        return Status::NeedMore;
    trailingBytes = QByteArray(data + wanted, size - wanted);
    requestBody = std::move(buffer);
    return finish(Status::Complete);
}

// The body is decoded into the buffer as it arrives, so it never holds more
// than the decoded bytes and one partial line.
HttpRequestReader::Status HttpRequestReader::decodeChunks(const char *data, qsizetype size)
{
    const qsizetype used = chunks.decode(data, size, buffer);
    requestContentLength = chunks.decodedBytes();
    switch (chunks.status()) {
    case HttpChunkDecoder::Status::NeedMore:
        return Status::NeedMore;
    case HttpChunkDecoder::Status::Done:
        requestBody = std::move(buffer);
        trailingBytes = QByteArray(data + used, size - used);
        return finish(Status::Complete);
    case HttpChunkDecoder::Status::Malformed:
        return finish(Status::BadRequest);
    case HttpChunkDecoder::Status::BodyTooLarge:
        return finish(Status::PayloadTooLarge);
    case HttpChunkDecoder::Status::LineTooLarge:
        return finish(Status::HeaderTooLarge);
    }
    return finish(Status::BadRequest);
}

qint64 HttpRequestReader::heldBodyBytes() const
{
    return done ? requestBody.capacity() : buffer.capacity() * qint64(headerBlockParsed);
}

qint64 HttpRequestReader::receivedBodyBytes() const
{
    return done ? requestBody.size() : buffer.size() * qint64(headerBlockParsed);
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

    headerRefusal = Status::BadRequest;
    QList<QByteArray> transferCodings;
    bool transferEncoding = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        // A line that starts with a blank would continue the field before it
        // (obsolete line folding), which a request must not use.
        if (isSpaceOrTab(line.front()))
            return false;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        // A blank between a field name and its colon would let two readers
        // see two different fields.
        const QByteArray rawName = line.left(colon);
        if (std::any_of(rawName.cbegin(), rawName.cend(), isSpaceOrTab))
            return false;
        const QByteArray name = rawName.toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        headerFields.append({name, value});

        if (name == "content-length") {
            if (!readContentLength(value))
                return false;
        } else if (name == "transfer-encoding") {
            transferEncoding = true;
            transferCodings += fieldListElements(value);
        } else if (name == "origin") {
            requestOrigin = QString::fromLatin1(value);
        }
    }

    if (transferEncoding) {
        // Both framings at once is how requests are smuggled past a reader
        // that believes the other one.
        if (requestContentLength >= 0)
            return false;
        switch (classifyTransferCodings(transferCodings)) {
        case TransferCodings::Chunked:
            chunked = true;
            break;
        case TransferCodings::LengthUnknown:
            return false;
        case TransferCodings::OtherCodings:
            headerRefusal = Status::NotImplemented;
            return false;
        }
    }
    if (requestContentLength < 0)
        requestContentLength = 0;
    return true;
}

// Digits only; a list of equal values counts as one, while differing values,
// in one field or across repeated ones, leave the body's end in doubt.
bool HttpRequestReader::readContentLength(const QByteArray &value)
{
    const QList<QByteArray> values = fieldListElements(value);
    if (values.isEmpty())
        return false;
    for (const QByteArray &text : values) {
        if (!isDecimalDigits(text))
            return false;
        bool ok = false;
        qint64 length = text.toLongLong(&ok, 10);
        if (!ok)
            length = std::numeric_limits<qint64>::max(); // too long to represent: over any bound
        if (requestContentLength >= 0 && requestContentLength != length)
            return false;
        requestContentLength = length;
    }
    return true;
}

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
    static const QRegularExpression localOrigin(QRegularExpression::anchoredPattern(
        QStringLiteral("https?://(localhost|127\\.0\\.0\\.1)(:[0-9]+)?")));
    return localOrigin.match(origin.toLower()).hasMatch();
}
