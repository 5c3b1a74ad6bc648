#include "protocol/McpMessageHandler.h"

#include "budget/ResourceLimits.h"
#include "protocol/McpEra.h"
#include "protocol/McpViewResources.h"
#include "tools/McpServer.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonParseError>
#include <QMutex>
#include <QMutexLocker>
#include <QVector>

#include <memory>
#include <utility>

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

McpReply replyWith(const QJsonObject &response)
{
    const QJsonDocument document(response);
    return {true, document, document.toJson(QJsonDocument::Compact), {}};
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

// Pieces of tool-result text shorter than this cost less to escape than to
// remember.
constexpr qsizetype minRememberedPiece = 1024;

// Appends a piece of a tool result's text, escaped. The escaped form of the
// last large piece is kept with that piece: a tool that hands out the same
// bytes again (a configuration unchanged since the last read) gets them
// without a second pass. Keyed by the bytes' identity, which tells nothing
// but whether they are the very same bytes, however calls interleave.
void appendEscapedPiece(QByteArray &out, const QByteArray &piece)
{
    if (piece.size() < minRememberedPiece || piece.size() > ResourceLimits::maxKeptAnswerBytes) {
        appendEscaped(out, piece);
        return;
    }
    static QMutex mutex;
    static QByteArray source;
    static QByteArray escaped;
    const QMutexLocker lock(&mutex);
    if (!piece.isSharedWith(source)) {
        source = piece;
        escaped.clear();
        appendEscaped(escaped, piece);
    }
    out += escaped;
}

// The tools/list result is the whole catalogue, some 20 KB that never change:
// writing it anew for every request cost more than everything else in that
// request together.
const QByteArray &catalogueJson()
{
    static const QByteArray json = QJsonDocument(McpServer::toolDefinitions()).toJson(QJsonDocument::Compact);
    return json;
}

// The catalogue for a client that draws views: each tool that has one names
// it in its record.
const QJsonObject &catalogueWithViews()
{
    static const QJsonObject catalogue{
        {"tools", McpViewResources::withViewLinks(
                      McpServer::toolDefinitions().value(QLatin1String("tools")).toArray())}};
    return catalogue;
}

const QByteArray &catalogueWithViewsJson()
{
    static const QByteArray json = QJsonDocument(catalogueWithViews()).toJson(QJsonDocument::Compact);
    return json;
}

// Before the stateless revision, an address that names no resource has
// MCP's own error code.
constexpr int resourceNotFoundCode = -32002;

} // namespace

McpTransportProfile McpTransportProfile::stdio()
{
    return {QStringLiteral("2024-11-05"),
            NotificationRule::UnknownMethodsOnly,
            true,
            false,
            QStringLiteral("[MCP] Invalid JSON request:"),
            true};
}

McpTransportProfile McpTransportProfile::http()
{
    return {QStringLiteral("2025-03-26"),
            NotificationRule::EveryRequest,
            false,
            true,
            QStringLiteral("[MCP HTTP] Invalid JSON payload:"),
            false};
}

McpMessageHandler::McpMessageHandler(McpTransportProfile profile, McpToolInvoker invoker)
    : transportProfile(std::move(profile))
    , invoker(std::move(invoker))
    , viewsOffered(transportProfile.negotiatesViews ? std::make_shared<std::atomic<bool>>(false) : nullptr)
{}

