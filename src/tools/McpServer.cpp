#include "tools/McpServer.h"

#include "configclient/ConfigAnswerMemo.h"
#include "configclient/ConfigHttpClient.h"

McpServer::McpServer(McpConfigServer *configServer, QObject *parent)
    : QObject(parent), configServer(configServer)
{}

McpServer::~McpServer()
{
    // Requests still under way go with their callbacks, before the queue
    // those callbacks would report to.
    delete configClient;
    // What the last answer kept holds goes back while the budget's users
    // still exist.
    ConfigAnswerMemo::forget();
}
