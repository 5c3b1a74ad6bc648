#include "McpHttpServer.h"

#include "ResourceLimits.h"

#include <QDebug>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <algorithm>

namespace {

// After a failed accept (out of descriptors, for instance) the listener pauses;
// it tries again this much later instead of staying paused for good.
constexpr int acceptRetryMs = 250;

} // namespace

McpHttpServer::McpHttpServer(McpServer *mcpServer, QObject *parent)
    : QObject(parent), tcpServer(this), mcpServer(mcpServer),
      connectionCap(int(ResourceLimits::effective("maxOpenConnections", ResourceLimits::maxOpenConnections)))
{
    // Accept only as many sockets ahead as we take: everything beyond waits in
    // the kernel's queue, where it costs us no descriptor.
    tcpServer.setMaxPendingConnections(1);
    connect(&tcpServer, &QTcpServer::newConnection, this, &McpHttpServer::onNewConnection);
    connect(&tcpServer, &QTcpServer::acceptError, this, &McpHttpServer::onAcceptError);
    acceptRetry.setSingleShot(true);
    acceptRetry.setInterval(acceptRetryMs);
    connect(&acceptRetry, &QTimer::timeout, this, [this] {
        updateAccepting();
        onNewConnection();
    });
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
    backlogNotifier = new QSocketNotifier(tcpServer.socketDescriptor(), QSocketNotifier::Read, this);
    backlogNotifier->setEnabled(false);
    connect(backlogNotifier, &QSocketNotifier::activated, this, &McpHttpServer::onBacklogReadable);
    return true;
}

void McpHttpServer::setMaxOpenConnections(int cap)
{
    connectionCap = std::max(1, cap);
    updateAccepting();
}

void McpHttpServer::onNewConnection()
{
    while (openConnections.size() < connectionCap) {
        QTcpSocket *socket = tcpServer.nextPendingConnection();
        if (!socket)
            break;
        openConnections.append(new HttpConnection(socket, this));
    }
    updateAccepting();
}

void McpHttpServer::onAcceptError(QAbstractSocket::SocketError)
{
    // The server has paused itself; without a retry it would stay paused. When
    // descriptors ran out, the longest-waiting idle connection gives its own up.
    qWarning() << "[MCP HTTP] Accepting a connection failed:" << tcpServer.errorString();
    tcpServer.pauseAccepting();
    if (backlogNotifier)
        backlogNotifier->setEnabled(false);
    acceptRetry.start();
    makeRoom();
}

void McpHttpServer::updateAccepting()
{
    if (!tcpServer.isListening() || acceptRetry.isActive())
        return;
    if (openConnections.size() < connectionCap) {
        // Our notifier and the server's must not watch the descriptor together.
        backlogNotifier->setEnabled(false);
        tcpServer.resumeAccepting();
        return;
    }
    tcpServer.pauseAccepting();
    if (tcpServer.hasPendingConnections() && makeRoom())
        return; // leaving the open set has come back here
    backlogNotifier->setEnabled(true);
}

void McpHttpServer::onBacklogReadable()
{
    // A client waits in the kernel's queue while we are at the cap.
    if (!makeRoom()) {
        // Every open connection is being handled; wait until one closes
        // instead of being woken again and again for the same client.
        backlogNotifier->setEnabled(false);
    }
}

bool McpHttpServer::makeRoom()
{
    // The connection that has waited longest without completing its request,
    // else the oldest one whose answer is still not taken. Requests being
    // handled are never cut off.
    for (const HttpConnection::Phase phase : {HttpConnection::Phase::Reading, HttpConnection::Phase::Answered}) {
        const auto victim = std::find_if(openConnections.cbegin(), openConnections.cend(),
                                         [phase](const HttpConnection *c) { return c->phase() == phase; });
        if (victim == openConnections.cend())
            continue;
        if (phase == HttpConnection::Phase::Reading)
            (*victim)->evict();
        else
            (*victim)->dropAnswer();
        return true;
    }
    return false;
}

void McpHttpServer::leaveOpenSet(HttpConnection *connection)
{
    if (openConnections.removeOne(connection))
        onNewConnection();
}

bool McpHttpServer::reserveBodyBytes(qint64 bytes)
{
    const qint64 budget = ResourceLimits::effective("maxBufferedBodyBytes", ResourceLimits::maxBufferedBodyBytes);
    if (bytes > budget - bufferedBodyBytes)
        return false;
    bufferedBodyBytes += bytes;
    return true;
}

void McpHttpServer::releaseBodyBytes(qint64 bytes)
{
    bufferedBodyBytes -= bytes;
}

bool McpHttpServer::startLingering()
{
    const qint64 bound =
        ResourceLimits::effective("maxLingeringConnections", ResourceLimits::maxLingeringConnections);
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
    const qint64 bound = ResourceLimits::effective("maxHeldResponseBytes", ResourceLimits::maxHeldResponseBytes);
    qint64 held = 0;
    for (const HttpConnection *connection : std::as_const(openConnections))
        held += connection->heldResponseBytes();
    while (held + bytes > bound) {
        const auto slowest = std::find_if(openConnections.cbegin(), openConnections.cend(), [](const HttpConnection *c) {
            return c->phase() == HttpConnection::Phase::Answered && c->heldResponseBytes() > 0;
        });
        if (slowest == openConnections.cend())
            return;
        held -= (*slowest)->heldResponseBytes();
        (*slowest)->dropAnswer();
    }
}
