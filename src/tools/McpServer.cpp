#include "tools/McpServer.h"

#include "configclient/ConfigAnswerMemo.h"
#include "configclient/ConfigHttpClient.h"

#include <utility>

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

McpServer::CallerScope::CallerScope(McpServer &server, std::shared_ptr<ConfigCaller> caller)
    : server(server), previous(std::exchange(server.caller, std::move(caller)))
{}

McpServer::CallerScope::~CallerScope()
{
    server.caller = std::move(previous);
}

McpServer::TurnScope::TurnScope(McpServer &server, std::shared_ptr<ConfigTurn> turn)
    : server(server), previous(std::exchange(server.turn, std::move(turn)))
{}

McpServer::TurnScope::~TurnScope()
{
    server.turn = std::move(previous);
}
