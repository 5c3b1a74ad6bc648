#include "tools/McpServer.h"

#include "tools/McpToolRegistry.h"

#include <QJsonArray>

namespace {

QJsonObject annotations(const McpToolHints &hints)
{
    return {{"readOnlyHint", hints.readOnly},
            {"destructiveHint", hints.destructive},
            {"idempotentHint", hints.idempotent},
            {"openWorldHint", hints.openWorld}};
}

} // namespace

QJsonArray mcpToolRecords(McpToolRecordFields fields)
{
    QJsonArray tools;
    for (const McpToolRow &row : mcpToolRegistry()) {
        QJsonObject record{
            {"name", row.name}, {"description", row.description}, {"inputSchema", row.inputSchema}};
        if (fields.presentation) {
            record.insert(QLatin1String("title"), row.title);
            record.insert(QLatin1String("annotations"), annotations(row.hints));
        }
        tools.append(record);
    }
    return tools;
}

QJsonObject McpServer::toolDefinitions()
{
    // The catalogue never changes, and building it costs more than all the
    // rest of a tools/list; every caller gets its own (implicitly shared) copy.
    // Function-local statics are initialised once, also across threads.
    static const QJsonObject catalogue{{"tools", mcpToolRecords({})}};
    return catalogue;
}
