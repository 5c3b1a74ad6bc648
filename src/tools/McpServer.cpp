#include "McpServer.h"

#include "McpToolCallGate.h"

McpServer::McpServer(McpConfigServer *configServer, QObject *parent)
    : QObject(parent), configServer(configServer), gate(new McpToolCallGate(this))
{}