void McpMessageHandler::handleRequest(const QJsonObject &request, McpResponseDone done) const
{
    // A request that names a stateless revision in _meta follows that era's
    // rules; every other one is answered as the handshake era answers it.
    McpEra::ModernRequest modern;
    if (McpEra::readModernRequest(request, modern)) {
        handleModernRequest(request, modern, std::move(done));
        return;
    }

    const bool log = transportProfile.logRequests;
    const QString jsonrpc = request.value(QLatin1String("jsonrpc")).toString();
    const bool hasId = request.contains(QLatin1String("id"));
    const QJsonValue id = request.value(QLatin1String("id"));
    const QString method = request.value(QLatin1String("method")).toString();
    const QJsonObject params = request.value(QLatin1String("params")).toObject();
    const bool isNotification = !hasId || id.isNull();
    const bool everyNotificationSilent =
        transportProfile.notificationRule == McpTransportProfile::NotificationRule::EveryRequest;

    McpResponse response;
    response.hasResponse = !(everyNotificationSilent && isNotification);
    response.object = QJsonObject{{"jsonrpc", "2.0"}};
    if (hasId)
        response.object.insert(QLatin1String("id"), id);

    if (jsonrpc != QLatin1String("2.0") || method.isEmpty()) {
        if (log)
            qWarning() << "[MCP] Invalid JSON-RPC request. jsonrpc =" << jsonrpc << "method =" << method;
        response.object.insert(QLatin1String("error"),
                               errorObject(invalidRequestCode, "Invalid JSON-RPC request"));
        done(std::move(response));
        return;
    }

    // Views are offered on this stream from the initialize that declared
    // them until one that does not; every other client's answers stay as
    // they were before there were views.
    const bool viewsOn = viewsOffered && viewsOffered->load();
    const McpViewResources::MethodRow *viewMethod = viewsOn ? McpViewResources::findMethod(method) : nullptr;

    if (method == QLatin1String("initialize")) {
        const QJsonValue requested = params.value(QLatin1String("protocolVersion"));
        // A handshake is legacy, and so is the revision it settles on.
        const QString version = requested.isString() ? McpEra::initializeVersion(requested.toString())
                                                     : transportProfile.defaultProtocolVersion;
        const bool drawsViews = viewsOffered && McpViewResources::clientDrawsViews(
                                                    params.value(QLatin1String("capabilities")).toObject());
        if (viewsOffered)
            viewsOffered->store(drawsViews);
        if (log) {
            qDebug() << "[MCP] Handled initialize. protocolVersion =" << version;
            if (drawsViews)
                qDebug() << "[MCP] The client draws views: they are offered on this stream.";
        }
        response.object.insert(QLatin1String("result"), initializeResult(version, drawsViews));
    } else if (method == QLatin1String("tools/list")) {
        if (log)
            qDebug() << "[MCP] Handled tools/list.";
        response.object.insert(QLatin1String("result"),
                               viewsOn ? catalogueWithViews() : McpServer::toolDefinitions());
        response.resultJson = viewsOn ? catalogueWithViewsJson() : catalogueJson();
    } else if (viewMethod) {
        const QJsonObject refusal = viewMethod->method == McpViewResources::Method::Read
                                        ? McpViewResources::readRefusal(params, resourceNotFoundCode)
                                        : QJsonObject();
        if (log)
            qDebug() << "[MCP] Handled resources method:" << method;
        if (refusal.isEmpty())
            response.object.insert(QLatin1String("result"),
                                   McpViewResources::result(viewMethod->method, params));
        else
            response.object.insert(QLatin1String("error"), refusal);
    } else if (method == QLatin1String("tools/call")) {
        const QString name = params.value(QLatin1String("name")).toString();
        if (name.isEmpty()) {
            if (log)
                qWarning() << "[MCP] tools/call without 'name' field.";
            response.object.insert(QLatin1String("error"),
                                   errorObject(invalidParamsCode, "Missing 'name' in tools/call params"));
        } else {
            if (log)
                qDebug() << "[MCP] tools/call for tool:" << name;
            const QJsonObject toolRequest{{"tool", name},
                                          {"arguments", params.value(QLatin1String("arguments")).toObject()}};
            // Answered when the tool completes, with the result it wrote.
            runTool(toolRequest, [response, done = std::move(done)](McpToolOutcome outcome) mutable {
                response.object.insert(QLatin1String("result"),
                                       toolCallResult(outcome, &response.resultJson));
                response.memory = std::move(outcome.memory);
                done(std::move(response));
            });
            return;
        }
    } else {
        // Only an unknown method may be a silent notification on stdio; HTTP
        // silences every notification through hasResponse.
        if (isNotification && !everyNotificationSilent) {
            done(McpResponse());
            return;
        }
        if (log)
            qWarning() << "[MCP] Unknown method:" << method;
        response.object.insert(QLatin1String("error"),
                               errorObject(methodNotFoundCode, QStringLiteral("Unknown method: ") + method));
    }
    done(std::move(response));
}

