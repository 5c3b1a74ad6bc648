/*
 * Builds complete HTTP responses as byte arrays. Both public functions make a status line and pass
 * it with their body to frame(), which adds the length and the closing header.
 */
#include "HttpResponseFraming.h"

namespace {

QByteArray frame(const QByteArray &statusLine, const QByteArray &contentType, const QByteArray &body,
                 const QByteArray &extraHeaderLines = QByteArray())
{
    QByteArray response;
    response.reserve(statusLine.size() + contentType.size() + extraHeaderLines.size() + body.size() + 96);
    response += statusLine;
    response += "\r\nContent-Type: ";
    response += contentType;
    response += "\r\nContent-Length: ";
    // The length counts bytes, not characters, so plain text is converted to UTF-8 before it gets
    // here: é counts as 2.
    response += QByteArray::number(body.size());
    response += "\r\n";
    response += extraHeaderLines;
    response += "Connection: close\r\n\r\n";
    response += body;
    return response;
}

} // namespace

QByteArray plainHttpResponse(int status, const QByteArray &reasonPhrase, const QString &body,
                             int retryAfterSeconds)
{
    // frame() inserts this line unchanged, so it must bring its own line end; zero or less adds no
    // header.
    const QByteArray retryAfter = retryAfterSeconds > 0
                                      ? "Retry-After: " + QByteArray::number(retryAfterSeconds) + "\r\n"
                                      : QByteArray();
    return frame("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase, "text/plain; charset=utf-8",
                 body.toUtf8(), retryAfter);
}

QByteArray jsonHttpResponse(const QByteArray &compactJson, int status, const QByteArray &reasonPhrase)
{
    return frame("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase,
                 "application/json; charset=utf-8", compactJson);
}
