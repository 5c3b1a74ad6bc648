#include "protocol/McpEra.h"

#include "budget/ResourceLimits.h"
#include "protocol/McpViewResources.h"
#include "tools/McpToolRegistry.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <utility>

namespace McpEra {

namespace {

const QLatin1String protocolVersionKey("io.modelcontextprotocol/protocolVersion");
const QLatin1String clientCapabilitiesKey("io.modelcontextprotocol/clientCapabilities");
const QLatin1String clientInfoKey("io.modelcontextprotocol/clientInfo");
const QLatin1String serverInfoKey("io.modelcontextprotocol/serverInfo");

// The methods a modern request may call; every other one, including those
// the stateless revision removed (initialize, ping, logging/setLevel, the
// resource subscriptions), is not found.
const QLatin1String discoverMethod("server/discover");
const QLatin1String toolsListMethod("tools/list");
const QLatin1String toolsCallMethod("tools/call");

// Compared as text: a QJsonValue made of each revision to compare with cost
// more than the rest of the checks on _meta.
bool isServed(const QString &version)
{
    for (const Revision &revision : revisions()) {
        if (revision.era == Era::Modern && version == QLatin1String(revision.version))
            return true;
    }
    return false;
}

// The keys of _meta in one pass: looking each one up compared it with the
// others along their long common prefix, which cost more than reading all
// the rest of a request.
void readMeta(ModernRequest &read)
{
    read.version = read.clientCapabilities = read.clientInfo = QJsonValue(QJsonValue::Undefined);
    for (auto member = read.meta.constBegin(); member != read.meta.constEnd(); ++member) {
        const QString key = member.key();
        if (key == protocolVersionKey)
            read.version = member.value();
        else if (key == clientCapabilitiesKey)
            read.clientCapabilities = member.value();
        else if (key == clientInfoKey)
            read.clientInfo = member.value();
    }
}

QJsonObject annotations(const McpToolHints &hints)
{
    return {{"readOnlyHint", hints.readOnly},
            {"destructiveHint", hints.destructive},
            {"idempotentHint", hints.idempotent},
            {"openWorldHint", hints.openWorld}};
}

} // namespace

const QList<Revision> &revisions()
{
    static const QList<Revision> table{
        {"2024-11-05", Era::Legacy}, {"2025-03-26", Era::Legacy}, {"2025-06-18", Era::Legacy},
        {"2025-11-25", Era::Legacy}, {"2026-07-28", Era::Modern},
    };
    return table;
}

QStringList modernVersionsServed()
{
    QStringList versions;
    for (const Revision &revision : revisions()) {
        if (revision.era == Era::Modern)
            versions << QLatin1String(revision.version);
    }
    return versions;
}

bool isModernRequest(const QJsonObject &request)
{
    ModernRequest read;
    return readModernRequest(request, read);
}

bool readModernRequest(const QJsonObject &request, ModernRequest &read)
{
    const QJsonValue params = request.value(QLatin1String("params"));
    if (!params.isObject())
        return false;
    read.params = params.toObject();
    const QJsonValue meta = read.params.value(QLatin1String("_meta"));
    if (!meta.isObject())
        return false;
    read.meta = meta.toObject();
    readMeta(read);
    if (read.version.isUndefined())
        return false;
    read.id = request.value(QLatin1String("id"));
    read.method = request.value(QLatin1String("method")).toString();
    return true;
}

bool namesModernRevision(const QString &version)
{
    static const QRegularExpression dated(QRegularExpression::anchoredPattern(R"(\d{4}-\d{2}-\d{2})"));
    if (!dated.match(version).hasMatch())
        return false;
    for (const Revision &revision : revisions()) {
        // Dates of one form compare as text.
        if (revision.era == Era::Modern && version >= QLatin1String(revision.version))
            return true;
    }
    return false;
}

QString initializeVersion(const QString &requested)
{
    if (!namesModernRevision(requested))
        return requested;
    QString newestLegacy;
    for (const Revision &revision : revisions()) {
        if (revision.era == Era::Legacy)
            newestLegacy = QLatin1String(revision.version);
    }
    return newestLegacy;
}

bool isNotification(const QJsonObject &request)
{
    const QJsonValue id = request.value(QLatin1String("id"));
    return id.isUndefined() || id.isNull();
}

bool isNotification(const ModernRequest &request)
{
    return request.id.isUndefined() || request.id.isNull();
}

Refusal refusal(const QJsonObject &request)
{
    ModernRequest read;
    if (!readModernRequest(request, read)) {
        // Not modern by its body (a header claimed it): read what is there.
        read.id = request.value(QLatin1String("id"));
        read.method = request.value(QLatin1String("method")).toString();
        read.params = request.value(QLatin1String("params")).toObject();
        read.meta = read.params.value(QLatin1String("_meta")).toObject();
        readMeta(read);
    }
    return refusal(request, read);
}

Refusal refusal(const QJsonObject &request, const ModernRequest &read)
{
    const QString &method = read.method;
    const QJsonValue jsonrpc = request.value(QLatin1String("jsonrpc"));
    if (!jsonrpc.isString() || jsonrpc.toString() != QLatin1String("2.0") || method.isEmpty())
        return {McpJsonRpc::InvalidRequest, QStringLiteral("Invalid JSON-RPC request"), {}};

    // The revision is looked at first: another one may shape the rest of
    // _meta differently, and the client needs to hear which ones are served.
    const QJsonValue &version = read.version;
    if (!version.isString()) {
        return {McpJsonRpc::InvalidParams,
                QStringLiteral("Invalid _meta: %1 must be a string").arg(protocolVersionKey),
                {}};
    }
    if (!isServed(version.toString())) {
        return {McpJsonRpc::UnsupportedProtocolVersion,
                QStringLiteral("Unsupported protocol version"),
                {{"supported", QJsonArray::fromStringList(modernVersionsServed())}, {"requested", version}}};
    }
    if (!read.clientCapabilities.isObject()) {
        return {McpJsonRpc::InvalidParams,
                QStringLiteral("Invalid _meta: %1 must be an object").arg(clientCapabilitiesKey),
                {}};
    }
    const QJsonValue &clientInfo = read.clientInfo;
    if (!clientInfo.isUndefined() && !clientInfo.isObject()) {
        return {McpJsonRpc::InvalidParams,
                QStringLiteral("Invalid _meta: %1 must be an object").arg(clientInfoKey),
                {}};
    }

    const McpViewResources::MethodRow *viewMethod = McpViewResources::findMethod(method);
    if (method != discoverMethod && method != toolsListMethod && method != toolsCallMethod && !viewMethod)
        return {McpJsonRpc::MethodNotFound, QStringLiteral("Unknown method: ") + method, {}};
    // From this revision on, an address that names nothing is a wrong
    // parameter like any other.
    if (viewMethod && viewMethod->method == McpViewResources::Method::Read)
        return McpViewResources::readRefusal(read.params, McpJsonRpc::InvalidParams);
    if (method == toolsCallMethod) {
        const QString name = read.params.value(QLatin1String("name")).toString();
        if (name.isEmpty())
            return {McpJsonRpc::InvalidParams, QStringLiteral("Missing 'name' in tools/call params"), {}};
        if (!findMcpTool(name))
            return {McpJsonRpc::InvalidParams, QStringLiteral("Unknown tool: ") + name, {}};
    }
    return {};
}

QJsonObject serverInfo()
{
    return {{"name", "Quorvane MCP Server"}, {"version", "1.0.0"}};
}

QJsonObject resultMeta()
{
    static const QJsonObject meta{{serverInfoKey, serverInfo()}};
    return meta;
}

const QByteArray &discoverJson()
{
    static const QByteArray json = McpJsonRpc::compact(
        QJsonObject{{"resultType", "complete"},
                    {"supportedVersions", QJsonArray::fromStringList(modernVersionsServed())},
                    {"capabilities", McpViewResources::capabilities()},
                    {"ttlMs", ResourceLimits::catalogueTtlMs.value},
                    {"cacheScope", "public"},
                    {"_meta", resultMeta()}});
    return json;
}

const QByteArray &toolsListJson()
{
    // The legacy records in the same order, each with its title and what it
    // does to the show, and its view where it has one. Nothing in the list
    // depends on who asks: a client that draws no views passes over the link.
    static const QByteArray json = [] {
        QJsonArray tools;
        for (const McpToolRow &row : mcpToolRegistry()) {
            tools.append(QJsonObject{{"name", row.name},
                                     {"title", row.title},
                                     {"description", row.description},
                                     {"inputSchema", row.inputSchema},
                                     {"annotations", annotations(row.hints)}});
        }
        return McpJsonRpc::compact(QJsonObject{{"resultType", "complete"},
                                               {"tools", McpViewResources::withViewLinks(tools)},
                                               {"ttlMs", ResourceLimits::catalogueTtlMs.value},
                                               {"cacheScope", "public"},
                                               {"_meta", resultMeta()}});
    }();
    return json;
}

QJsonObject viewResourceResult(const QString &method, const QJsonObject &params)
{
    const McpViewResources::MethodRow *row = McpViewResources::findMethod(method);
    if (!row)
        return {};
    // The views are fixed for the life of the process, like the catalogue,
    // and the same for every client.
    QJsonObject result = McpViewResources::result(row->method, params);
    result.insert(QLatin1String("resultType"), QLatin1String("complete"));
    result.insert(QLatin1String("ttlMs"), ResourceLimits::catalogueTtlMs.value);
    result.insert(QLatin1String("cacheScope"), QLatin1String("public"));
    result.insert(QLatin1String("_meta"), resultMeta());
    return result;
}

} // namespace McpEra