void McpMessageHandler::runTool(const QJsonObject &toolRequest, McpToolDone done) const
{
    // A handler built without a way to reach the tools must still answer.
    if (!invoker) {
        done(QJsonObject{{"success", false}, {"error", "No tool invoker available"}});
        return;
    }
    invoker(toolRequest, std::move(done));
}

McpMessage McpMessage::parse(const QByteArray &text)
{
    McpMessage message;
    message.text = text;
    message.document = QJsonDocument::fromJson(text, &message.parseError);
    return message;
}

void McpMessageHandler::handleMessage(const QByteArray &message, McpReplyDone done) const
{
    handleMessage(McpMessage::parse(message), std::move(done));
}

void McpMessageHandler::handleMessage(const McpMessage &parsedMessage, McpReplyDone done) const
{
    const QByteArray &message = parsedMessage.text;
    const QJsonParseError &parseError = parsedMessage.parseError;
    const QJsonDocument &document = parsedMessage.document;
    const bool parsed = parseError.error == QJsonParseError::NoError && !document.isNull();
    const bool rejectedOutright = transportProfile.acceptsBatches ? !parsed && !isJsonScalarText(message)
                                                                  : !(parsed && document.isObject());

    if (rejectedOutright) {
        done(invalidJsonReply(parseError.errorString()));
        return;
    }

    if (document.isObject()) {
        handleRequest(document.object(),
                      [done = std::move(done)](McpResponse response) { done(McpReply::of(response)); });
        return;
    }

    if (!document.isArray()) {
        done(replyWith(errorResponse(invalidRequestCode, "Invalid JSON-RPC payload (must be object or array)",
                                     QJsonValue())));
        return;
    }
    handleBatch(document.array(), std::move(done));
}

void McpMessageHandler::handleBatch(const QJsonArray &batch, McpReplyDone done) const
{
    // Each element may produce a response, so a batch over the bound runs
    // nothing.
    const qint64 maxBatch = ResourceLimits::effective(ResourceLimits::maxBatchElements);
    if (batch.size() > maxBatch) {
        done(replyWith(errorResponse(
            invalidRequestCode,
            QStringLiteral("Batch too large: at most %1 requests per batch").arg(maxBatch), QJsonValue())));
        return;
    }

    // The elements start in order and may complete in any order; the answer
    // is put together once the last is done, the loop below counting as one
    // until it has started them all.
    struct Collected
    {
        QVector<McpResponse> responses;
        int pending = 1;
        bool abandoned = false;
        McpReplyDone done;
    };
    auto collected = std::make_shared<Collected>();
    collected->responses.resize(batch.size());
    collected->done = std::move(done);
    const auto settle = [](const std::shared_ptr<Collected> &state) {
        if (--state->pending > 0)
            return;
        // A non-object element abandons the rest, and its error replaces
        // whatever the earlier elements produced (they have run).
        if (state->abandoned) {
            state->done(replyWith(errorResponse(
                invalidRequestCode, "Invalid JSON-RPC batch entry (must be object)", QJsonValue())));
            return;
        }
        QJsonArray objects;
        QByteArray json = "[";
        MemoryReservation memory;
        for (McpResponse &response : state->responses) {
            memory.absorb(response.memory);
            if (!response.hasResponse)
                continue;
            if (!objects.isEmpty())
                json += ',';
            objects.append(response.object);
            json += response.toJson();
        }
        json += ']';
        if (objects.isEmpty()) {
            state->done(McpReply());
            return;
        }
        state->done({true, QJsonDocument(objects), json, memory});
    };

    for (qsizetype i = 0; i < batch.size(); ++i) {
        if (!batch.at(i).isObject()) {
            collected->abandoned = true;
            break;
        }
        ++collected->pending;
        handleRequest(batch.at(i).toObject(), [collected, i, settle](McpResponse response) {
            collected->responses[i] = std::move(response);
            settle(collected);
        });
    }
    settle(collected);
}

