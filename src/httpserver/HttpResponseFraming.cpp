/*
 * Builds the bytes of responses without touching a socket. Plain and JSON answers share header(),
 * and frame() puts the body behind it. jsonHttpHeader() stops before the body, so its caller must
 * send exactly bodySize bytes next.
 */
#include "httpserver/HttpResponseFraming.h"

namespace {

// extraHeaderLines goes in as it is, so each line in it must bring its own "\r\n". `room` only
// reserves space for a body appended later.
QByteArray header(const QByteArray &statusLine, const QByteArray &contentType, qsizetype bodySize,
                  const QByteArray &extraHeaderLines = QByteArray(), qsizetype room = 0)
{
    QByteArray response;
    // The fixed text takes 57 of the 96 bytes, which leaves ample space for the digits of the
    // length.
    response.reserve(statusLine.size() + contentType.size() + extraHeaderLines.size() + room + 96);
    response += statusLine;
    response += "\r\nContent-Type: ";
    response += contentType;
    response += "\r\nContent-Length: ";
    response += QByteArray::number(bodySize);
    response += "\r\n";
    response += extraHeaderLines;
    response += "Connection: close\r\n\r\n";
    return response;
}

QByteArray frame(const QByteArray &statusLine, const QByteArray &contentType, const QByteArray &body,
                 const QByteArray &extraHeaderLines = QByteArray())
{
    QByteArray response = header(statusLine, contentType, body.size(), extraHeaderLines, body.size());
    response += body;
    return response;
}

const char jsonContentType[] = "application/json; charset=utf-8";

} // namespace

QByteArray plainHttpResponse(int status, const QByteArray &reasonPhrase, const QString &body,
                             int retryAfterSeconds)
{
    const QByteArray retryAfter = retryAfterSeconds > 0
                                      ? "Retry-After: " + QByteArray::number(retryAfterSeconds) + "\r\n"
                                      : QByteArray();
    // The body is converted before it is measured, because Content-Length counts bytes: "é" is one
    // QChar but two bytes in UTF-8.
    return frame("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase, "text/plain; charset=utf-8",
                 body.toUtf8(), retryAfter);
}

QByteArray jsonHttpResponse(const QByteArray &compactJson, int status, const QByteArray &reasonPhrase)
{
    return frame("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase, jsonContentType, compactJson);
}

QByteArray jsonHttpHeader(qsizetype bodySize, int status, const QByteArray &reasonPhrase)
{
    return header("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase, jsonContentType, bodySize);
}

QByteArray interimProcessingResponse()
{
    // The empty line ends the interim response; it carries no Content-Length or "Connection:
    // close", since the final response follows on the same connection.
    return QByteArrayLiteral("HTTP/1.1 102 Processing\r\n\r\n");
}
