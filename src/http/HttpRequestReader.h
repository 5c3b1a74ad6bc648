#pragma once

#include "http/HttpChunkDecoder.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Reads one HTTP/1.1 request from bytes that may arrive split at any point.
// Pure: no sockets, no event loop, so it can be driven byte by byte. The body
// is framed by Content-Length or, under "Transfer-Encoding: chunked", by
// chunks; requests whose framing could be read two ways are refused.
class HttpRequestReader
{
public:
    HttpRequestReader();

    enum class Status {
        NeedMore,        // wait for more bytes
        Complete,        // method, path and body are available
        BadRequest,      // the request line, a header field or the chunks are unusable
        ForbiddenOrigin, // an Origin header that is not a local page
        HeaderTooLarge,  // the header block (or a chunk line) passed its bound without ending
        PayloadTooLarge, // Content-Length, or the chunks so far, above the body bound
        NotImplemented,  // a transfer coding other than chunked
        Finished,        // a verdict was already given; later bytes are not looked at
    };

    // Appends bytes and reports where the request stands. Once a verdict other
    // than NeedMore has been given, every later call returns Finished.
    Status append(const QByteArray &bytes);

    // Parses the bytes before the blank line. Fills method, path, origin and
    // contentLength; false when the request cannot be read (the verdict is
    // then BadRequest, or NotImplemented for an unknown transfer coding).
    bool parseHeaders(const QByteArray &headerBlock);

    static bool isAllowedOrigin(const QString &origin);

    const QString &method() const { return requestMethod; }
    const QString &path() const { return requestPath; }
    const QString &origin() const { return requestOrigin; }
    // The Content-Length, or of a chunked body the bytes decoded so far.
    qint64 contentLength() const { return requestContentLength; }
    bool isChunked() const { return chunked; }
    // What the body holds in memory so far (its buffer, which grows as its
    // bytes arrive), and how many of its bytes have arrived (decoded, when
    // chunked); 0 before the header block has ended.
    qint64 heldBodyBytes() const;
    qint64 receivedBodyBytes() const;
    bool headersParsed() const { return headerBlockParsed; }
    // The body once the request is Complete; empty before.
    const QByteArray &body() const { return requestBody; }
    // The value of a header (name in lower case; the first one if repeated),
    // empty when absent.
    QByteArray header(const QByteArray &lowerCaseName) const;
    // Every value of a header, in arrival order (name in lower case).
    QList<QByteArray> headerValues(const QByteArray &lowerCaseName) const;
    // Bytes that arrived after the body of a Complete request: the start of
    // the next request on a kept-alive connection.
    const QByteArray &bytesAfterRequest() const { return trailingBytes; }

private:
    Status finish(Status verdict);
    Status appendBody(const char *data, qsizetype size);
    Status decodeChunks(const char *data, qsizetype size);
    bool readContentLength(const QByteArray &value);

    QByteArray buffer; // the header block; then the body that has arrived (decoded, when chunked)
    QString requestMethod;
    QString requestPath;
    QString requestOrigin;
    qint64 requestContentLength = -1;
    bool chunked = false;
    Status headerRefusal = Status::BadRequest;
    HttpChunkDecoder chunks;
    bool headerBlockParsed = false;
    bool done = false;
    qsizetype scanFrom = 0; // where the search for the blank line resumes
    QByteArray requestBody;
    QList<QPair<QByteArray, QByteArray>> headerFields;
    QByteArray trailingBytes;
};
