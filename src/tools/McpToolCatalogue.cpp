#include "tools/McpServer.h"

#include "tools/McpToolRegistry.h"

#include <QJsonArray>

QJsonObject McpServer::toolDefinitions()
{
    // The catalogue never changes, and building it costs more than all the
    // rest of a tools/list; every caller gets its own (implicitly shared) copy.
    // Function-local statics are initialised once, also across threads.
    static const QJsonObject catalogue = [] {
        QJsonArray tools;
        for (const McpToolRow &row : mcpToolRegistry()) {
            tools.append(QJsonObject{
                {"name", row.name}, {"description", row.description}, {"inputSchema", row.inputSchema}});
        }
        return QJsonObject{{"tools", tools}};
    }();
    return catalogue;
}
