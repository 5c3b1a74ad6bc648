#include "httpserver/McpHttpServer.h"

#include "platform/Platform.h"

#include "budget/MemoryBudget.h"
#include "budget/ResourceLimits.h"
#include "configclient/ConfigCaller.h"
#include "httpserver/HttpPeerWatch.h"
#include "httpserver/HttpResponseFraming.h"
#include "protocol/McpEra.h"
#include "protocol/McpMessageHandler.h"
#include "tools/McpServer.h"

#include <QPointer>
#include <QTcpSocket>

#include <algorithm>
#include <utility>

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
const char stoppingBody[] = "Server is stopping.";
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
    server->noteProgress();
}

bool McpHttpServer::HttpConnection::hasWorkInFlight() const
{
    if (deletionScheduled)
        return false;
    return currentPhase == Phase::Handling ||
           (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() > 0);
}

void McpHttpServer::HttpConnection::refuseForStop()
{
    if (currentPhase == Phase::Reading) {
        deadline.stop();
        refuse(503, "Service Unavailable", stoppingBody);
    }
}

void McpHttpServer::HttpConnection::closeNow()
{
    socket->abort();
    if (currentPhase != Phase::Handling)
        scheduleDeletion();
}

bool McpHttpServer::HttpConnection::mayBeEvicted() const
{
    // A peer just taken in has not had its turn to send yet.
    return currentPhase == Phase::Reading &&
           age.hasExpired(ResourceLimits::effective(ResourceLimits::evictionGraceMs));
}

bool McpHttpServer::HttpConnection::mayGiveWayTo(const HttpConnection &grower) const
{
    // A request that has all its bytes is ready to be handled: a body still
    // arriving gives way to it. One still arriving itself takes room only
    // from bodies arriving more slowly than it.
    return currentPhase == Phase::Reading && bodyArriving.isValid() && bodyMemory.isHeld() &&
           bodyArriving.hasExpired(ResourceLimits::effective(ResourceLimits::evictionGraceMs)) &&
           (grower.requestComplete || arrivesSlowerThan(grower));
}

bool McpHttpServer::HttpConnection::arrivesSlowerThan(const HttpConnection &other) const
{
    // Bytes per millisecond since the header block, compared crosswise; a
    // body that has only just begun counts one millisecond.
    const qint64 mine = std::max<qint64>(1, bodyArriving.elapsed());
    const qint64 theirs =
        std::max<qint64>(1, other.bodyArriving.isValid() ? other.bodyArriving.elapsed() : 0);
    return request.receivedBodyBytes() * theirs < other.request.receivedBodyBytes() * mine;
}

void McpHttpServer::HttpConnection::giveWay()
{
    if (currentPhase != Phase::Reading)
        return;
    deadline.stop();
    refuse(408, "Request Timeout", requestTimeoutBody);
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
    if (request.headersParsed() && !bodyArriving.isValid())
        bodyArriving.start();
    requestComplete = verdict == HttpRequestReader::Status::Complete;
    const bool bodyGrew = verdict == HttpRequestReader::Status::NeedMore || requestComplete;
    if (bodyGrew && !chargeBody())
        return;
    if (verdict == HttpRequestReader::Status::NeedMore)
        return;

    deadline.stop();
    answer(verdict);
}

void McpHttpServer::HttpConnection::onDisconnected()
{
    // While a request is handled the socket reads nothing (the peer watch
    // does), so it closes only when a write found the peer gone.
    if (currentPhase == Phase::Handling) {
        peerLeft();
        return;
    }
    scheduleDeletion();
}

bool McpHttpServer::HttpConnection::peerGone()
{
    if (peerIsGone)
        return true;
    return currentPhase == Phase::Handling && peerWatch && peerWatch->peerGone();
}

void McpHttpServer::HttpConnection::peerLeft()
{
    if (peerIsGone || currentPhase != Phase::Handling)
        return;
    peerIsGone = true;
    endPeerWatch();
    if (inOpenSet) {
        inOpenSet = false;
        server->leaveOpenSet(this);
    }
    socket->abort(); // its descriptor goes now (disconnected comes back here, and returns)
    if (caller)
        caller->leave();
}

void McpHttpServer::HttpConnection::endPeerWatch()
{
    if (!peerWatch)
        return;
    // Deleted later: this may run from within its own signal.
    peerWatch->disconnect(this);
    peerWatch->deleteLater();
    peerWatch = nullptr;
}

bool McpHttpServer::HttpConnection::chargeBody()
{
    // A body is charged as its bytes arrive (what its buffer holds), not from
    // the length it announces: a header block alone holds nothing. When it
    // does not fit, bodies arriving more slowly than this one give way; when
    // none does, this one is asked to come back.
    const qint64 more = request.heldBodyBytes() - bodyMemory.bytes();
    if (more <= 0 || bodyMemory.takeMore(MemoryBudget::Pool::RequestBodies, more))
        return true;
    if (server->makeRoomForBody(this, more) && bodyMemory.takeMore(MemoryBudget::Pool::RequestBodies, more))
        return true;
    refuse(503, "Service Unavailable", serviceUnavailableBody, retryAfterSeconds);
    return false;
}

