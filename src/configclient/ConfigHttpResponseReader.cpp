#include "configclient/ConfigHttpResponseReader.h"

#include "budget/MemoryBudget.h"
#include "budget/ResourceLimits.h"
#include "http/HttpSyntax.h"

#include <algorithm>
#include <cstring>

namespace {

// True when the comma-separated header value holds `token` (case-insensitive).
bool hasToken(const QByteArray &value, const char *token)
{
    const QList<QByteArray> elements = fieldListElements(value);
    return std::any_of(elements.cbegin(), elements.cend(), [token](const QByteArray &element) {
        return element.compare(token, Qt::CaseInsensitive) == 0;
    });
}

// The last whole body read on this thread, with its figures. The main
// application answers the same configuration again and again; a body that
// repeats it byte for byte has the same figures, so it is only compared, not
// scanned (the scan cost as much as a sixth of a configuration call).
using KnownBody = ConfigHttpResponseReader::KnownBody;

KnownBody &lastBody()
{
    thread_local KnownBody last;
    return last;
}

qint64 chargeOf(const KnownBody &last)
{
    return MemoryBudget::answerCharge(last.bytes.size(), last.parsedBytes, last.compactBytes);
}

} // namespace

ConfigHttpResponseReader::ConfigHttpResponseReader(qint64 maxHeaderBytes, qint64 maxBodyBytes,
                                                   qint64 maxBodyCharge)
    // A chunk-size or trailer line is held to the same bound as a header.
    : maxHeaderBytes(maxHeaderBytes)
    , maxBodyBytes(maxBodyBytes)
    , maxBodyCharge(maxBodyCharge)
    , chunks(maxHeaderBytes, maxBodyBytes)
{}

const ConfigHttpResponseReader::KnownBody *ConfigHttpResponseReader::knownBody(const QByteArray &body)
{
    const KnownBody &last = lastBody();
    if (last.bytes.isEmpty() || last.bytes.size() != body.size())
        return nullptr;
    return last.bytes.constData() == body.constData() || last.bytes == body ? &last : nullptr;
}

void ConfigHttpResponseReader::fail(Failure kind)
{
    currentState = State::Failed;
    failureKind = kind;
    connectionReusable = false;
    bodyBytes = QByteArray();
    bodyCost = JsonParseCost();
    scannedBytes = 0;
    repeatsLastBody = false;
    expected = KnownBody();
    lines.clear();
}

bool ConfigHttpResponseReader::takeLine(const char *&data, const char *end, QByteArray &line)
{
    // The bound is on the status line and all header lines together.
    switch (lines.take(data, end, maxHeaderBytes - headerBytes, line)) {
    case HttpLineSplitter::Result::Line:
        headerBytes += lines.lastLineBytes();
        return true;
    case HttpLineSplitter::Result::TooLong:
        fail(Failure::HeaderTooLarge);
        return false;
    case HttpLineSplitter::Result::NeedMore:
        break;
    }
    return false;
}

bool ConfigHttpResponseReader::parseStatusLine(const QByteArray &line)
{
    // "HTTP/1.1 200 OK"; the reason phrase may be empty or absent.
    if (!line.startsWith("HTTP/1.") || line.size() < 12 || line.at(8) != ' ')
        return false;
    http10 = line.at(7) == '0';
    const QByteArray code = line.mid(9, 3);
    if (!isDecimalDigits(code) || (line.size() > 12 && line.at(12) != ' '))
        return false;
    statusCode = code.toInt();
    reason = line.mid(13);
    return statusCode >= 100;
}

bool ConfigHttpResponseReader::parseHeaderLine(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return false;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
        if (!isDecimalDigits(value) || value.size() > 18)
            return false;
        const qint64 length = value.toLongLong();
        if (contentLength >= 0 && contentLength != length)
            return false;
        contentLength = length;
    } else if (name == "transfer-encoding") {
        transferCodings += fieldListElements(value);
    } else if (name == "connection") {
        closeRequested = closeRequested || hasToken(value, "close");
        keepAliveRequested = keepAliveRequested || hasToken(value, "keep-alive");
    } else if (name == "location") {
        locationHeader = value;
    }
    return true;
}

void ConfigHttpResponseReader::startBody()
{
    if (statusCode >= 100 && statusCode < 200) {
        if (statusCode == 101) {
            fail(Failure::Malformed);
            return;
        }
        // An interim answer: the real one follows.
        statusCode = 0;
        reason.clear();
        locationHeader.clear();
        contentLength = -1;
        transferCodings.clear();
        closeRequested = keepAliveRequested = false;
        currentState = State::StatusLine;
        return;
    }
    connectionReusable = !closeRequested && (!http10 || keepAliveRequested);
    // Shared, not copied; kept as it is even when another answer replaces the last one meanwhile.
    expected = lastBody();
    repeatsLastBody = !expected.bytes.isEmpty() && chargeOf(expected) <= maxBodyCharge;
    // Only a body in plain chunks can be read: under any other coding the
    // bytes are not the configuration, and without a final "chunked" its end
    // cannot be told.
    if (!transferCodings.isEmpty() && classifyTransferCodings(transferCodings) != TransferCodings::Chunked) {
        fail(Failure::Malformed);
        return;
    }
    if (statusCode == 204 || statusCode == 304) {
        currentState = State::Done;
    } else if (!transferCodings.isEmpty()) {
        // Both framings given: the length is not to be trusted, nor the connection.
        if (contentLength >= 0)
            connectionReusable = false;
        currentState = State::Chunked;
    } else if (contentLength >= 0) {
        if (contentLength > maxBodyBytes) {
            fail(Failure::BodyTooLarge);
            return;
        }
        bodyBytes.reserve(contentLength);
        remaining = contentLength;
        currentState = remaining == 0 ? State::Done : State::Body;
    } else {
        connectionReusable = false;
        currentState = State::UntilClose;
    }
}

