#include "McpMessageHandler.h"

#include "ConfigAnswerMemo.h"
#include "McpEra.h"
#include "McpServer.h"
#include "ResourceLimits.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonParseError>

#include <algorithm>

namespace {

constexpr int parseErrorCode = -32700;
constexpr int invalidRequestCode = -32600;
constexpr int methodNotFoundCode = -32601;
constexpr int invalidParamsCode = -32602;

QJsonObject errorObject(int code, const QString &message)
{
    return {{"code", code}, {"message", message}};
}

// The document parser only takes an object or an array at the top, so a
// lone number, string, boolean or null is recognised by parsing it as the
// single element of an array.
bool isJsonScalarText(const QByteArray &text)
{
    QJsonParseError parseError{};
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + text + ']', &parseError);
    return parseError.error == QJsonParseError::NoError && wrapped.array().size() == 1;
}

McpReply replyWith(const QJsonDocument &document)
{
    return {true, document};
}

QByteArray compactJson(const QJsonValue &value)
{
    // The writer takes only documents; the value goes out as the single
    // element of an array, without the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// Appends `json` as the body of a JSON string, escaped exactly as Qt's JSON
// writer escapes text: quote, backslash and control characters; every other
// byte as it is (the input is valid UTF-8 written by that same writer).
void appendEscaped(QByteArray &out, const QByteArray &json)
{
    static const char hex[] = "0123456789abcdef";
    // Written through a pointer, growing only at an escape that would not
    // fit with the rest of the input: appending piece by piece cost more
    // than the rest of a large answer together.
    qsizetype used = out.size();
    out.resize(used + json.size() + json.size() / 4 + 16);
    char *to = out.data() + used;
    const char *from = json.constData();
    const char *const end = from + json.size();
    for (; from != end; ++from) {
        const char c = *from;
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && c != '"' && c != '\\') {
            *to++ = c;
            continue;
        }
        if (out.constData() + out.size() - to < (end - from) + 6) {
            used = to - out.constData();
            out.resize(out.size() + (end - from) + out.size() / 4 + 16);
            to = out.data() + used;
        }
        *to++ = '\\';
        switch (c) {
        case '"':
        case '\\':
            *to++ = c;
            break;
        case '\b':
            *to++ = 'b';
            break;
        case '\f':
            *to++ = 'f';
            break;
        case '\n':
            *to++ = 'n';
            break;
        case '\r':
            *to++ = 'r';
            break;
        case '\t':
            *to++ = 't';
            break;
        default:
            *to++ = 'u';
            *to++ = '0';
            *to++ = '0';
            *to++ = hex[byte >> 4];
            *to++ = hex[byte & 0xf];
        }
    }
    out.truncate(to - out.constData());
}

// A tool result as compact JSON (`text`) and as that text escaped for a JSON
// string (`escaped`), member by member in the writer's own order: a member
// holding the configuration just fetched is spliced in from its kept text
// (and the escaped form of that text, kept per thread) instead of being
// written anew. Byte for byte what the writer produces for the whole object.
struct ToolResultJson
{
    QByteArray text;
    QByteArray escaped;
};

const QByteArray &escapedKeptText(const QByteArray &kept)
{
    thread_local QByteArray source;
    thread_local QByteArray escaped;
    if (!kept.isSharedWith(source)) {
        source = kept;
        escaped.clear();
        appendEscaped(escaped, kept);
    }
    return escaped;
}

ToolResultJson compactToolResult(const QJsonObject &toolResult)
{
    ToolResultJson json;
    json.text += '{';
    json.escaped += '{';
    for (auto it = toolResult.constBegin(); it != toolResult.constEnd(); ++it) {
        QByteArray name = json.text.size() > 1 ? QByteArray(",") : QByteArray();
        name += compactJson(QJsonValue(it.key()));
        name += ':';
        json.text += name;
        appendEscaped(json.escaped, name);
        const QJsonValue value = it.value();
        const QByteArray kept =
            value.isObject() ? ConfigAnswerMemo::compactJson(value.toObject()) : QByteArray();
        if (kept.isEmpty()) {
            const QByteArray written = compactJson(value);
            json.text += written;
            appendEscaped(json.escaped, written);
        } else {
            json.text += kept;
            json.escaped += escapedKeptText(kept);
        }
    }
    json.text += '}';
    json.escaped += '}';
    return json;
}