void McpHttpServer::HttpConnection::onDeadline()
{
    switch (currentPhase) {
    case Phase::Reading:
        refuse(408, "Request Timeout", requestTimeoutBody);
        break;
    case Phase::WaitingForRoom:
        refuse(503, "Service Unavailable", serviceUnavailableBody, retryAfterSeconds);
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
    if (socket->bytesToWrite() == 0)
        server->noteProgress();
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
    if (isMcpPath && request.method() == QLatin1String("POST")) {
        waitForRoom();
        return;
    }
    currentPhase = Phase::Handling;
    if (isMcpPath && request.method() == QLatin1String("GET"))
        sendPlain(405, "Method Not Allowed",
                  QStringLiteral("GET not supported on /mcp (no SSE stream provided)."));
    else
        sendPlain(404, "Not Found", QStringLiteral("Unknown path."));
    finishAnswer();
}

void McpHttpServer::HttpConnection::waitForRoom()
{
    // The body's parse is charged before it is made, and stays charged until
    // the answer has been written. A body that cannot fit even alone is
    // refused for good. Others take their turn in the one line of new
    // requests of both transports, in arrival order; one not served within
    // its time is asked to come back.
    const qint64 charge = MemoryBudget::requestCharge(request.body());
    if (charge > MemoryBudget::capacity(MemoryBudget::Pool::ParsedJson)) {
        refuse(413, "Payload Too Large", payloadTooLargeBody);
        return;
    }
    currentPhase = Phase::WaitingForRoom;
    parseTurn = MemoryTurn(MemoryBudget::Pool::ParsedJson, charge);
    if (parseTurn.isServed()) {
        startHandling();
        return;
    }
    listeningForRoom = true;
    connect(MemoryBudget::notifier(), &MemoryBudget::Notifier::released, this, &HttpConnection::onRoomFreed,
            Qt::QueuedConnection);
    // Served from another thread before it listened: that word is not coming.
    if (parseTurn.isServed()) {
        startHandling();
        return;
    }
    deadline.start(int(ResourceLimits::effective(ResourceLimits::roomWaitMs)));
}

void McpHttpServer::HttpConnection::onRoomFreed()
{
    if (currentPhase == Phase::WaitingForRoom && !deletionScheduled && parseTurn.isServed()) {
        deadline.stop();
        startHandling();
    }
}

void McpHttpServer::HttpConnection::startHandling()
{
    stopListeningForRoom();
    parseMemory = parseTurn.take();
    currentPhase = Phase::Handling;
    handleMcpPost();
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
    // It is one client of the configuration calls, which ask before sending
    // one of its calls whether it is still there.
    QPointer<HttpConnection> self(this);
    caller = std::make_shared<ConfigCaller>([self] {
        if (!self || !self->peerGone())
            return !self;
        // Seen gone by the calls first: the connection follows at once.
        QMetaObject::invokeMethod(self, &HttpConnection::peerLeft, Qt::QueuedConnection);
        return true;
    });
    // A peer that sent its request and closed at once is known gone before
    // its calls start (one look, without waiting).
    if (socket->state() != QAbstractSocket::ConnectedState) {
        peerLeft(); // closed before it was taken in: its end was read with its request
    } else {
        const Platform::SocketInput early = Platform::dropSocketInput(
            Platform::NativeHandle(socket->socketDescriptor()), ResourceLimits::socketReadBufferBytes);
        if (early == Platform::SocketInput::Ended || early == Platform::SocketInput::Broken) {
            watchPeer();
            peerWatch->takeEarlyLook(early);
        }
    }
    {
        // Nothing is remembered from one request to the next.
        McpSession session;
        const McpServer::CallerScope scope(*server->mcpServer, caller);
        server->messageHandler.handleMessage(message, session, [self](const McpReply &reply) {
            if (self)
                self->sendReply(reply);
        });
    }
    // Still waiting for its calls: from now on the peer is watched, so that
    // one that ends its input still gets its answer and one that leaves
    // costs nothing more.
    if (self && currentPhase == Phase::Handling && !peerIsGone && !peerWatch &&
        socket->state() == QAbstractSocket::ConnectedState)
        watchPeer();
}

void McpHttpServer::HttpConnection::watchPeer()
{
    peerWatch = new HttpPeerWatch(socket, this);
    connect(peerWatch, &HttpPeerWatch::left, this, &HttpConnection::peerLeft);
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
    server->noteProgress();
    // Before the socket closes, which would leave the watch on a closed descriptor.
    endPeerWatch();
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

void McpHttpServer::HttpConnection::stopListeningForRoom()
{
    if (std::exchange(listeningForRoom, false))
        disconnect(MemoryBudget::notifier(), nullptr, this, nullptr);
}

void McpHttpServer::HttpConnection::releaseBody()
{
    stopListeningForRoom();
    parseTurn.leave();
    bodyMemory.release();
    parseMemory.release();
}

void McpHttpServer::HttpConnection::scheduleDeletion()
{
    if (deletionScheduled)
        return;
    deletionScheduled = true;
    deadline.stop();
    endPeerWatch();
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
