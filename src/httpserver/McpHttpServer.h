#pragma once

#include "budget/MemoryBudget.h"
#include "budget/MemoryTurn.h"
#include "http/HttpRequestReader.h"
#include "protocol/McpMessageHandler.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <memory>

class ConfigCaller;
class HttpPeerWatch;
class McpServer;
class QTcpSocket;

// MCP "Streamable HTTP" on 127.0.0.1: one request per connection, POST /mcp.
// Holds at most a bounded number of connections open; at the bound it stops
// accepting, and when a client is waiting to get in it closes the connection
// that has waited longest without completing its request.
class McpHttpServer : public QObject
{
    Q_OBJECT
public:
    explicit McpHttpServer(McpServer *mcpServer, QObject *parent = nullptr);
    ~McpHttpServer() override;

    bool start(quint16 port);

    // The port actually bound (useful when started on port 0); 0 when not listening.
    quint16 serverPort() const { return tcpServer.serverPort(); }

    // Connections held open at most (refused ones that linger briefly aside).
    void setMaxOpenConnections(int cap);
    int maxOpenConnections() const { return connectionCap; }

    // For an orderly stop: listens no more (clients still waiting to get in
    // are turned away by the system) and refuses requests not complete yet
    // with 503 "Server is stopping."; requests being handled go on, and
    // drained() is emitted once none is left and every answer has been
    // handed to the system.
    void stopAccepting();
    bool hasWorkInFlight() const;
    // The time for the last answers is up: every connection closes now.
    void closeAll();

    class HttpConnection;

signals:
    void drained();

private slots:
    void onNewConnection();
    void onAcceptError(QAbstractSocket::SocketError error);

private:
    void updateAccepting();
    bool makeRoom();
    // Called by connections.
    void leaveOpenSet(HttpConnection *connection);
    bool startLingering();
    void stopLingering();
    void makeRoomForResponse(qint64 bytes);
    // A connection moved on; when stopping, drained() may be due.
    void noteProgress();
    bool makeRoomForBody(const HttpConnection *grower, qint64 bytes);

    QTcpServer tcpServer;
    McpServer *mcpServer;
    McpMessageHandler messageHandler;
    int connectionCap;
    QList<HttpConnection *> openConnections; // in accept order
    int lingeringConnections = 0;
    bool acceptingNow = false;
    bool stopping = false;
    bool drainedDue = false;
    QTimer acceptRetry;
    QTimer evictionRetry;
};

// One accepted TCP connection and its single request. Deletes itself (and its
// socket) once the connection has closed and its request is no longer being
// handled. A peer that ends its sending side while its request is handled
// still gets its answer; one that leaves gives its place among the open
// connections up at once, and its calls that were not sent are dropped.
class McpHttpServer::HttpConnection : public QObject
{
    Q_OBJECT
public:
    HttpConnection(QTcpSocket *socket, McpHttpServer *server);
    ~HttpConnection() override;

    enum class Phase {
        Reading,        // the request is not complete yet
        WaitingForRoom, // complete; its parse waits in line for room in the memory budget
        Handling,       // routed; its tool calls may be waiting for the main application
        Answered,       // the answer is being written out, then the socket closes
        Lingering,      // refused: the status line goes out, input is drained briefly
    };
    Phase phase() const { return currentPhase; }

    // Closes a connection that has not completed its request, to make room.
    bool mayBeEvicted() const;
    void evict();
    bool mayBeDropped() const;
    // Whether this connection's body, still arriving, may be refused to make
    // room for `grower`'s: it has had its time to show its pace, and `grower`
    // has all its bytes or arrives faster.
    bool mayGiveWayTo(const HttpConnection &grower) const;
    bool arrivesSlowerThan(const HttpConnection &other) const;
    void giveWay();
    // Drops a connection whose answer its peer does not take.
    void dropAnswer();
    qint64 heldResponseBytes() const;
    // Handling a request, or holding an answer the system has not taken yet.
    bool hasWorkInFlight() const;
    // For a stop: a request not complete yet is refused with 503.
    void refuseForStop();
    void closeNow();
    // Whether the peer of a request being handled is known to have left,
    // looking once more if it has ended its input.
    bool peerGone();
    // The peer of a request being handled is gone: the connection leaves its
    // place among the open ones and closes at once, and the calls of its
    // request that were not sent are dropped. The object stays (holding its
    // charges) until those calls have ended.
    void peerLeft();

private slots:
    void onReadyRead();
    void onDisconnected();
    void onDeadline();
    void onBytesWritten();
    void onRoomFreed();

private:
    void answer(HttpRequestReader::Status verdict);
    bool chargeBody();
    void route();
    void waitForRoom();
    void startHandling();
    void stopListeningForRoom();
    void handleMcpPost();
    void refuse(int status, const QByteArray &reasonPhrase, const char *body, int retryAfterSeconds = 0);
    void finishAnswer();
    void sendPlain(int status, const QByteArray &reasonPhrase, const QString &body);
    void sendJson(const QByteArray &compactJson, int status = 200);
    void sendReply(const McpReply &reply);
    void writeResponse(const QByteArray &response, const QByteArray &body = QByteArray());
    // The body's bytes and its parse leave the budget (or its place in line).
    void releaseBody();
    void closeLingering();
    void scheduleDeletion();
    void watchPeer();
    void endPeerWatch();

    QTcpSocket *socket;
    McpHttpServer *server;
    HttpRequestReader request;
    QTimer deadline;
    QElapsedTimer age;
    QElapsedTimer bodyArriving; // from the end of the header block
    Phase currentPhase = Phase::Reading;
    MemoryReservation bodyMemory;  // the body's bytes, from its header block on
    MemoryTurn parseTurn;          // its place in line for the parse's room
    MemoryReservation parseMemory; // its parse, until the answer is written
    qint64 drainedBytes = 0;
    std::shared_ptr<ConfigCaller> caller; // its request's tool calls are made for it
    HttpPeerWatch *peerWatch = nullptr;   // while its request is handled
    bool peerIsGone = false;
    bool inOpenSet = true;
    bool listeningForRoom = false;
    bool requestComplete = false; // every byte of the request has arrived
    bool lingering = false;
    bool writeSideShut = false;
    bool deletionScheduled = false;
};