// The last tools/call result built on this thread, with its compact JSON
// written at build time, so that the response around it is written once:
// the tool result's text is not decoded and escaped a second time.
struct WrittenToolCall
{
    QJsonObject result;
    QByteArray json;
    QByteArray toolResultJson; // the tool result its text holds, as that text
};

WrittenToolCall &lastToolCall()
{
    thread_local WrittenToolCall written;
    return written;
}

// The tools/list answer is the whole catalogue, some 20 KB that never change:
// writing it anew for every request cost more than everything else in that
// request together. A tools/call result was written when it was built. The
// response around either is spliced by hand in the library's own key order
// ("id", "jsonrpc", "result"), so the bytes are the ones the JSON writer
// would produce.
QByteArray compactResponse(const QJsonObject &response)
{
    const QJsonObject catalogue = McpServer::toolDefinitions(); // a shared copy: comparing it is cheap
    static const QByteArray catalogueJson = QJsonDocument(catalogue).toJson(QJsonDocument::Compact);

    const QJsonValue result = response.value(QLatin1String("result"));
    const bool resultOnly = response.size() == (response.contains(QLatin1String("id")) ? 3 : 2) &&
                            response.value(QLatin1String("jsonrpc")) == QLatin1String("2.0") &&
                            result.isObject();
    WrittenToolCall &toolCall = lastToolCall();
    // Objects that share their data compare equal without a walk.
    const QByteArray *resultJson = nullptr;
    if (resultOnly && !toolCall.json.isEmpty() && result.toObject() == toolCall.result)
        resultJson = &toolCall.json;
    else if (resultOnly && result.toObject() == catalogue)
        resultJson = &catalogueJson;
    if (!resultJson)
        return QJsonDocument(response).toJson(QJsonDocument::Compact);

    QByteArray json;
    json.reserve(resultJson->size() + 64);
    json += '{';
    if (response.contains(QLatin1String("id")))
        json += "\"id\":" + compactJson(response.value(QLatin1String("id"))) + ',';
    json += "\"jsonrpc\":\"2.0\",\"result\":";
    json += *resultJson;
    json += '}';
    // Used once: a large result is not held until the next call.
    if (resultJson == &toolCall.json)
        toolCall = WrittenToolCall();
    return json;
}

} // namespace

McpTransportProfile McpTransportProfile::stdio()
{
    return {QStringLiteral("2024-11-05"), NotificationRule::UnknownMethodsOnly, true, false,
            QStringLiteral("[MCP] Invalid JSON request:")};
}

McpTransportProfile McpTransportProfile::http()
{
    return {QStringLiteral("2025-03-26"), NotificationRule::EveryRequest, false, true,
            QStringLiteral("[MCP HTTP] Invalid JSON payload:")};
}

McpMessageHandler::McpMessageHandler(McpTransportProfile profile, McpToolInvoker invoker)
    : transportProfile(std::move(profile)), invoker(std::move(invoker))
{}

