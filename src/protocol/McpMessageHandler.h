#pragma once

#include "McpEra.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QString>

#include <functional>

// Runs one tool request ({"tool", "arguments"}) on the main thread and returns
// its tool result. Each transport supplies its own way of getting there.
using McpToolInvoker = std::function<QJsonObject(const QJsonObject &toolRequest)>;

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

    static McpTransportProfile stdio();
    static McpTransportProfile http();
};

// What a transport writes back for one message: nothing, or one JSON document
// (an object, or on HTTP the array of a batch).
struct McpReply
{
    bool hasResponse = false;
    QJsonDocument document;

    // The document as compact JSON, byte for byte what
    // QJsonDocument::toJson(QJsonDocument::Compact) writes.
    QByteArray toJson() const;
};

// One whole message (a stdio line or an HTTP body) and what the JSON parser
// made of it, so that a transport can look at it before it is handled.
struct McpMessage
{
    QByteArray text;
    QJsonDocument document;
    QJsonParseError parseError{};

    static McpMessage parse(const QByteArray &text);

    // Whether handling it may run a tool (a tools/call request, alone or in a
    // batch); requests that run none can be answered at once.
    bool mayRunTool() const;
};

// The JSON-RPC / MCP message layer shared by both transports.
class McpMessageHandler
{
public:
    McpMessageHandler(McpTransportProfile profile, McpToolInvoker invoker);

    // One request object; returns true when `response` is to be written.
    bool handleRequest(const QJsonObject &request, QJsonObject &response) const;

    // One whole message: a stdio line or an HTTP body.
    McpReply handleMessage(const QByteArray &message) const;
    McpReply handleMessage(const McpMessage &message) const;

    // The answer to a message that cannot be read as JSON, with the
    // transport's warning naming `reason`.
    McpReply invalidJsonReply(const QString &reason) const;

    const McpTransportProfile &profile() const { return transportProfile; }

    static QJsonObject errorResponse(int code, const QString &message, const QJsonValue &id);
    static QJsonObject initializeResult(const QString &protocolVersion);
    static QJsonObject toolCallResult(const QJsonObject &toolResult);

private:
    QJsonObject runTool(const QJsonObject &toolRequest) const;

    // A request of the modern, stateless era (McpEra): its own checks, its
    // own methods and the modern envelope around every result.
    bool handleModernRequest(const QJsonObject &request, const McpEra::ModernRequest &read,
                             QJsonObject &response) const;

    // The compact JSON kept for `result` when it was built, or empty; and
    // keeping one, for the response that carries `result` to splice in.
    static QByteArray writtenJson(const QJsonObject &result);
    // The compact JSON of the tool result that a kept tools/call result's
    // text holds, or empty.
    static QByteArray writtenToolResultJson(const QJsonObject &result);
    static void keepWrittenJson(const QJsonObject &result, const QByteArray &json);

    McpTransportProfile transportProfile;
    McpToolInvoker invoker;
};
