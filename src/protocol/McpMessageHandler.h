#pragma once

#include "protocol/McpClientContext.h"
#include "protocol/McpEra.h"
#include "protocol/McpJsonRpc.h"
#include "tools/McpToolDone.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include <functional>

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

    // What initialize answers when the client names no revision (the
    // revision table says which, McpEra).
    QString defaultProtocolVersion;
    NotificationRule notificationRule = NotificationRule::UnknownMethodsOnly;
    bool logRequests = false; // the per-request log lines (stdio only)
    // HTTP: an array is a batch and any other non-object value an invalid
    // payload; stdio: anything but an object counts as invalid JSON.
    bool acceptsBatches = false;
    QString invalidJsonLogPrefix; // warning written when the text does not parse
    // stdio: one client per stream, so an initialize that declares the views
    // extension offers the views to the requests that follow it on the
    // stream (McpSession). HTTP: a handshake-era request stands alone and
    // carries no declaration, so it never gets views.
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

// The JSON-RPC / MCP message layer shared by both transports. Each request is
// served by the row of its method in the table of methods (McpMethods), in
// the era it names (McpEra). Nothing in it waits: a request that runs a tool
// is answered when the tool completes, and `done` is then called from there
// (at once for everything else). The callbacks keep nothing of the handler or
// the session, so neither need outlive them.
class McpMessageHandler
{
public:
    McpMessageHandler(McpTransportProfile profile, McpToolInvoker invoker);

    // One request object, of a stream whose client `session` remembers.
    void handleRequest(const QJsonObject &request, McpSession &session, McpReplyDone done) const;
    // The same, on a stream of its own.
    void handleRequest(const QJsonObject &request, McpReplyDone done) const;

    // One whole message: a stdio line or an HTTP body. The elements of a batch
    // start in order and may run at the same time; their answers are put
    // together in order once all are done.
    void handleMessage(const McpMessage &message, McpSession &session, McpReplyDone done) const;
    // The same, on a stream of its own.
    void handleMessage(const McpMessage &message, McpReplyDone done) const;
    void handleMessage(const QByteArray &message, McpReplyDone done) const;

    // The answer to a message that cannot be read as JSON, with the
    // transport's warning naming `reason`.
    McpReply invalidJsonReply(const QString &reason) const;

    const McpTransportProfile &profile() const { return transportProfile; }

    // Hands a tool request to the tool layer, through the transport's invoker.
    void runTool(const QJsonObject &toolRequest, McpToolDone done) const;

private:
    void handleBatch(const QJsonArray &batch, McpSession &session, McpReplyDone done) const;

    McpTransportProfile transportProfile;
    McpToolInvoker invoker;
};
