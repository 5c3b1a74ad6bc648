#pragma once

#include "budget/MemoryBudget.h"
#include "protocol/McpEra.h"
#include "tools/McpToolOutcome.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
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

// The answer to one request object: nothing (a notification), or one
// response object. A result that was written ahead as compact JSON (the
// catalogue, a tool result) travels with it, so it is not written again.
struct McpResponse
{
    bool hasResponse = false;
    QJsonObject object;
    QByteArray resultJson; // the "result" member as compact JSON; empty: not written yet
    // The rest of the "result" member's JSON, when its end is pieces written
    // before (a tool's result, spliced as it came): they are copied once,
    // into the whole response.
    QByteArrayList resultJsonTail;
    MemoryReservation memory; // what its tool call received, held until it is written

    // The object as compact JSON, byte for byte what
    // QJsonDocument::toJson(QJsonDocument::Compact) writes.
    QByteArray toJson() const;
};

// What a transport writes back for one message: nothing, or one JSON document
// (an object, or on HTTP the array of a batch), with its compact JSON.
struct McpReply
{
    bool hasResponse = false;
    QJsonDocument document;
    QByteArray json;
    // What the answers it carries hold in the memory budget: the transport
    // keeps it until the reply has been written.
    MemoryReservation memory;

    // The document as compact JSON, byte for byte what
    // QJsonDocument::toJson(QJsonDocument::Compact) writes.
    QByteArray toJson() const { return json; }

    static McpReply of(const McpResponse &response);
};

using McpResponseDone = std::function<void(McpResponse response)>;
using McpReplyDone = std::function<void(McpReply reply)>;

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
    void handleRequest(const QJsonObject &request, McpResponseDone done) const;

    // One whole message: a stdio line or an HTTP body. The elements of a batch
    // start in order and may run at the same time; their answers are put
    // together in order once all are done.
    void handleMessage(const QByteArray &message, McpReplyDone done) const;
    void handleMessage(const McpMessage &message, McpReplyDone done) const;

    // The answer to a message that cannot be read as JSON, with the
    // transport's warning naming `reason`.
    McpReply invalidJsonReply(const QString &reason) const;

    const McpTransportProfile &profile() const { return transportProfile; }

    static QJsonObject errorResponse(int code, const QString &message, const QJsonValue &id);
    // With `withViews`, the capabilities also offer the shipped views.
    static QJsonObject initializeResult(const QString &protocolVersion, bool withViews = false);
    // The tools/call result for a tool's outcome; `written`, when given, gets
    // it as compact JSON, with `opening` in place of its "{" when that is
    // given (members that sort before "content").
    static QJsonObject toolCallResult(const McpToolOutcome &outcome, QByteArray *written = nullptr,
                                      const QByteArray &opening = QByteArray());

private:
    void runTool(const QJsonObject &toolRequest, McpToolDone done) const;
    void handleBatch(const QJsonArray &batch, McpReplyDone done) const;

    // A request of the modern, stateless era (McpEra): its own checks, its
    // own methods and the modern envelope around every result.
    void handleModernRequest(const QJsonObject &request, const McpEra::ModernRequest &read,
                             McpResponseDone done) const;

    McpTransportProfile transportProfile;
    McpToolInvoker invoker;
    // Whether the last initialize on this stream declared the views
    // extension (null where views are not negotiated). Copies of the handler
    // serve the same stream and share it.
    std::shared_ptr<std::atomic<bool>> viewsOffered;
};
