#include "McpServer.h"

McpServer::McpServer(McpConfigServer *configServer, QObject *parent)
    : QObject(parent), configServer(configServer)
{}
