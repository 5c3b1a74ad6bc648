#include "protocol/McpMessageHandler.h"

#include "budget/ResourceLimits.h"
#include "protocol/McpMethods.h"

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

// The refusals that come before a method is served, and what the handshake
// era logs for each; the stateless era logs one line for all.
enum class Stage { Envelope, Method, Need };

void logRefusal(const McpRequest &request, Stage stage, const McpEra::Refusal &refusal,
                const QString &jsonrpc, const char *legacyWarning)
{
    if (!request.log)
        return;
    if (request.era == McpEra::Era::Modern) {
        qWarning() << "[MCP] Refused request. method =" << request.method << "error =" << refusal.message;
        return;
    }
    switch (stage) {
    case Stage::Envelope:
        qWarning() << "[MCP] Invalid JSON-RPC request. jsonrpc =" << jsonrpc << "method =" << request.method;
        break;
    case Stage::Method:
        qWarning() << "[MCP] Unknown method:" << request.method;
        break;
    case Stage::Need:
        if (legacyWarning)
            qWarning() << legacyWarning;
        break;
    }
}

} // namespace

McpTransportProfile McpTransportProfile::stdio()
{
    return {McpEra::defaultRevision(McpEra::Transport::Stdio),
            NotificationRule::UnknownMethodsOnly,
            true,
            false,
            QStringLiteral("[MCP] Invalid JSON request:"),
            true};
}

McpTransportProfile McpTransportProfile::http()
{
    return {McpEra::defaultRevision(McpEra::Transport::Http),
            NotificationRule::EveryRequest,
            false,
            true,
            QStringLiteral("[MCP HTTP] Invalid JSON payload:"),
            false};
}

McpMessageHandler::McpMessageHandler(McpTransportProfile profile, McpToolInvoker invoker)
    : transportProfile(std::move(profile)), invoker(std::move(invoker))
{}

void McpMessageHandler::handleRequest(const QJsonObject &object, McpReplyDone done) const
{
    McpSession session;
    handleRequest(object, session, std::move(done));
}

void McpMessageHandler::handleRequest(const QJsonObject &object, McpSession &session, McpReplyDone done) const
{
    McpRequest request;
    request.log = transportProfile.logRequests;
    QString jsonrpc;
    McpEra::Refusal refused;

    // A request that names a stateless revision in _meta follows that era's
    // rules; every other one is answered as the handshake era answers it.
    McpEra::ModernRequest modern;
    if (McpEra::readModernRequest(object, modern)) {
        // Notifications are neither answered nor run.
        if (McpEra::isNotification(modern)) {
            done(McpReply());
            return;
        }
        request.era = McpEra::Era::Modern;
        request.id = modern.id;
        request.method = modern.method;
        request.params = modern.params;
        request.client = {true, modern.version.toString(), modern.clientCapabilities.toObject(),
                          modern.clientInfo.toObject()};
        // The stateless era offers the views to every client.
        request.viewsOffered = true;
        refused = McpEra::refusal(object, modern);
    } else {
        const QJsonValue jsonrpcValue = object.value(QLatin1String("jsonrpc"));
        jsonrpc = jsonrpcValue.toString();
        request.id = object.value(QLatin1String("id"));
        request.method = object.value(QLatin1String("method")).toString();
        request.params = object.value(QLatin1String("params")).toObject();
        request.client = session.handshake;
        request.viewsOffered = session.viewsOffered;
        // HTTP answers no notification at all; stdio only leaves an unknown
        // method unanswered (below).
        const bool notification = request.id.isUndefined() || request.id.isNull();
        request.answered = !(notification && transportProfile.notificationRule ==
                                                 McpTransportProfile::NotificationRule::EveryRequest);
        refused = McpEra::envelopeRefusal(jsonrpcValue, request.method);
    }
    if (refused.refused()) {
        logRefusal(request, Stage::Envelope, refused, jsonrpc, nullptr);
        done(request.error(refused.code, refused.message, refused.data));
        return;
    }

    const McpMethodRow *row = findMcpMethod(request);
    if (!row) {
        // An unknown method without "id" is a notification nobody answers,
        // not even with an error.
        const bool notification = request.id.isUndefined() || request.id.isNull();
        if (notification && request.era == McpEra::Era::Legacy) {
            done(McpReply());
            return;
        }
        const McpEra::Refusal unknown{
            McpJsonRpc::MethodNotFound, QStringLiteral("Unknown method: ") + request.method, {}};
        logRefusal(request, Stage::Method, unknown, jsonrpc, nullptr);
        done(request.error(unknown.code, unknown.message));
        return;
    }

    const McpUnmetNeed unmet = unmetNeed(row->needs, request);
    if (unmet.refusal.refused()) {
        logRefusal(request, Stage::Need, unmet.refusal, jsonrpc, unmet.legacyWarning);
        done(request.error(unmet.refusal.code, unmet.refusal.message, unmet.refusal.data));
        return;
    }
    row->handler(request, session, *this, std::move(done));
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

void McpMessageHandler::handleMessage(const McpMessage &message, McpReplyDone done) const
{
    McpSession session;
    handleMessage(message, session, std::move(done));
}

void McpMessageHandler::handleMessage(const McpMessage &message, McpSession &session, McpReplyDone done) const
{
    const QJsonParseError &parseError = message.parseError;
    const QJsonDocument &document = message.document;
    const bool parsed = parseError.error == QJsonParseError::NoError && !document.isNull();
    const bool rejectedOutright = transportProfile.acceptsBatches ? !parsed && !isJsonScalarText(message.text)
                                                                  : !(parsed && document.isObject());

    if (rejectedOutright) {
        done(invalidJsonReply(parseError.errorString()));
        return;
    }
    if (document.isObject()) {
        handleRequest(document.object(), session, std::move(done));
        return;
    }
    if (!document.isArray()) {
        done(McpJsonRpc::errorReply(QJsonValue(), McpJsonRpc::InvalidRequest,
                                    QStringLiteral("Invalid JSON-RPC payload (must be object or array)")));
        return;
    }
    handleBatch(document.array(), session, std::move(done));
}

void McpMessageHandler::handleBatch(const QJsonArray &batch, McpSession &session, McpReplyDone done) const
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
        handleRequest(batch.at(i).toObject(), session, [collected, i, settle](McpReply reply) {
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
