#include "McpServer.h"

// Placeholder body until the dispatch lands.
QJsonObject McpServer::handleToolCall(const QJsonObject &request)
{
    if (!configServer)
        return {{"success", false}, {"error", "McpConfigServer is null"}};
    const QString tool = request.value(QStringLiteral("tool")).toString();
    if (tool.isEmpty())
        return {{"success", false}, {"error", "Missing 'tool' field in request"}};
    return {{"success", false}, {"error", QStringLiteral("Unknown tool: ") + tool}};
}
