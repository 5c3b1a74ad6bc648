#include "McpHttpServer.h"

// Placeholder bodies until the HTTP transport lands.
McpHttpServer::McpHttpServer(McpServer *mcpServer, QObject *parent) : QObject(parent), mcpServer(mcpServer) {}

bool McpHttpServer::start(quint16)
{
    return false;
}

void McpHttpServer::onNewConnection() {}
