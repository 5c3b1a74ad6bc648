/*
 * Parses an HTTP answer piece by piece: feed() loops over the pending bytes and lets currentState
 * decide how they are consumed, so one call may stop in the middle of a line or body and the next
 * resumes there. Line-based states go through takeLine(), which keeps an unfinished line in
 * partialLine; body bytes go through appendBody(). A blank header line leads to startBody(), which
 * picks the framing from what parseHeaderLine() gathered. An answer without framing reaches Done
 * only through connectionClosed().
 */
#include "ConfigHttpResponseReader.h"

#include <QList>

#include <algorithm>
#include <cstring>

namespace {

bool isDigits(const QByteArray &text)
{
    // The empty check is needed because all_of is true for an empty range. Signs, which the number
    // conversions would accept, are refused too.
    return !text.isEmpty() &&
           std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

// True when the comma-separated header value holds `token` (case-insensitive).
bool hasToken(const QByteArray &value, const char *token)
{
    for (const QByteArray &part : value.split(',')) {
        // Whole list members are compared, so "Keep-Alive, Close" holds "close" but "closed" does
        // not.
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

ConfigHttpResponseReader::ConfigHttpResponseReader(qint64 maxHeaderBytes, qint64 maxBodyBytes)
    : maxHeaderBytes(maxHeaderBytes), maxBodyBytes(maxBodyBytes)
{}

void ConfigHttpResponseReader::fail(Failure kind)
{
    // Buffered body and line bytes are released, while a status or reason already parsed stays
    // readable.
    currentState = State::Failed;
    failureKind = kind;
    connectionReusable = false;
    bodyBytes = QByteArray();
    partialLine = QByteArray();
}

// False means either that the bytes ran out or that a bound was passed. feed() just returns in
// both cases, since fail() has already set the state.
bool ConfigHttpResponseReader::takeLine(const char *&data, const char *end, QByteArray &line)
{
    const bool inHeader = currentState == State::StatusLine || currentState == State::Headers;
    const char *newline = static_cast<const char *>(std::memchr(data, '\n', size_t(end - data)));
    const char *stop = newline ? newline : end;
    if (inHeader) {
        // The count runs over the whole head, line ends included: "HTTP/1.1 200 OK" with CR and LF
        // adds 17, however it was split.
        headerBytes += stop - data + (newline ? 1 : 0);
        if (headerBytes > maxHeaderBytes) {
            fail(Failure::HeaderTooLarge);
            return false;
        }
    } else if (partialLine.size() + (stop - data) > maxHeaderBytes) {
        // A chunk-size or trailer line is held to the same bound as a header.
        fail(Failure::HeaderTooLarge);
        return false;
    }
    if (!newline) {
        partialLine.append(data, end - data);
        data = end;
        return false;
    }
    if (partialLine.isEmpty()) {
        line = QByteArray(data, newline - data);
    } else {
        line = partialLine;
        line.append(data, newline - data);
        partialLine.clear();
    }
    // Stripped only after joining, so a CR that ended one read and an LF that began the next still
    // form one line end.
    if (line.endsWith('\r'))
        line.chop(1);
    data = newline + 1;
    return true;
}

bool ConfigHttpResponseReader::parseStatusLine(const QByteArray &line)
{
    // "HTTP/1.1 200 OK"; the reason phrase may be empty or absent.
    if (!line.startsWith("HTTP/1.") || line.size() < 12 || line.at(8) != ' ')
        return false;
    http10 = line.at(7) == '0';
    const QByteArray code = line.mid(9, 3);
    // "HTTP/1.1 2000" fails here, as position 12 holds a digit instead of a space.
    if (!isDigits(code) || (line.size() > 12 && line.at(12) != ' '))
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
        // Eighteen decimal digits fit in a qint64, so the conversion cannot overflow.
        if (!isDigits(value) || value.size() > 18)
            return false;
        const qint64 length = value.toLongLong();
        // A repeated length is accepted only when it agrees with the first.
        if (contentLength >= 0 && contentLength != length)
            return false;
        contentLength = length;
    } else if (name == "transfer-encoding") {
        chunked = hasToken(value, "chunked");
        if (!chunked && !hasToken(value, "identity"))
            return false;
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
        // headerBytes is not reset, so interim answers and the final head share one bound.
        reason.clear();
        locationHeader.clear();
        contentLength = -1;
        chunked = closeRequested = keepAliveRequested = false;
        currentState = State::StatusLine;
        return;
    }
    // HTTP/1.1 connections persist unless told to close; HTTP/1.0 needs an explicit keep-alive.
    connectionReusable = !closeRequested && (!http10 || keepAliveRequested);
    // These answers carry no body, whatever length their headers state.
    if (statusCode == 204 || statusCode == 304) {
        currentState = State::Done;
    } else if (chunked) {
        // Both framings given: the length is not to be trusted, nor the connection.
        if (contentLength >= 0)
            connectionReusable = false;
        currentState = State::ChunkSize;
    } else if (contentLength >= 0) {
        if (contentLength > maxBodyBytes) {
            fail(Failure::BodyTooLarge);
            return;
        }
        bodyBytes.reserve(contentLength);
        remaining = contentLength;
        // With a zero length no further byte may arrive to drive feed() on, so the answer has to
        // finish here.
        currentState = remaining == 0 ? State::Done : State::Body;
    } else {
        connectionReusable = false;
        currentState = State::UntilClose;
    }
}

bool ConfigHttpResponseReader::appendBody(const char *data, qsizetype size)
{
    // A piece that would pass the bound is refused whole, not cut to fit.
    if (bodyBytes.size() + size > maxBodyBytes) {
        fail(Failure::BodyTooLarge);
        return false;
    }
    bodyBytes.append(data, size);
    return true;
}

void ConfigHttpResponseReader::feed(const char *data, qsizetype size)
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
        case State::Body:
        case State::ChunkData: {
            // With 5 remaining and 8 bytes pending, 5 are taken and the other 3 are left to the
            // next state.
            const qsizetype take = qsizetype(std::min<qint64>(remaining, end - p));
            if (!appendBody(p, take))
                return;
            p += take;
            remaining -= take;
            if (remaining == 0)
                currentState = currentState == State::Body ? State::Done : State::ChunkEnd;
            break;
        }
        case State::ChunkSize: {
            if (!takeLine(p, end, line))
                return;
            // Chunk extensions are dropped: "1A;x=1" gives 26.
            const qsizetype semicolon = line.indexOf(';');
            const QByteArray digits = (semicolon < 0 ? line : line.left(semicolon)).trimmed();
            bool ok = false;
            // Fifteen hex digits are at most 60 bits, which fit in a qint64.
            const qint64 chunkSize = digits.size() <= 15 ? digits.toLongLong(&ok, 16) : -1;
            if (!ok || chunkSize < 0)
                return fail(Failure::Malformed);
            // Refused on the announced size, before the data arrives: with a bound of 100 and 80
            // bytes held, a chunk of 21 fails.
            if (chunkSize > maxBodyBytes - bodyBytes.size())
                return fail(Failure::BodyTooLarge);
            remaining = chunkSize;
            currentState = chunkSize == 0 ? State::Trailers : State::ChunkData;
            break;
        }
        case State::ChunkEnd:
            if (!takeLine(p, end, line))
                return;
            if (!line.isEmpty())
                return fail(Failure::Malformed);
            currentState = State::ChunkSize;
            break;
        case State::Trailers:
            if (!takeLine(p, end, line))
                return;
            if (line.isEmpty())
                currentState = State::Done;
            break;
        case State::UntilClose:
            if (!appendBody(p, end - p))
                return;
            p = end;
            break;
        case State::Done:
            // Adds up over later calls too, since Done is not left again.
            excess += end - p;
            return;
        case State::Failed:
            return;
        }
    }
}

void ConfigHttpResponseReader::connectionClosed()
{
    // Closing is the regular end only for an unframed body; in the other unfinished states it cuts
    // the answer short.
    if (currentState == State::UntilClose)
        currentState = State::Done;
    else if (currentState != State::Done && currentState != State::Failed)
        fail(Failure::Closed);
    connectionReusable = false;
}
