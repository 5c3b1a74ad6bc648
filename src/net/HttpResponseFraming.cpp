#include "HttpResponseFraming.h"

namespace {

QByteArray frame(const QByteArray &statusLine, const QByteArray &contentType, const QByteArray &body)
{
    QByteArray response;
    response.reserve(statusLine.size() + contentType.size() + body.size() + 96);
    response += statusLine;
    response += "\r\nContent-Type: ";
    response += contentType;
    response += "\r\nContent-Length: ";
    response += QByteArray::number(body.size());
    response += "\r\nConnection: close\r\n\r\n";
    response += body;
    return response;
}

} // namespace

QByteArray plainHttpResponse(int status, const QByteArray &reasonPhrase, const QString &body)
{
    return frame("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase, "text/plain; charset=utf-8",
                 body.toUtf8());
}

QByteArray jsonHttpResponse(const QByteArray &compactJson)
{
    return frame("HTTP/1.1 200 OK", "application/json; charset=utf-8", compactJson);
}
