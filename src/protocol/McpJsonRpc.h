#pragma once

#include "budget/MemoryBudget.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>

// JSON-RPC 2.0 as this server writes it: the error codes it answers with, and
// its answers as the bytes that go on the wire.
namespace McpJsonRpc {

// Every error code the server answers with, the stateless revision's own
// among them.
enum Code : int {
    ParseError = -32700,
    InvalidRequest = -32600,
    MethodNotFound = -32601,
    InvalidParams = -32602,
    // An address that names no resource, before the stateless revision.
    ResourceNotFound = -32002,
    HeaderMismatch = -32020,
    MissingClientCapability = -32021,
    UnsupportedProtocolVersion = -32022,
};

} // namespace McpJsonRpc

// What goes back for one request, or for a whole message: nothing, or the
// compact JSON of one response (on HTTP, of a batch's array of responses),
// byte for byte what QJsonDocument::toJson(QJsonDocument::Compact) would
// write, with what the transport needs to know beside the bytes.
struct McpReply
{
    bool hasResponse = false;
    QByteArray json;
    // The error's code when the reply is one error response; 0 otherwise.
    int errorCode = 0;
    // The HTTP status that carries it: 200, except for the errors of a
    // request of the stateless era.
    int httpStatus = 200;
    // What the answers it carries hold in the memory budget: the transport
    // keeps it until the reply has been written.
    MemoryReservation memory;
};

using McpReplyDone = std::function<void(McpReply reply)>;

namespace McpJsonRpc {

// A value as compact JSON, as the writer writes it inside a document.
QByteArray compact(const QJsonValue &value);
QByteArray compact(const QJsonObject &object);

// A response up to its result: "{", the "id" (left out when `id` is
// undefined), the "jsonrpc" member and the "result" key. The result's JSON
// and a closing "}" follow. `room` is kept for them, and for a line feed.
QByteArray resultOpening(const QJsonValue &id, qsizetype room = 0);

// The whole response carrying `resultJson`.
McpReply resultReply(const QJsonValue &id, const QByteArray &resultJson);

// The error response (code, message and, when not empty, data), with the
// "id" left out when `id` is undefined.
McpReply errorReply(const QJsonValue &id, int code, const QString &message,
                    const QJsonObject &data = QJsonObject());

} // namespace McpJsonRpc
