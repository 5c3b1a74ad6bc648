#pragma once

#include "protocol/McpEra.h"
#include "protocol/McpJsonRpc.h"
#include "tools/McpToolOutcome.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// Runs one tool request ({"tool", "arguments"}) where the tool layer lives and
// completes it with the tool's outcome. Each transport supplies its own way of
// getting there; `done` is called once, possibly before the invoker returns.
using McpToolInvoker = std::function<void(const QJsonObject &toolRequest, McpToolDone done)>;

// Everything in which the two transports differ, as data.
struct McpTransportProfile
{
    enum class NotificationRule {
        UnknownMethodsOnly, // stdio: only an unknown method without "id" goes unanswered
        EveryRequest,       // HTTP: any request without "id" (or with null) goes unanswered
    };

    QString defaultProtocolVersion;
    NotificationRule notificationRule = NotificationRule::UnknownMethodsOnly;
    bool logRequests = false; // the per-request log lines (stdio only)
    // HTTP: an array is a batch and any other non-object value an invalid
    // payload; stdio: anything but an object counts as invalid JSON.
    bool acceptsBatches = false;
    QString invalidJsonLogPrefix; // warning written when the text does not parse
    // stdio: one client per stream, so an initialize that declares the views
    // extension offers the views to the requests that follow it on the
    // stream. HTTP: a handshake-era request stands alone and carries no
    // declaration, so it never gets views.
    bool negotiatesViews = false;

    static McpTransportProfile stdio();
    static McpTransportProfile http();
};

// One whole message (a stdio line or an HTTP body) and what the JSON parser
// made of it, so that a transport can look at it before it is handled.
struct McpMessage
{
    QByteArray text;
    QJsonDocument document;
    QJsonParseError parseError{};

    static McpMessage parse(const QByteArray &text);
};

// The JSON-RPC / MCP message layer shared by both transports. Nothing in it
// waits: a request that runs a tool is answered when the tool completes, and
// `done` is then called from there (at once for everything else). The
// callbacks keep nothing of the handler, so it need not outlive them.
class McpMessageHandler
{
public:
    McpMessageHandler(McpTransportProfile profile, McpToolInvoker invoker);

    // One request object.
    void handleRequest(const QJsonObject &request, McpReplyDone done) const;

    // One whole message: a stdio line or an HTTP body. The elements of a batch
    // start in order and may run at the same time; their answers are put
    // together in order once all are done.
    void handleMessage(const QByteArray &message, McpReplyDone done) const;
    void handleMessage(const McpMessage &message, McpReplyDone done) const;

    // The answer to a message that cannot be read as JSON, with the
    // transport's warning naming `reason`.
    McpReply invalidJsonReply(const QString &reason) const;

    const McpTransportProfile &profile() const { return transportProfile; }

private:
    void runTool(const QJsonObject &toolRequest, McpToolDone done) const;
    void handleBatch(const QJsonArray &batch, McpReplyDone done) const;

    // A request of the modern, stateless era (McpEra): its own checks, its
    // own methods and the modern envelope around every result.
    void handleModernRequest(const QJsonObject &request, const McpEra::ModernRequest &read,
                             McpReplyDone done) const;

    McpTransportProfile transportProfile;
    McpToolInvoker invoker;
    // Whether the last initialize on this stream declared the views
    // extension (null where views are not negotiated). Copies of the handler
    // serve the same stream and share it.
    std::shared_ptr<std::atomic<bool>> viewsOffered;
};
