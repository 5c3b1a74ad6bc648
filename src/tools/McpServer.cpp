#include "tools/McpServer.h"

#include "configclient/ConfigHttpClient.h"

McpServer::McpServer(McpConfigServer *configServer, QObject *parent)
    : QObject(parent), configServer(configServer)
{}

McpServer::~McpServer()
{
    // Requests still under way go with their callbacks, before the queue
    // those callbacks would report to.
    delete configClient;
}
