/*
 * Sorts requests into the legacy or the modern era and finds what keeps a modern one from being
 * served. readModernRequest copies the members of a body into a ModernRequest, and refusal judges
 * that copy instead of searching the body again, except for jsonrpc. Questions about versions are
 * answered by walking the table in revisions().
 */
#include "protocol/McpEra.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace McpEra {

namespace {

const QLatin1String protocolVersionKey("io.modelcontextprotocol/protocolVersion");
const QLatin1String clientCapabilitiesKey("io.modelcontextprotocol/clientCapabilities");
const QLatin1String clientInfoKey("io.modelcontextprotocol/clientInfo");
const QLatin1String serverInfoKey("io.modelcontextprotocol/serverInfo");

// Compared as text: a QJsonValue made of each revision to compare with cost
// more than the rest of the checks on _meta.
bool isServed(const QString &version)
{
    // Only modern rows count, so a request whose _meta names "2025-11-25" is refused although the
    // table holds that revision.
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
    // A default QJsonValue is null, not undefined. Without this reset a missing version key would
    // pass the isUndefined() test in readModernRequest, and a legacy request with any _meta object
    // would count as modern.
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

} // namespace

const QList<Revision> &revisions()
{
    using DefaultFor = Revision::DefaultFor;
    // Rows must stay oldest first, since initializeVersion takes the last legacy row as the
    // newest. One row has to carry Stdio and one Http, or defaultRevision finds nothing to return.
    static const QList<Revision> table{
        {"2024-11-05", Era::Legacy, DefaultFor::Stdio},
        {"2025-03-26", Era::Legacy, DefaultFor::Http},
        {"2025-06-18", Era::Legacy},
        {"2025-11-25", Era::Legacy},
        {"2026-07-28", Era::Modern},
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

QString defaultRevision(Transport transport)
{
    const Revision::DefaultFor wanted =
        transport == Transport::Stdio ? Revision::DefaultFor::Stdio : Revision::DefaultFor::Http;
    for (const Revision &revision : revisions()) {
        if (revision.defaultFor == wanted)
            return QLatin1String(revision.version);
    }
    // Reaching this is undefined behaviour, not a fallback: the table must hold a row for either
    // transport.
    Q_UNREACHABLE();
    return {};
}

bool isModernRequest(const QJsonObject &request)
{
    ModernRequest read;
    return readModernRequest(request, read);
}

// On false, `read` keeps what was filled before the failing test: params if it was an object, then
// meta and its three values. id and method are set only on success. checkHttpMessage uses the
// params even after false.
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
    // Presence alone decides: a version that is null or a number still makes the request modern,
    // and refusal then answers it with InvalidParams.
    if (read.version.isUndefined())
        return false;
    read.id = request.value(QLatin1String("id"));
    read.method = request.value(QLatin1String("method")).toString();
    return true;
}

bool namesModernRevision(const QString &version)
{
    static const QRegularExpression dated(QRegularExpression::anchoredPattern(R"(\d{4}-\d{2}-\d{2})"));
    // The shape is tested before the comparison, because as text a word such as "draft" also sorts
    // after "2026-07-28". Of real dates, "2027-01-01" passes and "2025-11-25" does not.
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
    // No early exit: each legacy row overwrites the one before, so a request for "2026-07-28" ends
    // with "2025-11-25".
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
    // Holds only once `id` has been filled: a fresh ModernRequest has a null id and would pass for
    // a notification.
    return request.id.isUndefined() || request.id.isNull();
}

Refusal envelopeRefusal(const QJsonValue &jsonrpc, const QString &method)
{
    // A method that is absent or not a string arrives here as empty text, so one test covers all
    // three cases.
    if (jsonrpc.isString() && jsonrpc.toString() == QLatin1String("2.0") && !method.isEmpty())
        return {};
    return {McpJsonRpc::InvalidRequest, QStringLiteral("Invalid JSON-RPC request"), {}};
}

Refusal refusal(const QJsonObject &request, const ModernRequest &read)
{
    const Refusal envelope = envelopeRefusal(request.value(QLatin1String("jsonrpc")), read.method);
    if (envelope.refused())
        return envelope;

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
    // Capabilities are required, and a missing key fails here as undefined. clientInfo below may
    // be left out, but must be an object when sent.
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
    return {};
}

Refusal refusal(const QJsonObject &request)
{
    ModernRequest read;
    if (!readModernRequest(request, read)) {
        // Not modern by its body: read what is there.
        read.id = request.value(QLatin1String("id"));
        read.method = request.value(QLatin1String("method")).toString();
        read.params = request.value(QLatin1String("params")).toObject();
        // A params or _meta of another type becomes an empty object here, so the version ends up
        // undefined. This path therefore always yields a refusal, for the envelope or for the
        // version, and checkHttpMessage can build its error reply from it.
        read.meta = read.params.value(QLatin1String("_meta")).toObject();
        readMeta(read);
    }
    return refusal(request, read);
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

} // namespace McpEra
