#include "protocol/McpMethods.h"

#include "budget/ResourceLimits.h"
#include "protocol/McpMessageHandler.h"
#include "protocol/McpToolCallResult.h"
#include "protocol/McpViewResources.h"
#include "tools/McpServer.h"
#include "tools/McpToolRegistry.h"

#include <QDebug>
#include <QJsonArray>

#include <utility>

namespace {

using McpEra::Era;
using McpEra::Eras;

// ---- The handlers, one per method

void initialize(const McpRequest &request, McpSession &session, const McpMessageHandler &layer,
                McpReplyDone done)
{
    const QJsonValue requested = request.params.value(QLatin1String("protocolVersion"));
    // A handshake is legacy, and so is the revision it settles on.
    const QString version = requested.isString() ? McpEra::initializeVersion(requested.toString())
                                                 : layer.profile().defaultProtocolVersion;
    const QJsonObject capabilities = request.params.value(QLatin1String("capabilities")).toObject();
    // What the client declared holds for the rest of its stream: the views
    // are offered from here until an initialize that does not declare them.
    session.handshake = {true, version, capabilities,
                         request.params.value(QLatin1String("clientInfo")).toObject()};
    const bool negotiates = layer.profile().negotiatesViews;
    const bool drawsViews = negotiates && McpViewResources::clientDrawsViews(capabilities);
    if (negotiates)
        session.viewsOffered = drawsViews;
    if (request.log) {
        qDebug() << "[MCP] Handled initialize. protocolVersion =" << version;
        if (drawsViews)
            qDebug() << "[MCP] The client draws views: they are offered on this stream.";
    }
    const QJsonObject result{{"protocolVersion", version},
                             {"capabilities", drawsViews ? McpViewResources::capabilities()
                                                         : QJsonObject{{"tools", QJsonObject()}}},
                             {"serverInfo", McpEra::serverInfo()}};
    done(request.result(McpJsonRpc::compact(result)));
}

void discover(const McpRequest &request, McpSession &, const McpMessageHandler &, McpReplyDone done)
{
    static const QByteArray json = McpJsonRpc::compact(
        QJsonObject{{"resultType", "complete"},
                    {"supportedVersions", QJsonArray::fromStringList(McpEra::modernVersionsServed())},
                    {"capabilities", McpViewResources::capabilities()},
                    {"ttlMs", ResourceLimits::catalogueTtlMs.value},
                    {"cacheScope", "public"},
                    {"_meta", McpEra::resultMeta()}});
    if (request.log)
        qDebug() << "[MCP] Handled server/discover.";
    done(request.result(json));
}

void toolsList(const McpRequest &request, McpSession &, const McpMessageHandler &, McpReplyDone done)
{
    if (request.log)
        qDebug() << "[MCP] Handled tools/list.";
    done(request.result(mcpToolsListJson(request.era, request.viewsOffered)));
}

// The resource methods of the shipped views.
void viewResources(const McpRequest &request, McpSession &, const McpMessageHandler &, McpReplyDone done)
{
    const McpViewResources::Method method = McpViewResources::findMethod(request.method)->method;
    if (request.log)
        qDebug() << "[MCP] Handled resources method:" << request.method;
    QJsonObject result;
    if (request.era == Era::Legacy) {
        // Before the stateless revision, an address that names no resource
        // has MCP's own error code.
        const McpEra::Refusal refused =
            method == McpViewResources::Method::Read
                ? McpViewResources::readRefusal(request.params, McpJsonRpc::ResourceNotFound)
                : McpEra::Refusal();
        if (refused.refused()) {
            done(request.error(refused.code, refused.message, refused.data));
            return;
        }
        result = McpViewResources::result(method, request.params);
    } else {
        // The views are fixed for the life of the process, like the
        // catalogue, and the same for every client.
        result = McpViewResources::result(method, request.params);
        result.insert(QLatin1String("resultType"), QLatin1String("complete"));
        result.insert(QLatin1String("ttlMs"), ResourceLimits::catalogueTtlMs.value);
        result.insert(QLatin1String("cacheScope"), QLatin1String("public"));
        result.insert(QLatin1String("_meta"), McpEra::resultMeta());
    }
    done(request.result(McpJsonRpc::compact(result)));
}

void toolsCall(const McpRequest &request, McpSession &, const McpMessageHandler &layer, McpReplyDone done)
{
    const QJsonObject toolRequest = mcpToolRequest(request.params);
    if (request.log)
        qDebug() << "[MCP] tools/call for tool:" << toolRequest.value(QLatin1String("tool")).toString();
    // Answered when the tool completes, with the result it wrote.
    layer.runTool(toolRequest, [request, done = std::move(done)](McpToolOutcome outcome) {
        McpReply reply = request.response(
            request.answered ? toolCallResponse(request.id, request.era, outcome) : QByteArray());
        reply.memory = std::move(outcome.memory);
        done(std::move(reply));
    });
}

} // namespace

