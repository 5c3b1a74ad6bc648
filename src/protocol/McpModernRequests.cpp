#include "McpEra.h"
#include "McpMessageHandler.h"

#include <QDebug>

// Modern requests are served on their own, the same way on both transports:
// no handshake comes first, nothing is remembered, and notifications are
// neither answered nor run.
bool McpMessageHandler::handleModernRequest(const QJsonObject &request, const McpEra::ModernRequest &read,
                                            QJsonObject &response) const
{
    const bool log = transportProfile.logRequests;
    if (McpEra::isNotification(read))
        return false;

    const QString &method = read.method;
    response = McpEra::refusal(request, read);
    if (!response.isEmpty()) {
        if (log) {
            qWarning() << "[MCP] Refused request. method =" << method << "error ="
                       << response.value(QLatin1String("error"))
                              .toObject()
                              .value(QLatin1String("message"))
                              .toString();
        }
        return true;
    }

    response = QJsonObject{{"jsonrpc", "2.0"}, {"id", read.id}};
    if (method == QLatin1String("server/discover")) {
        if (log)
            qDebug() << "[MCP] Handled server/discover.";
        response.insert(QLatin1String("result"), McpEra::discoverResult());
    } else if (method == QLatin1String("tools/list")) {
        if (log)
            qDebug() << "[MCP] Handled tools/list.";
        const QJsonObject result = McpEra::toolsListResult();
        keepWrittenJson(result, McpEra::toolsListJson());
        response.insert(QLatin1String("result"), result);
    } else {
        // tools/call: refusal() has let through only a tool that exists.
        const QJsonObject &params = read.params;
        const QString name = params.value(QLatin1String("name")).toString();
        if (log)
            qDebug() << "[MCP] tools/call for tool:" << name;
        const QJsonObject toolRequest{{"tool", name},
                                      {"arguments", params.value(QLatin1String("arguments")).toObject()}};
        const QJsonObject toolResult = runTool(toolRequest);
        const QJsonObject legacyResult = toolCallResult(toolResult);
        const McpEra::WrittenResult modern = McpEra::toolCallResult(
            toolResult, legacyResult, writtenJson(legacyResult), writtenToolResultJson(legacyResult));
        keepWrittenJson(modern.result, modern.json);
        response.insert(QLatin1String("result"), modern.result);
    }
    return true;
}
