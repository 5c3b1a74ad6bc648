#include "httpserver/McpHttpServer.h"

#include "platform/Platform.h"

#include "budget/ResourceLimits.h"
#include "tools/McpServer.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// Descriptors the process keeps for lingering refusals, for its requests to
// the main application (each on a connection of its own while in flight) and
// for its own threads and files, beside its connections.
qint64 descriptorsKeptFree()
{
    return ResourceLimits::effective(ResourceLimits::maxLingeringConnections) +
           ResourceLimits::effective(ResourceLimits::maxConfigRequestsInFlight) +
           ResourceLimits::effective(ResourceLimits::descriptorReserve);
}

// The open-file limit less what the process needs beside its connections;
// no limit when it cannot be read.
qint64 connectionsTheFileLimitAllows()
{
    const long long limit = Platform::openFileLimit();
    if (limit == Platform::noOpenFileLimit)
        return std::numeric_limits<qint64>::max();
    return std::max<qint64>(1, qint64(limit) - descriptorsKeptFree());
}

} // namespace

McpHttpServer::McpHttpServer(McpServer *mcpServer, QObject *parent)
    : QObject(parent)
    , tcpServer(this)
    , mcpServer(mcpServer)
    , messageHandler(McpTransportProfile::http(),
                     [mcpServer](const QJsonObject &toolRequest, McpToolDone done) {
                         // The connections run on the main thread, which owns the tool layer.
                         mcpServer->handleToolCall(toolRequest, std::move(done));
                     })
    , connectionCap(int(ResourceLimits::effective(ResourceLimits::maxOpenConnections)))
{
    // Accept only one socket ahead of those we take: everything beyond waits
    // in the kernel's queue, where it costs us no descriptor.
    tcpServer.setMaxPendingConnections(1);
    tcpServer.setListenBacklogSize(int(ResourceLimits::listenBacklog));
    connect(&tcpServer, &QTcpServer::newConnection, this, &McpHttpServer::onNewConnection);
    connect(&tcpServer, &QTcpServer::acceptError, this, &McpHttpServer::onAcceptError);
    acceptRetry.setSingleShot(true);
    acceptRetry.setInterval(int(ResourceLimits::effective(ResourceLimits::acceptRetryMs)));
    connect(&acceptRetry, &QTimer::timeout, this, [this] {
        updateAccepting();
        onNewConnection();
    });
    evictionRetry.setSingleShot(true);
    evictionRetry.setInterval(int(ResourceLimits::effective(ResourceLimits::evictionRetryMs)));
    connect(&evictionRetry, &QTimer::timeout, this, &McpHttpServer::onNewConnection);
}

McpHttpServer::~McpHttpServer()
{
    // Connections leave the server's lists as they go, so they must go while
    // those lists still exist.
    qDeleteAll(findChildren<HttpConnection *>(QString(), Qt::FindDirectChildrenOnly));
}

bool McpHttpServer::start(quint16 port)
{
    const QHostAddress address(QHostAddress::LocalHost);
    if (!tcpServer.listen(address, port)) {
        qWarning() << "[MCP HTTP] Failed to listen on" << address.toString() << "port" << port << ":"
                   << tcpServer.errorString();
        return false;
    }
    qDebug() << "[MCP HTTP] Listening on" << address.toString() << "port" << tcpServer.serverPort()
             << "for Streamable HTTP MCP (/mcp).";
    // Accepting may fail silently once descriptors run out (the socket engine
    // keeps reporting its first error), so the cap stays under the limit.
    connectionCap = int(std::min<qint64>(connectionCap, connectionsTheFileLimitAllows()));
    return true;
}

void McpHttpServer::setMaxOpenConnections(int cap)
{
    connectionCap = std::max(1, cap);
    onNewConnection();
}

void McpHttpServer::onNewConnection()
{
    if (acceptingNow)
        return; // called again from a connection leaving: the loop below goes on
    acceptingNow = true;
    // The server accepts one socket ahead of us and then waits; at the cap
    // that socket is a client waiting to get in, and room is made for it.
    while (tcpServer.hasPendingConnections()) {
        // Making room may close a connection only later, so look again.
        if (openConnections.size() >= connectionCap) {
            makeRoom();
            if (openConnections.size() >= connectionCap)
                break;
        }
        openConnections.append(new HttpConnection(tcpServer.nextPendingConnection(), this));
    }
    acceptingNow = false;
    updateAccepting();
}

void McpHttpServer::onAcceptError(QAbstractSocket::SocketError error)
{
    // The server has paused itself; without a retry it would stay paused.
    qWarning() << "[MCP HTTP] Accepting a connection failed:" << tcpServer.errorString();
    tcpServer.pauseAccepting();
    acceptRetry.start();
    if (error != QAbstractSocket::SocketResourceError)
        return;
    // Out of descriptors: the cap was set above what the process may open.
    // It comes down to what is open now, less what lingering refusals and our
    // own threads, files and main-application requests need, and connections
    // beyond it make room as at any cap.
    const int learnt = int(std::max<qint64>(1, openConnections.size() - descriptorsKeptFree()));
    if (learnt < connectionCap) {
        qWarning() << "[MCP HTTP] Out of descriptors: holding at most" << learnt << "connections open.";
        connectionCap = learnt;
    }
    while (openConnections.size() > connectionCap && makeRoom()) {
    }
}