bool McpMessageHandler::handleRequest(const QJsonObject &request, QJsonObject &response) const
{
    // A request that names a stateless revision in _meta follows that era's
    // rules; every other one is answered as the handshake era answers it.
    McpEra::ModernRequest modern;
    if (McpEra::readModernRequest(request, modern))
        return handleModernRequest(request, modern, response);

    const bool log = transportProfile.logRequests;
    const QString jsonrpc = request.value(QLatin1String("jsonrpc")).toString();
    const bool hasId = request.contains(QLatin1String("id"));
    const QJsonValue id = request.value(QLatin1String("id"));
    const QString method = request.value(QLatin1String("method")).toString();
    const QJsonObject params = request.value(QLatin1String("params")).toObject();
    const bool isNotification = !hasId || id.isNull();
    const bool everyNotificationSilent =
        transportProfile.notificationRule == McpTransportProfile::NotificationRule::EveryRequest;

    response = QJsonObject{{"jsonrpc", "2.0"}};
    if (hasId)
        response.insert(QLatin1String("id"), id);

    if (jsonrpc != QLatin1String("2.0") || method.isEmpty()) {
        if (log)
            qWarning() << "[MCP] Invalid JSON-RPC request. jsonrpc =" << jsonrpc << "method =" << method;
        response.insert(QLatin1String("error"), errorObject(invalidRequestCode, "Invalid JSON-RPC request"));
        return !(everyNotificationSilent && isNotification);
    }

    if (method == QLatin1String("initialize")) {
        const QJsonValue requested = params.value(QLatin1String("protocolVersion"));
        // A handshake is legacy, and so is the revision it settles on.
        const QString version = requested.isString() ? McpEra::initializeVersion(requested.toString())
                                                     : transportProfile.defaultProtocolVersion;
        if (log)
            qDebug() << "[MCP] Handled initialize. protocolVersion =" << version;
        response.insert(QLatin1String("result"), initializeResult(version));
    } else if (method == QLatin1String("tools/list")) {
        if (log)
            qDebug() << "[MCP] Handled tools/list.";
        response.insert(QLatin1String("result"), McpServer::toolDefinitions());
    } else if (method == QLatin1String("tools/call")) {
        const QString name = params.value(QLatin1String("name")).toString();
        if (name.isEmpty()) {
            if (log)
                qWarning() << "[MCP] tools/call without 'name' field.";
            response.insert(QLatin1String("error"),
                            errorObject(invalidParamsCode, "Missing 'name' in tools/call params"));
        } else {
            if (log)
                qDebug() << "[MCP] tools/call for tool:" << name;
            const QJsonObject toolRequest{{"tool", name},
                                          {"arguments", params.value(QLatin1String("arguments")).toObject()}};
            response.insert(QLatin1String("result"), toolCallResult(runTool(toolRequest)));
        }
    } else {
        // Only an unknown method may be a silent notification on stdio; HTTP
        // silences every notification below.
        if (isNotification && !everyNotificationSilent)
            return false;
        if (log)
            qWarning() << "[MCP] Unknown method:" << method;
        response.insert(QLatin1String("error"),
                        errorObject(methodNotFoundCode, QStringLiteral("Unknown method: ") + method));
    }

    return !(everyNotificationSilent && isNotification);
}

QByteArray McpMessageHandler::writtenJson(const QJsonObject &result)
{
    const WrittenToolCall &written = lastToolCall();
    return !written.json.isEmpty() && written.result == result ? written.json : QByteArray();
}

QByteArray McpMessageHandler::writtenToolResultJson(const QJsonObject &result)
{
    const WrittenToolCall &written = lastToolCall();
    return !written.json.isEmpty() && written.result == result ? written.toolResultJson : QByteArray();
}

void McpMessageHandler::keepWrittenJson(const QJsonObject &result, const QByteArray &json)
{
    lastToolCall() = {result, json, QByteArray()};
}

QJsonObject McpMessageHandler::runTool(const QJsonObject &toolRequest) const
{
    // A handler built without a way to reach the tools must still answer.
    if (!invoker)
        return {{"success", false}, {"error", "No tool invoker available"}};
    return invoker(toolRequest);
}

McpMessage McpMessage::parse(const QByteArray &text)
{
    McpMessage message;
    message.text = text;
    message.document = QJsonDocument::fromJson(text, &message.parseError);
    return message;
}

bool McpMessage::mayRunTool() const
{
    const auto isToolCall = [](const QJsonValue &request) {
        return request.toObject().value(QLatin1String("method")) == QLatin1String("tools/call");
    };
    if (document.isObject())
        return isToolCall(document.object());
    const QJsonArray batch = document.array();
    return std::any_of(batch.begin(), batch.end(), isToolCall);
}

McpReply McpMessageHandler::handleMessage(const QByteArray &message) const
{
    return handleMessage(McpMessage::parse(message));
}

