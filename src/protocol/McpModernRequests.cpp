#include "protocol/McpEra.h"
#include "protocol/McpMessageHandler.h"

#include <QDebug>

#include <utility>

// Modern requests are served on their own, the same way on both transports:
// no handshake comes first, nothing is remembered, and notifications are
// neither answered nor run.
void McpMessageHandler::handleModernRequest(const QJsonObject &request, const McpEra::ModernRequest &read,
                                            McpResponseDone done) const
{
    const bool log = transportProfile.logRequests;
    if (McpEra::isNotification(read)) {
        done(McpResponse());
        return;
    }

    const QString &method = read.method;
    McpResponse response;
    response.hasResponse = true;
    response.object = McpEra::refusal(request, read);
    if (!response.object.isEmpty()) {
        if (log) {
            qWarning() << "[MCP] Refused request. method =" << method << "error ="
                       << response.object.value(QLatin1String("error"))
                              .toObject()
                              .value(QLatin1String("message"))
                              .toString();
        }
        done(std::move(response));
        return;
    }

    response.object = QJsonObject{{"jsonrpc", "2.0"}, {"id", read.id}};
    if (method == QLatin1String("server/discover")) {
        if (log)
            qDebug() << "[MCP] Handled server/discover.";
        response.object.insert(QLatin1String("result"), McpEra::discoverResult());
    } else if (method == QLatin1String("tools/list")) {
        if (log)
            qDebug() << "[MCP] Handled tools/list.";
        response.object.insert(QLatin1String("result"), McpEra::toolsListResult());
        response.resultJson = McpEra::toolsListJson();
    } else if (method != QLatin1String("tools/call")) {
        // refusal() has let through only the resource methods of the views.
        if (log)
            qDebug() << "[MCP] Handled resources method:" << method;
        response.object.insert(QLatin1String("result"), McpEra::viewResourceResult(method, read.params));
    } else {
        // tools/call: refusal() has let through only a tool that exists.
        const QJsonObject &params = read.params;
        const QString name = params.value(QLatin1String("name")).toString();
        if (log)
            qDebug() << "[MCP] tools/call for tool:" << name;
        const QJsonObject toolRequest{{"tool", name},
                                      {"arguments", params.value(QLatin1String("arguments")).toObject()}};
        // Answered when the tool completes, in the modern envelope around
        // the result it wrote.
        runTool(toolRequest, [response, done = std::move(done)](McpToolOutcome outcome) mutable {
            // The tool result's text is written once, here when the tool did
            // not write it: the legacy text and structuredContent both carry it.
            if (outcome.written.isEmpty())
                outcome.written.append(QJsonDocument(outcome.result).toJson(QJsonDocument::Compact));
            QByteArray legacyJson;
            const QJsonObject legacyResult = toolCallResult(outcome, &legacyJson, McpEra::toolCallOpening());
            McpEra::WrittenResult modern =
                McpEra::toolCallResult(outcome.result, legacyResult, std::move(legacyJson), outcome.written);
            response.object.insert(QLatin1String("result"), modern.result);
            response.resultJson = std::move(modern.json);
            response.resultJsonTail = std::move(modern.tail);
            done(std::move(response));
        });
        return;
    }
    done(std::move(response));
}
