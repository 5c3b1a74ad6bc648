#include "McpServer.h"

#include "McpToolResults.h"
#include "McpToolTable.h"

namespace {

McpToolTable buildToolTable()
{
    McpToolTable table;
    addSectionTools(table);
    addRootSectionTools(table);
    addArtistTools(table);
    addLayerTools(table);
    addFacadeAdapters(table);
    return table;
}

} // namespace

QJsonObject McpServer::handleToolCall(const QJsonObject &request)
{
    if (!configServer)
        return toolFailure(QStringLiteral("McpConfigServer is null"));

    const QString tool = request.value(QStringLiteral("tool")).toString();
    const QJsonObject arguments = request.value(QStringLiteral("arguments")).toObject();
    if (tool.isEmpty())
        return toolFailure(QStringLiteral("Missing 'tool' field in request"));

    static const McpToolTable table = buildToolTable();
    const auto handler = table.constFind(tool);
    if (handler == table.constEnd())
        return toolFailure(QStringLiteral("Unknown tool: ") + tool);
    return (*handler)(*this, arguments);
}
