#include "McpServer.h"

#include "McpSchemaArgumentCheck.h"
#include "McpToolRegistry.h"
#include "McpToolResults.h"

QJsonObject McpServer::handleToolCall(const QJsonObject &request)
{
    if (!configServer)
        return toolFailure(QStringLiteral("McpConfigServer is null"));

    const QString tool = request.value(QStringLiteral("tool")).toString();
    const QJsonObject arguments = request.value(QStringLiteral("arguments")).toObject();
    if (tool.isEmpty())
        return toolFailure(QStringLiteral("Missing 'tool' field in request"));

    const McpToolRow *row = findMcpTool(tool);
    if (!row)
        return toolFailure(QStringLiteral("Unknown tool: ") + tool);

    // The tool's own checks keep their texts; then the declared schema. Both
    // run before anything is sent or written.
    QString error = row->ownCheck ? row->ownCheck(arguments) : QString();
    if (error.isEmpty())
        error = schemaArgumentError(row->inputSchema, arguments);
    if (!error.isEmpty())
        return toolFailure(error);
    return row->handler(*this, arguments);
}