McpReply McpMessageHandler::invalidJsonReply(const QString &reason) const
{
    qWarning() << transportProfile.invalidJsonLogPrefix.toUtf8().constData() << reason;
    return replyWith(errorResponse(parseErrorCode, "Invalid JSON request", QJsonValue()));
}

QByteArray McpResponse::toJson() const
{
    if (resultJson.isEmpty())
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Written by hand around the written result, in the library's own key
    // order ("id", "jsonrpc", "result"): the bytes the JSON writer would
    // produce.
    QByteArray json;
    qsizetype size = resultJson.size() + 64;
    for (const QByteArray &piece : resultJsonTail)
        size += piece.size();
    json.reserve(size);
    json += '{';
    const auto id = object.constFind(QLatin1String("id"));
    if (id != object.constEnd())
        json += "\"id\":" + compactJson(id.value()) + ',';
    json += "\"jsonrpc\":\"2.0\",\"result\":";
    json += resultJson;
    for (const QByteArray &piece : resultJsonTail)
        json += piece;
    json += '}';
    return json;
}

McpReply McpReply::of(const McpResponse &response)
{
    if (!response.hasResponse)
        return {};
    return {true, QJsonDocument(response.object), response.toJson(), response.memory};
}

QJsonObject McpMessageHandler::errorResponse(int code, const QString &message, const QJsonValue &id)
{
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", errorObject(code, message)}};
}

QJsonObject McpMessageHandler::initializeResult(const QString &protocolVersion, bool withViews)
{
    return {{"protocolVersion", protocolVersion},
            {"capabilities",
             withViews ? McpViewResources::capabilities() : QJsonObject{{"tools", QJsonObject()}}},
            {"serverInfo", QJsonObject{{"name", "Quorvane MCP Server"}, {"version", "1.0.0"}}}};
}

QJsonObject McpMessageHandler::toolCallResult(const McpToolOutcome &outcome, QByteArray *written,
                                              const QByteArray &opening)
{
    // The tool result's compact JSON is the text of the one content item; a
    // tool may have written it already.
    // The same object as compact JSON, in the writer's key order, is written
    // around the escaped text in place, so that a large result (a whole
    // configuration) is not held once more for it.
    // A stateless-era answer opens the result with its own members first.
    static const QByteArray start = R"("content":[{"text":")";
    QByteArray text;
    QByteArray escaped;
    if (written) {
        escaped = opening.isEmpty() ? QByteArray("{") : opening;
        escaped += start;
    }
    if (outcome.written.isEmpty()) {
        text = QJsonDocument(outcome.result).toJson(QJsonDocument::Compact);
        if (written)
            appendEscaped(escaped, text);
    } else {
        for (const QByteArray &piece : outcome.written) {
            text += piece;
            if (written)
                appendEscapedPiece(escaped, piece);
        }
    }

    QJsonObject result{
        {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", QString::fromUtf8(text)}}}}};
    text = QByteArray();
    const QJsonValue success = outcome.result.value(QLatin1String("success"));
    const bool isError = success.isBool() && !success.toBool();
    if (isError)
        result.insert(QLatin1String("isError"), true);

    if (written) {
        escaped += R"(","type":"text"}])";
        if (isError)
            escaped += R"(,"isError":true)";
        escaped += '}';
        *written = std::move(escaped);
    }
    return result;
}
