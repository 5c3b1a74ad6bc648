#include "protocol/McpJsonRpc.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <utility>

namespace McpJsonRpc {

QByteArray compact(const QJsonValue &value)
{
    if (value.isObject())
        return compact(value.toObject());
    // The writer takes only documents; the value goes out as the single
    // element of an array, without the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The members of a response are written in the writer's order, its keys
// sorted: "error" or "id" first, then "jsonrpc", then "result".
QByteArray resultOpening(const QJsonValue &id, qsizetype room)
{
    static const QByteArray rest = QByteArrayLiteral("\"jsonrpc\":\"2.0\",\"result\":");
    QByteArray json;
    if (id.isUndefined()) {
        json.reserve(1 + rest.size() + room + 2);
        json += '{';
    } else {
        const QByteArray idJson = compact(id);
        json.reserve(7 + idJson.size() + rest.size() + room + 2);
        json += "{\"id\":";
        json += idJson;
        json += ',';
    }
    json += rest;
    return json;
}

McpReply resultReply(const QJsonValue &id, const QByteArray &resultJson)
{
    McpReply reply;
    reply.hasResponse = true;
    reply.json = resultOpening(id, resultJson.size() + 1);
    reply.json += resultJson;
    reply.json += '}';
    return reply;
}

McpReply errorReply(const QJsonValue &id, int code, const QString &message, const QJsonObject &data)
{
    QJsonObject error{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    if (!data.isEmpty())
        error.insert(QLatin1String("data"), data);
    McpReply reply;
    reply.hasResponse = true;
    reply.errorCode = code;
    reply.json = "{\"error\":" + compact(error);
    if (!id.isUndefined())
        reply.json += ",\"id\":" + compact(id);
    reply.json += ",\"jsonrpc\":\"2.0\"}";
    return reply;
}

} // namespace McpJsonRpc
