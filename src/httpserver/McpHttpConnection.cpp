#include "httpserver/McpHttpServer.h"

#include "platform/Platform.h"

#include "budget/MemoryBudget.h"
#include "budget/ResourceLimits.h"
#include "httpserver/HttpResponseFraming.h"
#include "protocol/McpEra.h"
#include "protocol/McpMessageHandler.h"

#include <QPointer>
#include <QTcpSocket>

namespace {

const char payloadTooLargeBody[] = "Request body too large.";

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
    {HttpRequestReader::Status::PayloadTooLarge, 413, "Payload Too Large", payloadTooLargeBody},
    {HttpRequestReader::Status::NotImplemented, 501, "Not Implemented", "Transfer coding not supported."},
};

const char requestTimeoutBody[] = "Request not completed in time.";
const char serviceUnavailableBody[] = "Too many request bodies in progress; retry later.";
constexpr int retryAfterSeconds = 1;

} // namespace

McpHttpServer::HttpConnection::HttpConnection(QTcpSocket *socket, McpHttpServer *server)
    : QObject(server), socket(socket), server(server)
{
    socket->setParent(this);
    socket->setReadBufferSize(ResourceLimits::socketReadBufferBytes);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
    connect(socket, &QTcpSocket::bytesWritten, this, &HttpConnection::onBytesWritten);
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, &HttpConnection::onDeadline);
    deadline.start(int(ResourceLimits::effective(ResourceLimits::requestTimeoutMs)));
    age.start();
    // A socket that waited on the server's list while we were at the cap may
    // have read its bytes, or seen its peer leave, before anyone listened.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
    if (socket->state() != QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(this, &HttpConnection::onDisconnected, Qt::QueuedConnection);
}

McpHttpServer::HttpConnection::~HttpConnection()
{
    releaseBody();
    if (inOpenSet)
        server->openConnections.removeOne(this);
    if (lingering)
        server->stopLingering();
}

bool McpHttpServer::HttpConnection::mayBeEvicted() const
{
    // A peer just taken in has not had its turn to send yet.
    return currentPhase == Phase::Reading &&
           age.hasExpired(ResourceLimits::effective(ResourceLimits::evictionGraceMs));
}

bool McpHttpServer::HttpConnection::mayBeDropped() const
{
    // Likewise a peer whose answer has only just been written.
    return currentPhase == Phase::Answered &&
           age.hasExpired(ResourceLimits::effective(ResourceLimits::evictionGraceMs));
}

qint64 McpHttpServer::HttpConnection::heldResponseBytes() const
{
    return socket->bytesToWrite();
}

void McpHttpServer::HttpConnection::onReadyRead()
{
    if (currentPhase != Phase::Reading) {
        // One request per connection: whatever follows it is drained unread,
        // and a refused peer gets only so much of our time.
        drainedBytes += socket->skip(socket->bytesAvailable());
        if (currentPhase == Phase::Lingering &&
            drainedBytes > ResourceLimits::effective(ResourceLimits::refusalDrainBytes))
            closeLingering();
        return;
    }
    const HttpRequestReader::Status verdict = request.append(socket->readAll());
    // A body is held from its header block on (a chunked one as it grows);
    // the budget covers all of them.
    const bool bodyAnnounced = request.headersParsed() && (verdict == HttpRequestReader::Status::NeedMore ||
                                                           verdict == HttpRequestReader::Status::Complete);
    if (bodyAnnounced && request.contentLength() > bodyMemory.bytes()) {
        const qint64 more = request.contentLength() - bodyMemory.bytes();
        if (!bodyMemory.takeMore(MemoryBudget::Pool::RequestBodies, more)) {
            refuse(503, "Service Unavailable", serviceUnavailableBody, retryAfterSeconds);
            return;
        }
    }
    if (verdict == HttpRequestReader::Status::NeedMore)
        return;

    deadline.stop();
    answer(verdict);
}

void McpHttpServer::HttpConnection::onDisconnected()
{
    // A request being handled keeps the connection until it is answered; the
    // answer then finds nobody to take it.
    if (currentPhase != Phase::Handling)
        scheduleDeletion();
}

void McpHttpServer::HttpConnection::onDeadline()
{
    switch (currentPhase) {
    case Phase::Reading:
        refuse(408, "Request Timeout", requestTimeoutBody);
        break;
    case Phase::Answered:
        dropAnswer();
        break;
    case Phase::Lingering:
        closeLingering();
        break;
    case Phase::Handling:
        break;
    }
}

void McpHttpServer::HttpConnection::onBytesWritten()
{
    // Half-close once the refusal is out: the peer reads it and its end of
    // file; our side goes on draining what it still sends.
    if (currentPhase == Phase::Lingering && !writeSideShut && socket->bytesToWrite() == 0 &&
        socket->state() == QAbstractSocket::ConnectedState) {
        writeSideShut = true;
        Platform::shutdownSending(Platform::NativeHandle(socket->socketDescriptor()));
    }
}

void McpHttpServer::HttpConnection::evict()
{
    if (currentPhase == Phase::Reading) {
        deadline.stop();
        refuse(408, "Request Timeout", requestTimeoutBody);
    }
}

void McpHttpServer::HttpConnection::dropAnswer()
{
    if (currentPhase != Phase::Answered)
        return;
    if (inOpenSet) {
        inOpenSet = false;
        server->leaveOpenSet(this);
    }
    socket->abort();
    scheduleDeletion();
}

void McpHttpServer::HttpConnection::answer(HttpRequestReader::Status verdict)
{
    if (verdict == HttpRequestReader::Status::Complete) {
        route();
        return;
    }
    for (const PlainRefusal &refusal : plainRefusals) {
        if (refusal.verdict == verdict) {
            refuse(refusal.status, refusal.reasonPhrase, refusal.body);
            return;
        }
    }
}

