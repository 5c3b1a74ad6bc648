#include "protocol/McpEra.h"
#include "protocol/McpMessageHandler.h"
#include "protocol/McpToolCallResult.h"

#include <QDebug>

#include <utility>

// Modern requests are served on their own, the same way on both transports:
// no handshake comes first, nothing is remembered, and notifications are
// neither answered nor run.
void McpMessageHandler::handleModernRequest(const QJsonObject &request, const McpEra::ModernRequest &read,
                                            McpReplyDone done) const
{
    const bool log = transportProfile.logRequests;
    if (McpEra::isNotification(read)) {
        done(McpReply());
        return;
    }

    const QString &method = read.method;
    const McpEra::Refusal refused = McpEra::refusal(request, read);
    if (refused.refused()) {
        if (log)
            qWarning() << "[MCP] Refused request. method =" << method << "error =" << refused.message;
        McpReply reply = McpJsonRpc::errorReply(read.id, refused.code, refused.message, refused.data);
        reply.httpStatus = McpEra::httpStatus(refused.code);
        done(std::move(reply));
        return;
    }

    if (method == QLatin1String("server/discover")) {
        if (log)
            qDebug() << "[MCP] Handled server/discover.";
        done(McpJsonRpc::resultReply(read.id, McpEra::discoverJson()));
    } else if (method == QLatin1String("tools/list")) {
        if (log)
            qDebug() << "[MCP] Handled tools/list.";
        done(McpJsonRpc::resultReply(read.id, McpEra::toolsListJson()));
    } else if (method != QLatin1String("tools/call")) {
        // refusal() has let through only the resource methods of the views.
        if (log)
            qDebug() << "[MCP] Handled resources method:" << method;
        done(McpJsonRpc::resultReply(read.id,
                                     McpJsonRpc::compact(McpEra::viewResourceResult(method, read.params))));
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
        runTool(toolRequest, [id = read.id, done = std::move(done)](McpToolOutcome outcome) {
            McpReply reply;
            reply.hasResponse = true;
            reply.json = toolCallResponse(id, McpEra::Era::Modern, outcome);
            reply.memory = std::move(outcome.memory);
            done(std::move(reply));
        });
    }
}