McpReply McpMessageHandler::handleMessage(const McpMessage &parsedMessage) const
{
    const QByteArray &message = parsedMessage.text;
    const QJsonParseError &parseError = parsedMessage.parseError;
    const QJsonDocument &document = parsedMessage.document;
    const bool parsed = parseError.error == QJsonParseError::NoError && !document.isNull();
    const bool rejectedOutright = transportProfile.acceptsBatches ? !parsed && !isJsonScalarText(message)
                                                                  : !(parsed && document.isObject());

    if (rejectedOutright)
        return invalidJsonReply(parseError.errorString());

    if (document.isObject()) {
        QJsonObject response;
        if (!handleRequest(document.object(), response))
            return {};
        return replyWith(QJsonDocument(response));
    }

    if (!document.isArray()) {
        return replyWith(QJsonDocument(errorResponse(
            invalidRequestCode, "Invalid JSON-RPC payload (must be object or array)", QJsonValue())));
    }

    // A batch: elements run in order; a non-object element abandons the rest,
    // and its error replaces whatever the earlier elements produced. Each
    // element may produce a response, so a batch over the bound runs nothing.
    const QJsonArray batch = document.array();
    const qint64 maxBatch = ResourceLimits::effective("maxBatchElements", ResourceLimits::maxBatchElements);
    if (batch.size() > maxBatch) {
        return replyWith(QJsonDocument(errorResponse(
            invalidRequestCode,
            QStringLiteral("Batch too large: at most %1 requests per batch").arg(maxBatch), QJsonValue())));
    }
    QJsonArray responses;
    for (const QJsonValue &element : batch) {
        if (!element.isObject()) {
            return replyWith(QJsonDocument(errorResponse(
                invalidRequestCode, "Invalid JSON-RPC batch entry (must be object)", QJsonValue())));
        }
        QJsonObject response;
        if (handleRequest(element.toObject(), response))
            responses.append(response);
    }
    if (responses.isEmpty())
        return {};
    return replyWith(QJsonDocument(responses));
}

McpReply McpMessageHandler::invalidJsonReply(const QString &reason) const
{
    qWarning() << transportProfile.invalidJsonLogPrefix.toUtf8().constData() << reason;
    return replyWith(QJsonDocument(errorResponse(parseErrorCode, "Invalid JSON request", QJsonValue())));
}

QByteArray McpReply::toJson() const
{
    if (document.isObject())
        return compactResponse(document.object());
    QByteArray json = "[";
    const QJsonArray responses = document.array();
    for (qsizetype i = 0; i < responses.size(); ++i) {
        if (i > 0)
            json += ',';
        json += compactResponse(responses.at(i).toObject());
    }
    json += ']';
    return json;
}

QJsonObject McpMessageHandler::errorResponse(int code, const QString &message, const QJsonValue &id)
{
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", errorObject(code, message)}};
}

QJsonObject McpMessageHandler::initializeResult(const QString &protocolVersion)
{
    return {{"protocolVersion", protocolVersion},
            {"capabilities", QJsonObject{{"tools", QJsonObject()}}},
            {"serverInfo", QJsonObject{{"name", "Quorvane MCP Server"}, {"version", "1.0.0"}}}};
}

QJsonObject McpMessageHandler::toolCallResult(const QJsonObject &toolResult)
{
    const ToolResultJson text = compactToolResult(toolResult);
    QJsonObject result{
        {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", QString::fromUtf8(text.text)}}}}};
    const QJsonValue success = toolResult.value(QLatin1String("success"));
    const bool isError = success.isBool() && !success.toBool();
    if (isError)
        result.insert(QLatin1String("isError"), true);

    // The same object as compact JSON, in the writer's key order, for the
    // response that will carry it.
    WrittenToolCall &written = lastToolCall();
    written.json.clear();
    written.json.reserve(text.escaped.size() + 64);
    written.json += R"({"content":[{"text":")";
    written.json += text.escaped;
    written.json += R"(","type":"text"}])";
    if (isError)
        written.json += R"(,"isError":true)";
    written.json += '}';
    written.result = result;
    written.toolResultJson = text.text;
    return result;
}