bool ConfigHttpResponseReader::appendBody(const char *data, qsizetype size)
{
    if (bodyBytes.size() + size > maxBodyBytes) {
        fail(Failure::BodyTooLarge);
        return false;
    }
    bodyBytes.append(data, size);
    return true;
}

qint64 ConfigHttpResponseReader::bodyCharge() const
{
    // Until it turns out otherwise, the whole of the last body is expected,
    // and charged.
    if (repeatsLastBody)
        return chargeOf(expected);
    return MemoryBudget::answerCharge(bodyBytes.size(), bodyCost);
}

void ConfigHttpResponseReader::scanBody()
{
    if (currentState == State::Failed || bodySettled)
        return;
    const KnownBody &last = expected;
    const qsizetype size = bodyBytes.size();
    if (size > scannedBytes) {
        if (repeatsLastBody && (size > last.bytes.size() || std::memcmp(last.bytes.constData() + scannedBytes,
                                                                        bodyBytes.constData() + scannedBytes,
                                                                        size_t(size - scannedBytes)) != 0)) {
            // It differs after all: everything that came so far is scanned now.
            repeatsLastBody = false;
            scannedBytes = 0;
        }
        if (!repeatsLastBody)
            bodyCost.feed(bodyBytes.constData() + scannedBytes, size - scannedBytes);
        scannedBytes = size;
    }
    if (bodyCharge() > maxBodyCharge) {
        fail(Failure::BodyTooCostly);
        return;
    }
    if (currentState != State::Done)
        return;
    bodySettled = true;
    if (repeatsLastBody && size == last.bytes.size())
        return; // the same bytes: the same figures
    if (repeatsLastBody) {
        // Only the start of the last one.
        repeatsLastBody = false;
        bodyCost.feed(bodyBytes);
        if (bodyCharge() > maxBodyCharge) {
            fail(Failure::BodyTooCostly);
            return;
        }
    }
    if (bodyBytes.isEmpty() || size > ResourceLimits::maxKeptAnswerBytes)
        return;
    lastBody() = {bodyBytes, bodyCost.parsedBytes(), bodyCost.compactBytes()};
}

void ConfigHttpResponseReader::feed(const char *data, qsizetype size)
{
    feedBytes(data, size);
    scanBody();
}

void ConfigHttpResponseReader::feedBytes(const char *data, qsizetype size)
{
    if (size > 0)
        anyByte = true;
    const char *p = data;
    const char *const end = data + size;
    QByteArray line;
    while (p < end) {
        switch (currentState) {
        case State::StatusLine:
            if (!takeLine(p, end, line))
                return;
            if (line.isEmpty())
                break; // stray line ends before an answer are tolerated
            if (!parseStatusLine(line))
                return fail(Failure::Malformed);
            currentState = State::Headers;
            break;
        case State::Headers:
            if (!takeLine(p, end, line))
                return;
            if (line.isEmpty())
                startBody();
            else if (!parseHeaderLine(line))
                return fail(Failure::Malformed);
            break;
        case State::Body: {
            const qsizetype take = qsizetype(std::min<qint64>(remaining, end - p));
            if (!appendBody(p, take))
                return;
            p += take;
            remaining -= take;
            if (remaining == 0)
                currentState = State::Done;
            break;
        }
        case State::Chunked:
            p += chunks.decode(p, end - p, bodyBytes);
            switch (chunks.status()) {
            case HttpChunkDecoder::Status::NeedMore:
                break;
            case HttpChunkDecoder::Status::Done:
                currentState = State::Done;
                break;
            case HttpChunkDecoder::Status::Malformed:
                return fail(Failure::Malformed);
            case HttpChunkDecoder::Status::BodyTooLarge:
                return fail(Failure::BodyTooLarge);
            case HttpChunkDecoder::Status::LineTooLarge:
                return fail(Failure::HeaderTooLarge);
            }
            break;
        case State::UntilClose:
            if (!appendBody(p, end - p))
                return;
            p = end;
            break;
        case State::Done:
            excess += end - p;
            return;
        case State::Failed:
            return;
        }
    }
}

void ConfigHttpResponseReader::connectionClosed()
{
    if (currentState == State::UntilClose)
        currentState = State::Done;
    else if (currentState != State::Done && currentState != State::Failed)
        fail(Failure::Closed);
    connectionReusable = false;
    scanBody();
}
