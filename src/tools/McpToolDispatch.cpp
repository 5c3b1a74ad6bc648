#include "tools/McpServer.h"

#include "tools/McpSchemaArgumentCheck.h"
#include "tools/McpToolRegistry.h"
#include "tools/McpToolResults.h"

#include <utility>

void McpServer::handleToolCall(const QJsonObject &request, McpToolDone done)
{
    if (!configServer) {
        done(toolFailure(QStringLiteral("McpConfigServer is null")));
        return;
    }

    const QString tool = request.value(QStringLiteral("tool")).toString();
    const QJsonObject arguments = request.value(QStringLiteral("arguments")).toObject();
    if (tool.isEmpty()) {
        done(toolFailure(QStringLiteral("Missing 'tool' field in request")));
        return;
    }

    const McpToolRow *row = findMcpTool(tool);
    if (!row) {
        done(toolFailure(QStringLiteral("Unknown tool: ") + tool));
        return;
    }

    // The tool's own checks keep their texts; then the declared schema. Both
    // run before anything is sent or written.
    QString error = row->ownCheck ? row->ownCheck(arguments) : QString();
    if (error.isEmpty())
        error = schemaArgumentError(row->inputSchema, arguments);
    if (!error.isEmpty()) {
        done(toolFailure(error));
        return;
    }
    if (row->asyncHandler) {
        row->asyncHandler(*this, arguments, std::move(done));
        return;
    }
    done(row->handler(*this, arguments));
}