void McpHttpServer::updateAccepting()
{
    if (!tcpServer.isListening() || acceptRetry.isActive())
        return;
    if (tcpServer.hasPendingConnections()) {
        // At the cap with nobody to close yet (every connection is young or
        // being handled): stop accepting and look again shortly.
        tcpServer.pauseAccepting();
        if (!evictionRetry.isActive())
            evictionRetry.start();
        return;
    }
    tcpServer.resumeAccepting();
}

bool McpHttpServer::makeRoom()
{
    // The connection that has waited longest without completing its request,
    // else one whose request is handled for a peer that has left, else the
    // oldest one whose answer is still not taken. Requests being handled for
    // a peer that is there are never cut off.
    const auto idle = std::find_if(openConnections.cbegin(), openConnections.cend(),
                                   [](const HttpConnection *c) { return c->mayBeEvicted(); });
    if (idle != openConnections.cend()) {
        (*idle)->evict();
        return true;
    }
    // A request being handled whose peer has left holds its place for nothing.
    const auto left = std::find_if(openConnections.cbegin(), openConnections.cend(), [](HttpConnection *c) {
        return c->phase() == HttpConnection::Phase::Handling && c->peerGone();
    });
    if (left != openConnections.cend()) {
        (*left)->peerLeft();
        return true;
    }
    const auto answered = std::find_if(openConnections.cbegin(), openConnections.cend(),
                                       [](const HttpConnection *c) { return c->mayBeDropped(); });
    if (answered != openConnections.cend()) {
        (*answered)->dropAnswer();
        return true;
    }
    return false;
}

void McpHttpServer::stopAccepting()
{
    stopping = true;
    acceptRetry.stop();
    evictionRetry.stop();
    tcpServer.close();
    // Copied: refusing takes a connection out of the open set.
    const QList<HttpConnection *> connections =
        findChildren<HttpConnection *>(QString(), Qt::FindDirectChildrenOnly);
    for (HttpConnection *connection : connections)
        connection->refuseForStop();
    noteProgress();
}

bool McpHttpServer::hasWorkInFlight() const
{
    const QList<HttpConnection *> connections =
        findChildren<HttpConnection *>(QString(), Qt::FindDirectChildrenOnly);
    return std::any_of(connections.cbegin(), connections.cend(),
                       [](const HttpConnection *connection) { return connection->hasWorkInFlight(); });
}

void McpHttpServer::closeAll()
{
    const QList<HttpConnection *> connections =
        findChildren<HttpConnection *>(QString(), Qt::FindDirectChildrenOnly);
    for (HttpConnection *connection : connections)
        connection->closeNow();
    noteProgress();
}

void McpHttpServer::noteProgress()
{
    if (!stopping || drainedDue)
        return;
    // Looked at once the event loop has finished with the connection that
    // moved on, from which this is called.
    drainedDue = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            drainedDue = false;
            if (!hasWorkInFlight())
                emit drained();
        },
        Qt::QueuedConnection);
}

void McpHttpServer::leaveOpenSet(HttpConnection *connection)
{
    if (openConnections.removeOne(connection))
        onNewConnection();
}

bool McpHttpServer::startLingering()
{
    const qint64 bound = ResourceLimits::effective(ResourceLimits::maxLingeringConnections);
    if (lingeringConnections >= bound)
        return false;
    ++lingeringConnections;
    return true;
}

void McpHttpServer::stopLingering()
{
    --lingeringConnections;
}

void McpHttpServer::makeRoomForResponse(qint64 bytes)
{
    const qint64 bound = ResourceLimits::effective(ResourceLimits::maxHeldResponseBytes);
    qint64 held = 0;
    for (const HttpConnection *connection : std::as_const(openConnections))
        held += connection->heldResponseBytes();
    while (held + bytes > bound) {
        const auto slowest =
            std::find_if(openConnections.cbegin(), openConnections.cend(), [](const HttpConnection *c) {
                return c->phase() == HttpConnection::Phase::Answered && c->heldResponseBytes() > 0;
            });
        if (slowest == openConnections.cend())
            return;
        held -= (*slowest)->heldResponseBytes();
        (*slowest)->dropAnswer();
    }
}

bool McpHttpServer::makeRoomForBody(const HttpConnection *grower, qint64 bytes)
{
    // The body that arrives most slowly gives way, then the next, for as long
    // as room is short and they may give way to the one that needs it: a
    // newcomer is not turned away while someone trickles in, or sits on, a
    // body it holds room for.
    const MemoryBudget::Pool pool = MemoryBudget::Pool::RequestBodies;
    while (bytes > MemoryBudget::capacity(pool) - MemoryBudget::inUse(pool)) {
        HttpConnection *slowest = nullptr;
        for (HttpConnection *connection : std::as_const(openConnections)) {
            if (connection != grower && connection->mayGiveWayTo(*grower) &&
                (!slowest || connection->arrivesSlowerThan(*slowest)))
                slowest = connection;
        }
        if (!slowest)
            return false;
        slowest->giveWay();
    }
    return true;
}
