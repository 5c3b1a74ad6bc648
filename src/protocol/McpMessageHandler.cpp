#include "protocol/McpMessageHandler.h"

#include "budget/ResourceLimits.h"
#include "protocol/McpEra.h"
#include "protocol/McpToolCallResult.h"
#include "protocol/McpViewResources.h"
#include "tools/McpServer.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonParseError>
#include <QVector>

#include <memory>
#include <utility>

namespace {

// The document parser only takes an object or an array at the top, so a
// lone number, string, boolean or null is recognised by parsing it as the
// single element of an array.
bool isJsonScalarText(const QByteArray &text)
{
    QJsonParseError parseError{};
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + text + ']', &parseError);
    return parseError.error == QJsonParseError::NoError && wrapped.array().size() == 1;
}

// The tools/list result is the whole catalogue, some 20 KB that never change:
// writing it anew for every request cost more than everything else in that
// request together.
const QByteArray &catalogueJson()
{
    static const QByteArray json = McpJsonRpc::compact(McpServer::toolDefinitions());
    return json;
}

// The catalogue for a client that draws views: each tool that has one names
// it in its record.
const QByteArray &catalogueWithViewsJson()
{
    static const QByteArray json = McpJsonRpc::compact(
        QJsonObject{{"tools", McpViewResources::withViewLinks(
                                  McpServer::toolDefinitions().value(QLatin1String("tools")).toArray())}});
    return json;
}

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

