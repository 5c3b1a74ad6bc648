#pragma once

#include "protocol/McpClientContext.h"
#include "protocol/McpEra.h"
#include "protocol/McpJsonRpc.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

class McpMessageHandler;

// One request as the handler of its method sees it: read, checked and
// classified, with the ways to answer it.
struct McpRequest
{
    McpEra::Era era = McpEra::Era::Legacy;
    // False for a notification whose response the transport does not write;
    // its method runs all the same.
    bool answered = true;
    QJsonValue id; // undefined when the request has none
    QString method;
    QJsonObject params;
    // What the client has declared: in the handshake era what the stream's
    // initialize declared, in the stateless era this request's _meta.
    McpClientContext client;
    // Whether the shipped views are offered to it: always in the stateless
    // era, on a stdio stream whose initialize declared them in the handshake
    // era (McpSession).
    bool viewsOffered = false;
    bool log = false; // whether the transport writes the per-request log lines

    // Its response with this result (compact JSON), this error, or written
    // whole by the handler (McpJsonRpc::resultOpening(id) onwards). Nothing
    // when it is not answered.
    McpReply result(const QByteArray &resultJson) const;
    McpReply error(int code, const QString &message, const QJsonObject &data = QJsonObject()) const;
    McpReply response(QByteArray json) const;
};

// Serves one method: answers `request` through `done` once, before returning
// or later (then from the thread that completes it, such as a tool call's).
// `session` and `layer` may be used only until it returns.
using McpMethodHandler = void (*)(const McpRequest &request, McpSession &session,
                                  const McpMessageHandler &layer, McpReplyDone done);

// What a method needs before its handler runs: of the request's params, or
// of what is offered to it.
enum class McpNeed {
    Nothing,
    ToolName,    // params.name names a tool (in the stateless era, one that exists)
    Views,       // the views are offered to it; else the method is unknown
    ViewAddress, // the views, and params.uri names one (the stateless era refuses any
                 // other address up front; the handshake era answers it in its handler)
};

// One method: its name, the eras that serve it, what it needs and who
// serves it. A method absent from an era is unknown there.
struct McpMethodRow
{
    const char *method;
    McpEra::Eras eras;
    McpNeed needs;
    McpMethodHandler handler;
};

// Every method served, in either era.
const QList<McpMethodRow> &mcpMethods();

// The row that serves the request's method in its era, or null when it is
// unknown there (or needs the views, and they are not offered to it).
const McpMethodRow *findMcpMethod(const McpRequest &request);

// What a request's params leave unmet of `needs`: a refusal (none when
// served), and in the handshake era the warning the transport logs for it.
struct McpUnmetNeed
{
    McpEra::Refusal refusal;
    const char *legacyWarning = nullptr;
};
McpUnmetNeed unmetNeed(McpNeed needs, const McpRequest &request);

// The tool request ({"tool", "arguments"}) of a tools/call's params: the
// name, and the arguments when they are an object (else an empty one).
QJsonObject mcpToolRequest(const QJsonObject &params);

// The tools/list result of an era, as compact JSON, built once; with each
// tool's view where it has one when `withViews` (the stateless era always
// links them).
const QByteArray &mcpToolsListJson(McpEra::Era era, bool withViews);
