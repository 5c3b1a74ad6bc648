#pragma once

#include "HttpRequestReader.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>

class McpServer;
class QTcpSocket;

// MCP "Streamable HTTP" on 127.0.0.1: one request per connection, POST /mcp.
class McpHttpServer : public QObject
{
    Q_OBJECT
public:
    explicit McpHttpServer(McpServer *mcpServer, QObject *parent = nullptr);

    bool start(quint16 port);

    // The port actually bound (useful when started on port 0); 0 when not listening.
    quint16 serverPort() const { return tcpServer.serverPort(); }

    class HttpConnection;

private slots:
    void onNewConnection();

private:
    QTcpServer tcpServer;
    McpServer *mcpServer;
};

// One accepted TCP connection and its single request. Deletes itself (and its
// socket) once the connection has closed and its request is no longer being
// handled.
class McpHttpServer::HttpConnection : public QObject
{
    Q_OBJECT
public:
    HttpConnection(QTcpSocket *socket, McpServer *mcpServer, QObject *parent);

private slots:
    void onReadyRead();
    void onDisconnected();

private:
    void answer(HttpRequestReader::Status verdict);
    void route();
    void handleMcpPost(const QByteArray &body);
    void sendPlain(int status, const QByteArray &reasonPhrase, const QString &body);
    void sendJson(const QByteArray &compactJson);
    void writeResponse(const QByteArray &response);
    void closeConnection();
    void scheduleDeletion();

    QTcpSocket *socket;
    McpServer *mcpServer;
    HttpRequestReader request;
    bool acted = false;    // the request has been answered or is being handled
    bool handling = false; // inside the handling of the request (a tool call may be waiting)
    bool peerGone = false; // the socket has disconnected
    bool deletionScheduled = false;
};