void McpHttpServer::HttpConnection::route()
{
    const bool isMcpPath = request.path() == QLatin1String("/mcp");
    const bool isMcpPost = isMcpPath && request.method() == QLatin1String("POST");
    if (isMcpPost && !chargeParse())
        return;
    currentPhase = Phase::Handling;
    if (isMcpPost) {
        handleMcpPost();
        return;
    }
    if (isMcpPath && request.method() == QLatin1String("GET"))
        sendPlain(405, "Method Not Allowed",
                  QStringLiteral("GET not supported on /mcp (no SSE stream provided)."));
    else
        sendPlain(404, "Not Found", QStringLiteral("Unknown path."));
    finishAnswer();
}

bool McpHttpServer::HttpConnection::chargeParse()
{
    // The body's parse is charged before it is made, and stays charged until
    // the answer has been written. A body that cannot fit even alone is
    // refused for good; one that cannot fit beside the others now is asked to
    // come back.
    const qint64 charge = MemoryBudget::requestCharge(request.body());
    parseMemory = MemoryReservation::take(MemoryBudget::Pool::ParsedJson, charge);
    if (parseMemory.isHeld())
        return true;
    if (charge > MemoryBudget::capacity(MemoryBudget::Pool::ParsedJson))
        refuse(413, "Payload Too Large", payloadTooLargeBody);
    else
        refuse(503, "Service Unavailable", serviceUnavailableBody, retryAfterSeconds);
    return false;
}

void McpHttpServer::HttpConnection::handleMcpPost()
{
    const McpMessage message = McpMessage::parse(request.body());

    // A modern request must agree with its headers before it is handled;
    // legacy ones pass untouched.
    const McpEra::HttpVerdict era = McpEra::checkHttpMessage(
        message.document, [this](const QByteArray &name) { return request.headerValues(name); });
    if (era.refused) {
        sendReply(era.reply);
        return;
    }

    // Answered when the message's last tool call completes; the connection
    // stays in Handling (neither timed out nor closed for room) until then.
    // Nothing is remembered from one request to the next.
    QPointer<HttpConnection> self(this);
    McpSession session;
    server->messageHandler.handleMessage(message, session, [self](const McpReply &reply) {
        if (self)
            self->sendReply(reply);
    });
}

void McpHttpServer::HttpConnection::sendReply(const McpReply &reply)
{
    if (reply.hasResponse)
        sendJson(reply.json, reply.httpStatus);
    else
        sendPlain(202, "Accepted", QString());
    // What the answers of the main application hold goes back now that the
    // reply is with the socket, for every copy, wherever the callbacks that
    // carried it linger.
    MemoryReservation answers = reply.memory;
    answers.release();
    finishAnswer();
}

void McpHttpServer::HttpConnection::refuse(int status, const QByteArray &reasonPhrase, const char *body,
                                           int retryAfter)
{
    currentPhase = Phase::Lingering;
    releaseBody();
    writeResponse(plainHttpResponse(status, reasonPhrase, QString::fromUtf8(body), retryAfter));
    if (inOpenSet) {
        inOpenSet = false;
        server->leaveOpenSet(this);
    }
    if (socket->state() != QAbstractSocket::ConnectedState) {
        scheduleDeletion();
        return;
    }
    lingering = server->startLingering();
    if (!lingering) {
        // Too many refused peers at once: this one is closed without waiting.
        socket->abort();
        scheduleDeletion();
        return;
    }
    deadline.start(int(ResourceLimits::effective(ResourceLimits::refusalLingerMs)));
    onBytesWritten();
}

void McpHttpServer::HttpConnection::closeLingering()
{
    socket->abort();
    scheduleDeletion();
}

void McpHttpServer::HttpConnection::finishAnswer()
{
    // The body leaves the budget here, so it must leave memory too: a peer
    // slow to take its answer would otherwise hold it unaccounted.
    request = HttpRequestReader();
    releaseBody();
    currentPhase = Phase::Answered;
    age.restart();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        scheduleDeletion();
        return;
    }
    // Graceful close: pending bytes go out first. A peer that does not take
    // them within the bound is dropped.
    deadline.start(int(ResourceLimits::effective(ResourceLimits::requestTimeoutMs)));
    socket->disconnectFromHost();
}

void McpHttpServer::HttpConnection::sendPlain(int status, const QByteArray &reasonPhrase, const QString &body)
{
    writeResponse(plainHttpResponse(status, reasonPhrase, body));
}

void McpHttpServer::HttpConnection::sendJson(const QByteArray &compactJson, int status)
{
    writeResponse(jsonHttpHeader(compactJson.size(), status, McpEra::reasonPhrase(status)), compactJson);
}

void McpHttpServer::HttpConnection::writeResponse(const QByteArray &response, const QByteArray &body)
{
    // A peer that left during a tool call gets nothing: its response is dropped.
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    server->makeRoomForResponse(response.size() + body.size());
    socket->write(response);
    // Written apart: the socket keeps a large body as it is instead of a copy.
    if (!body.isEmpty())
        socket->write(body);
    socket->flush();
}

void McpHttpServer::HttpConnection::releaseBody()
{
    bodyMemory.release();
    parseMemory.release();
}

void McpHttpServer::HttpConnection::scheduleDeletion()
{
    if (deletionScheduled)
        return;
    deletionScheduled = true;
    deadline.stop();
    if (inOpenSet) {
        inOpenSet = false;
        server->leaveOpenSet(this);
    }
    if (lingering) {
        lingering = false;
        server->stopLingering();
    }
    releaseBody();
    socket->deleteLater();
    deleteLater();
}
