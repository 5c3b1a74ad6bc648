/*
 * Serves one HTTP request on one socket and then closes it. Bytes from readyRead go to the request
 * reader until it gives a verdict; a complete request is routed, with POST on /mcp going to the
 * message handler, and a refused one gets a plain error. The flags acted, handling and peerGone
 * link the two socket signals, so that the connection outlives a running tool call and is deleted
 * after the peer is gone.
 */
#include "McpHttpServer.h"

#include "ResourceLimits.h"
#include "HttpResponseFraming.h"
#include "McpMessageHandler.h"
#include "McpServer.h"

#include <QTcpSocket>

namespace {

struct PlainRefusal
{
    HttpRequestReader::Status verdict;
    int status;
    const char *reasonPhrase;
    const char *body;
};

const PlainRefusal plainRefusals[] = {
    {HttpRequestReader::Status::BadRequest, 400, "Bad Request", "Invalid HTTP request"},
    {HttpRequestReader::Status::ForbiddenOrigin, 403, "Forbidden", "Forbidden Origin for local MCP server."},
    {HttpRequestReader::Status::HeaderTooLarge, 431, "Request Header Fields Too Large",
     "Request header block too large."},
    {HttpRequestReader::Status::PayloadTooLarge, 413, "Payload Too Large", "Request body too large."},
};

} // namespace

McpHttpServer::HttpConnection::HttpConnection(QTcpSocket *socket, McpServer *mcpServer, QObject *parent)
    : QObject(parent), socket(socket), mcpServer(mcpServer)
{
    // As a child of the connection, the socket is destroyed with it at the latest.
    socket->setParent(this);
    // Without a bound Qt would buffer all a peer sends, however long a tool call keeps the socket
    // from being read.
    socket->setReadBufferSize(ResourceLimits::socketReadBufferBytes);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
}

void McpHttpServer::HttpConnection::onReadyRead()
{
    if (acted) {
        // One request per connection: whatever follows it is drained unread.
        socket->readAll();
        return;
    }
    const HttpRequestReader::Status verdict = request.append(socket->readAll());
    if (verdict == HttpRequestReader::Status::NeedMore)
        return;

    // Both flags are set before answer(), since a nested event loop may deliver more signals:
    // acted keeps further bytes out of the request, and handling keeps onDisconnected() from
    // scheduling deletion.
    acted = true;
    handling = true;
    answer(verdict);
    closeConnection();
    handling = false;
    // The disconnect may already have come during answer() or closeConnection(); onDisconnected()
    // then only set peerGone, so deletion has to start here. Otherwise the later signal starts it.
    if (peerGone)
        scheduleDeletion();
}

void McpHttpServer::HttpConnection::onDisconnected()
{
    peerGone = true;
    // While the request is handled (a tool may wait in a nested event loop),
    // deletion waits until that handling has returned.
    if (!handling)
        scheduleDeletion();
}

void McpHttpServer::HttpConnection::answer(HttpRequestReader::Status verdict)
{
    if (verdict == HttpRequestReader::Status::Complete) {
        route();
        return;
    }
    // NeedMore returned earlier and acted rules out a second verdict, so each refusal that
    // append() can give has a row here.
    for (const PlainRefusal &refusal : plainRefusals) {
        if (refusal.verdict == verdict) {
            sendPlain(refusal.status, refusal.reasonPhrase, QString::fromUtf8(refusal.body));
            return;
        }
    }
}

void McpHttpServer::HttpConnection::route()
{
    const bool isMcpPath = request.path() == QLatin1String("/mcp");
    if (isMcpPath && request.method() == QLatin1String("POST"))
        handleMcpPost(request.body());
    else if (isMcpPath && request.method() == QLatin1String("GET"))
        sendPlain(405, "Method Not Allowed",
                  QStringLiteral("GET not supported on /mcp (no SSE stream provided)."));
    else
        sendPlain(404, "Not Found", QStringLiteral("Unknown path."));
}

void McpHttpServer::HttpConnection::handleMcpPost(const QByteArray &body)
{
    McpServer *server = mcpServer;
    const McpMessageHandler handler(McpTransportProfile::http(), [server](const QJsonObject &toolRequest) {
        return server->handleToolCall(toolRequest);
    });
    const McpReply reply = handler.handleMessage(body);
    // A message that yields no response still gets an HTTP answer, 202 with an empty body.
    if (reply.hasResponse)
        sendJson(reply.toJson());
    else
        sendPlain(202, "Accepted", QString());
}

void McpHttpServer::HttpConnection::sendPlain(int status, const QByteArray &reasonPhrase, const QString &body)
{
    writeResponse(plainHttpResponse(status, reasonPhrase, body));
}

void McpHttpServer::HttpConnection::sendJson(const QByteArray &compactJson)
{
    writeResponse(jsonHttpResponse(compactJson));
}

void McpHttpServer::HttpConnection::writeResponse(const QByteArray &response)
{
    // A peer that left during a tool call gets nothing: its response is lost.
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->write(response);
    socket->flush();
}

void McpHttpServer::HttpConnection::closeConnection()
{
    // disconnectFromHost() lets pending bytes go out before it closes, so the response just
    // written is not cut short.
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->disconnectFromHost();
}

void McpHttpServer::HttpConnection::scheduleDeletion()
{
    if (deletionScheduled)
        return;
    deletionScheduled = true;
    // deleteLater() waits for the event loop, so slots of these objects that are still running can
    // return first.
    socket->deleteLater();
    deleteLater();
}
