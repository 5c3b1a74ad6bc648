#include "McpHttpServer.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>

McpHttpServer::McpHttpServer(McpServer *mcpServer, QObject *parent)
    : QObject(parent), tcpServer(this), mcpServer(mcpServer)
{
    connect(&tcpServer, &QTcpServer::newConnection, this, &McpHttpServer::onNewConnection);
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
    return true;
}

void McpHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = tcpServer.nextPendingConnection())
        new HttpConnection(socket, mcpServer, this);
}
