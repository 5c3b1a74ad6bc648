#pragma once

#include "budget/MemoryBudget.h"
#include "http/HttpRequestReader.h"
#include "protocol/McpMessageHandler.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>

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

    class HttpConnection;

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

    QTcpServer tcpServer;
    McpServer *mcpServer;
    McpMessageHandler messageHandler;
    int connectionCap;
    QList<HttpConnection *> openConnections; // in accept order
    int lingeringConnections = 0;
    bool acceptingNow = false;
    QTimer acceptRetry;
    QTimer evictionRetry;
};

// One accepted TCP connection and its single request. Deletes itself (and its
// socket) once the connection has closed and its request is no longer being
// handled: a request whose peer left still runs to its end, and keeps its
// place among the open connections until then.
class McpHttpServer::HttpConnection : public QObject
{
    Q_OBJECT
public:
    HttpConnection(QTcpSocket *socket, McpHttpServer *server);
    ~HttpConnection() override;

    enum class Phase {
        Reading,   // the request is not complete yet
        Handling,  // routed; its tool calls may be waiting for the main application
        Answered,  // the answer is being written out, then the socket closes
        Lingering, // refused: the status line goes out, input is drained briefly
    };
    Phase phase() const { return currentPhase; }

    // Closes a connection that has not completed its request, to make room.
    bool mayBeEvicted() const;
    void evict();
    bool mayBeDropped() const;
    // Drops a connection whose answer its peer does not take.
    void dropAnswer();
    qint64 heldResponseBytes() const;

private slots:
    void onReadyRead();
    void onDisconnected();
    void onDeadline();
    void onBytesWritten();

private:
    void answer(HttpRequestReader::Status verdict);
    void route();
    bool chargeParse();
    void handleMcpPost();
    void refuse(int status, const QByteArray &reasonPhrase, const char *body, int retryAfterSeconds = 0);
    void finishAnswer();
    void sendPlain(int status, const QByteArray &reasonPhrase, const QString &body);
    void sendJson(const QByteArray &compactJson, int status = 200);
    void sendReply(const McpReply &reply);
    void writeResponse(const QByteArray &response, const QByteArray &body = QByteArray());
    // The body's bytes and its parse leave the budget.
    void releaseBody();
    void closeLingering();
    void scheduleDeletion();

    QTcpSocket *socket;
    McpHttpServer *server;
    HttpRequestReader request;
    QTimer deadline;
    QElapsedTimer age;
    Phase currentPhase = Phase::Reading;
    MemoryReservation bodyMemory;  // the body's bytes, from its header block on
    MemoryReservation parseMemory; // its parse, until the answer is written
    qint64 drainedBytes = 0;
    bool inOpenSet = true;
    bool lingering = false;
    bool writeSideShut = false;
    bool deletionScheduled = false;
};