void McpMessageHandler::handleRequest(const QJsonObject &request, McpReplyDone done) const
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
    const QJsonValue id = request.value(QLatin1String("id")); // undefined when absent
    const QString method = request.value(QLatin1String("method")).toString();
    const QJsonObject params = request.value(QLatin1String("params")).toObject();
    const bool isNotification = id.isUndefined() || id.isNull();
    const bool everyNotificationSilent =
        transportProfile.notificationRule == McpTransportProfile::NotificationRule::EveryRequest;
    const bool answered = !(everyNotificationSilent && isNotification);
    const auto reply = [answered](McpReply whole) { return answered ? whole : McpReply(); };

    if (jsonrpc != QLatin1String("2.0") || method.isEmpty()) {
        if (log)
            qWarning() << "[MCP] Invalid JSON-RPC request. jsonrpc =" << jsonrpc << "method =" << method;
        done(reply(McpJsonRpc::errorReply(id, McpJsonRpc::InvalidRequest,
                                          QStringLiteral("Invalid JSON-RPC request"))));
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
        const QJsonObject result{{"protocolVersion", version},
                                 {"capabilities", drawsViews ? McpViewResources::capabilities()
                                                             : QJsonObject{{"tools", QJsonObject()}}},
                                 {"serverInfo", McpEra::serverInfo()}};
        done(reply(McpJsonRpc::resultReply(id, McpJsonRpc::compact(result))));
    } else if (method == QLatin1String("tools/list")) {
        if (log)
            qDebug() << "[MCP] Handled tools/list.";
        done(reply(McpJsonRpc::resultReply(id, viewsOn ? catalogueWithViewsJson() : catalogueJson())));
    } else if (viewMethod) {
        // Before the stateless revision, an address that names no resource
        // has MCP's own error code.
        const McpEra::Refusal refused =
            viewMethod->method == McpViewResources::Method::Read
                ? McpViewResources::readRefusal(params, McpJsonRpc::ResourceNotFound)
                : McpEra::Refusal();
        if (log)
            qDebug() << "[MCP] Handled resources method:" << method;
        if (refused.refused())
            done(reply(McpJsonRpc::errorReply(id, refused.code, refused.message, refused.data)));
        else
            done(reply(McpJsonRpc::resultReply(
                id, McpJsonRpc::compact(McpViewResources::result(viewMethod->method, params)))));
    } else if (method == QLatin1String("tools/call")) {
        const QString name = params.value(QLatin1String("name")).toString();
        if (name.isEmpty()) {
            if (log)
                qWarning() << "[MCP] tools/call without 'name' field.";
            done(reply(McpJsonRpc::errorReply(id, McpJsonRpc::InvalidParams,
                                              QStringLiteral("Missing 'name' in tools/call params"))));
            return;
        }
        if (log)
            qDebug() << "[MCP] tools/call for tool:" << name;
        const QJsonObject toolRequest{{"tool", name},
                                      {"arguments", params.value(QLatin1String("arguments")).toObject()}};
        // Answered when the tool completes, with the result it wrote.
        runTool(toolRequest, [id, answered, done = std::move(done)](McpToolOutcome outcome) {
            McpReply response;
            response.hasResponse = answered;
            if (answered)
                response.json = toolCallResponse(id, McpEra::Era::Legacy, outcome);
            response.memory = std::move(outcome.memory);
            done(std::move(response));
        });
    } else {
        // Only an unknown method may be a silent notification on stdio; HTTP
        // silences every notification through `answered`.
        if (isNotification && !everyNotificationSilent) {
            done(McpReply());
            return;
        }
        if (log)
            qWarning() << "[MCP] Unknown method:" << method;
        done(reply(McpJsonRpc::errorReply(id, McpJsonRpc::MethodNotFound,
                                          QStringLiteral("Unknown method: ") + method)));
    }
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
        handleRequest(document.object(), std::move(done));
        return;
    }

    if (!document.isArray()) {
        done(McpJsonRpc::errorReply(QJsonValue(), McpJsonRpc::InvalidRequest,
                                    QStringLiteral("Invalid JSON-RPC payload (must be object or array)")));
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
        done(McpJsonRpc::errorReply(
            QJsonValue(), McpJsonRpc::InvalidRequest,
            QStringLiteral("Batch too large: at most %1 requests per batch").arg(maxBatch)));
        return;
    }

    // The elements start in order and may complete in any order; the answer
    // is put together once the last is done, the loop below counting as one
    // until it has started them all.
    struct Collected
    {
        QVector<McpReply> replies;
        int pending = 1;
        bool abandoned = false;
        McpReplyDone done;
    };
    auto collected = std::make_shared<Collected>();
    collected->replies.resize(batch.size());
    collected->done = std::move(done);
    const auto settle = [](const std::shared_ptr<Collected> &state) {
        if (--state->pending > 0)
            return;
        // A non-object element abandons the rest, and its error replaces
        // whatever the earlier elements produced (they have run).
        if (state->abandoned) {
            state->done(
                McpJsonRpc::errorReply(QJsonValue(), McpJsonRpc::InvalidRequest,
                                       QStringLiteral("Invalid JSON-RPC batch entry (must be object)")));
            return;
        }
        McpReply whole;
        qsizetype size = 2;
        for (const McpReply &reply : std::as_const(state->replies))
            size += reply.hasResponse ? reply.json.size() + 1 : 0;
        whole.json.reserve(size + 1);
        whole.json += '[';
        for (McpReply &reply : state->replies) {
            whole.memory.absorb(reply.memory);
            if (!reply.hasResponse)
                continue;
            if (whole.hasResponse)
                whole.json += ',';
            whole.hasResponse = true;
            whole.json += reply.json;
            reply.json = QByteArray();
        }
        whole.json += ']';
        if (!whole.hasResponse)
            whole.json = QByteArray();
        state->done(std::move(whole));
    };

    for (qsizetype i = 0; i < batch.size(); ++i) {
        if (!batch.at(i).isObject()) {
            collected->abandoned = true;
            break;
        }
        ++collected->pending;
        handleRequest(batch.at(i).toObject(), [collected, i, settle](McpReply reply) {
            collected->replies[i] = std::move(reply);
            settle(collected);
        });
    }
    settle(collected);
}

McpReply McpMessageHandler::invalidJsonReply(const QString &reason) const
{
    qWarning() << transportProfile.invalidJsonLogPrefix.toUtf8().constData() << reason;
    return McpJsonRpc::errorReply(QJsonValue(), McpJsonRpc::ParseError,
                                  QStringLiteral("Invalid JSON request"));
}
