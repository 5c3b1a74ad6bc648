#include "protocol/McpEra.h"

#include <QJsonArray>

#include <algorithm>

namespace McpEra {

namespace {

// The statuses of modern errors: the request was wrong (400), or names a
// method that is not here (404). Any other answer goes out with 200.
struct ErrorStatus
{
    int code;
    int status;
};

const ErrorStatus errorStatuses[] = {
    {McpJsonRpc::InvalidRequest, 400},
    {McpJsonRpc::InvalidParams, 400},
    {McpJsonRpc::HeaderMismatch, 400},
    {McpJsonRpc::MissingClientCapability, 400},
    {McpJsonRpc::UnsupportedProtocolVersion, 400},
    {McpJsonRpc::MethodNotFound, 404},
};

// The methods that name their target in Mcp-Name, and where params holds it.
struct NamedTarget
{
    const char *method;
    const char *member;
};

const NamedTarget namedTargets[] = {
    {"tools/call", "name"},
    {"prompts/get", "name"},
    {"resources/read", "uri"},
};

// A value that is not visible ASCII travels as =?base64?...?=.
const QByteArray base64Prefix = QByteArrayLiteral("=?base64?");
const QByteArray base64Suffix = QByteArrayLiteral("?=");

struct HeaderValue
{
    enum class State { Absent, Repeated, Invalid, Present };
    State state = State::Absent;
    QByteArray value;
};

bool isFieldText(const QByteArray &value)
{
    return std::all_of(value.cbegin(), value.cend(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte < 0x7f);
    });
}

HeaderValue readHeader(const McpEra::HeaderValues &headers, const QByteArray &lowerCaseName)
{
    const QList<QByteArray> values = headers(lowerCaseName);
    if (values.isEmpty())
        return {};
    // Repeated, the header would read as the values joined by commas, which
    // no body value equals: refused as such rather than judged by one copy.
    if (values.size() > 1)
        return {HeaderValue::State::Repeated, {}};
    QByteArray value = values.first().trimmed();
    if (!isFieldText(value))
        return {HeaderValue::State::Invalid, {}};
    if (value.startsWith(base64Prefix) && value.endsWith(base64Suffix) &&
        value.size() >= base64Prefix.size() + base64Suffix.size()) {
        const QByteArray encoded =
            value.mid(base64Prefix.size(), value.size() - base64Prefix.size() - base64Suffix.size());
        const QByteArray::FromBase64Result decoded =
            QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return {HeaderValue::State::Invalid, {}};
        value = *decoded;
    }
    return {HeaderValue::State::Present, value};
}

// Empty when the header repeats the body's value (or both are absent);
// otherwise the error message naming the header.
QString mismatch(const HeaderValues &headers, const char *headerName, const QByteArray &lowerCaseName,
                 const QJsonValue &bodyValue)
{
    const HeaderValue header = readHeader(headers, lowerCaseName);
    const bool bodyHasValue = bodyValue.isString();
    const QString body = bodyValue.toString();
    const auto name = [headerName] { return QString::fromLatin1(headerName); };
    switch (header.state) {
    case HeaderValue::State::Absent:
        if (!bodyHasValue)
            return {};
        return QStringLiteral("Header mismatch: %1 header is missing (body value '%2')").arg(name(), body);
    case HeaderValue::State::Repeated:
        return QStringLiteral("Header mismatch: %1 header is sent more than once").arg(name());
    case HeaderValue::State::Invalid:
        return QStringLiteral("Header mismatch: %1 header value holds invalid characters").arg(name());
    case HeaderValue::State::Present:
        break;
    }
    if (bodyHasValue && header.value == body.toUtf8())
        return {};
    return QStringLiteral("Header mismatch: %1 header value '%2' does not match body value '%3'")
        .arg(name(), QString::fromUtf8(header.value), body);
}

// The first disagreement between the standard headers and the body, in the
// order revision, method, target. The revision is compared only when the
// body names one: without it the request is refused for its _meta. `read`
// holds the request's params and the revision its _meta names.
QString firstMismatch(const QJsonObject &request, const ModernRequest &read, const HeaderValues &headers)
{
    const QJsonObject &params = read.params;
    const QJsonValue &version = read.version;
    const QJsonValue method = request.value(QLatin1String("method"));
    QString error = version.isString()
                        ? mismatch(headers, "MCP-Protocol-Version", "mcp-protocol-version", version)
                        : QString();
    if (error.isEmpty())
        error = mismatch(headers, "Mcp-Method", "mcp-method", method);
    if (!error.isEmpty())
        return error;
    const QString methodName = method.toString();
    QJsonValue target; // undefined: this method names no target
    for (const NamedTarget &named : namedTargets) {
        if (methodName == QLatin1String(named.method))
            target = params.value(QLatin1String(named.member));
    }
    return mismatch(headers, "Mcp-Name", "mcp-name", target);
}

} // namespace

HttpVerdict checkHttpMessage(const QJsonDocument &document, const HeaderValues &headers)
{
    HttpVerdict verdict;
    if (document.isArray()) {
        // Batches left the protocol before the stateless revision, and the
        // headers of one POST can describe only one request: a batch that
        // holds a modern request runs nothing.
        const QJsonArray batch = document.array();
        const bool holdsModern = std::any_of(batch.begin(), batch.end(), [](const QJsonValue &element) {
            return isModernRequest(element.toObject());
        });
        if (holdsModern) {
            verdict.refused = true;
            verdict.reply = McpJsonRpc::errorReply(
                QJsonValue(), McpJsonRpc::InvalidRequest,
                QStringLiteral("Invalid JSON-RPC batch: a request with a protocol version in _meta must be "
                               "sent on its own"));
            verdict.reply.httpStatus = 400;
        }
        return verdict;
    }
    if (!document.isObject())
        return verdict;

    // A body without the version key is legacy, unless its header names a
    // modern revision: a modern client that left _meta out is told so,
    // rather than answered as if it had shaken hands. A body that is not
    // modern still has its params read (when an object), and names no
    // revision.
    const QJsonObject request = document.object();
    ModernRequest read;
    const bool modernBody = readModernRequest(request, read);
    if (!modernBody) {
        const HeaderValue version = readHeader(headers, "mcp-protocol-version");
        if (version.state != HeaderValue::State::Present ||
            !namesModernRevision(QString::fromUtf8(version.value)))
            return verdict;
    }

    const QJsonValue id = request.value(QLatin1String("id"));
    const QString error = firstMismatch(request, read, headers);
    if (!error.isEmpty()) {
        verdict.refused = true;
        verdict.reply =
            McpJsonRpc::errorReply(id.isUndefined() ? QJsonValue() : id, McpJsonRpc::HeaderMismatch, error);
        verdict.reply.httpStatus = httpStatus(McpJsonRpc::HeaderMismatch);
        return verdict;
    }
    if (!modernBody) {
        verdict.refused = true;
        if (isNotification(request)) {
            verdict.reply.httpStatus = 202;
        } else {
            const Refusal refused = refusal(request);
            verdict.reply = McpJsonRpc::errorReply(id, refused.code, refused.message, refused.data);
            verdict.reply.httpStatus = httpStatus(refused.code);
        }
    }
    return verdict;
}

int httpStatus(int errorCode)
{
    for (const ErrorStatus &entry : errorStatuses) {
        if (entry.code == errorCode)
            return entry.status;
    }
    return 200;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 202:
        return QByteArrayLiteral("Accepted");
    case 400:
        return QByteArrayLiteral("Bad Request");
    case 404:
        return QByteArrayLiteral("Not Found");
    default:
        return QByteArrayLiteral("OK");
    }
}

} // namespace McpEra
