#pragma once

#include <QObject>
#include <QTcpServer>

class McpServer;

// MCP "Streamable HTTP" on 127.0.0.1: one request per connection, POST /mcp.
class McpHttpServer : public QObject
{
    Q_OBJECT
public:
    explicit McpHttpServer(McpServer *mcpServer, QObject *parent = nullptr);

    bool start(quint16 port);

private slots:
    void onNewConnection();

private:
    QTcpServer tcpServer;
    McpServer *mcpServer;
};