const QList<McpMethodRow> &mcpMethods()
{
    // The stateless revision removed initialize, and with it every method
    // that only a handshake needs (ping, logging/setLevel, ...): absent here,
    // they are unknown in either era.
    static const QList<McpMethodRow> table = [] {
        QList<McpMethodRow> rows{
            {"initialize", Eras::Legacy, McpNeed::Nothing, initialize},
            {"server/discover", Eras::Modern, McpNeed::Nothing, discover},
            {"tools/list", Eras::Both, McpNeed::Nothing, toolsList},
            {"tools/call", Eras::Both, McpNeed::ToolName, toolsCall},
        };
        for (const McpViewResources::MethodRow &view : McpViewResources::methods) {
            rows.append(
                {view.name, Eras::Both,
                 view.method == McpViewResources::Method::Read ? McpNeed::ViewAddress : McpNeed::Views,
                 viewResources});
        }
        return rows;
    }();
    return table;
}

const McpMethodRow *findMcpMethod(const McpRequest &request)
{
    for (const McpMethodRow &row : mcpMethods()) {
        if (request.method != QLatin1String(row.method))
            continue;
        if (!McpEra::includes(row.eras, request.era))
            return nullptr;
        const bool needsViews = row.needs == McpNeed::Views || row.needs == McpNeed::ViewAddress;
        return needsViews && !request.viewsOffered ? nullptr : &row;
    }
    return nullptr;
}

McpUnmetNeed unmetNeed(McpNeed needs, const McpRequest &request)
{
    switch (needs) {
    case McpNeed::Nothing:
    case McpNeed::Views:
        break;
    case McpNeed::ViewAddress:
        // From the stateless revision on, an address that names nothing is a
        // wrong parameter like any other.
        if (request.era == Era::Modern)
            return {McpViewResources::readRefusal(request.params, McpJsonRpc::InvalidParams)};
        break;
    case McpNeed::ToolName: {
        const QString name = request.params.value(QLatin1String("name")).toString();
        if (name.isEmpty()) {
            return {{McpJsonRpc::InvalidParams, QStringLiteral("Missing 'name' in tools/call params"), {}},
                    "[MCP] tools/call without 'name' field."};
        }
        // The stateless era refuses a tool that does not exist before
        // anything runs; the handshake era leaves it to the tool layer,
        // which answers with a failed tool result.
        if (request.era == Era::Modern && !findMcpTool(name))
            return {{McpJsonRpc::InvalidParams, QStringLiteral("Unknown tool: ") + name, {}}};
        break;
    }
    }
    return {};
}

QJsonObject mcpToolRequest(const QJsonObject &params)
{
    return {{"tool", params.value(QLatin1String("name")).toString()},
            {"arguments", params.value(QLatin1String("arguments")).toObject()}};
}

const QByteArray &mcpToolsListJson(Era era, bool withViews)
{
    // The catalogue never changes, and writing it anew for every request cost
    // more than everything else in that request together. The stateless era
    // shows each tool's title and hints, with caching hints around the list,
    // and links every tool's view: nothing in it depends on who asks, and a
    // client that draws no views passes over the links.
    static const QByteArray legacy = McpJsonRpc::compact(McpServer::toolDefinitions());
    static const QByteArray legacyWithViews =
        McpJsonRpc::compact(QJsonObject{{"tools", McpViewResources::withViewLinks(mcpToolRecords({}))}});
    static const QByteArray modern =
        McpJsonRpc::compact(QJsonObject{{"resultType", "complete"},
                                        {"tools", McpViewResources::withViewLinks(mcpToolRecords({true}))},
                                        {"ttlMs", ResourceLimits::catalogueTtlMs.value},
                                        {"cacheScope", "public"},
                                        {"_meta", McpEra::resultMeta()}});
    if (era == Era::Modern)
        return modern;
    return withViews ? legacyWithViews : legacy;
}

McpReply McpRequest::result(const QByteArray &resultJson) const
{
    return answered ? McpJsonRpc::resultReply(id, resultJson) : McpReply();
}

McpReply McpRequest::error(int code, const QString &message, const QJsonObject &data) const
{
    if (!answered)
        return {};
    McpReply reply = McpJsonRpc::errorReply(id, code, message, data);
    if (era == Era::Modern)
        reply.httpStatus = McpEra::httpStatus(code);
    return reply;
}

McpReply McpRequest::response(QByteArray json) const
{
    McpReply reply;
    reply.hasResponse = answered;
    if (answered)
        reply.json = std::move(json);
    return reply;
}
