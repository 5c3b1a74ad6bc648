#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// JSON-RPC messages as clients of the server write them (compact, one per
// line or body), and the parts of its answers that tests look at.
namespace McpMessages {

inline QByteArray compact(const QJsonObject &message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

inline QJsonObject requestObject(const QJsonValue &id, const QString &method,
                                 const QJsonObject &params = QJsonObject())
{
    QJsonObject request{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.isEmpty())
        request.insert("params", params);
    return request;
}

// A request; `params` is left out when empty.
inline QByteArray rpc(const QJsonValue &id, const QString &method, const QJsonObject &params = QJsonObject())
{
    return compact(requestObject(id, method, params));
}

inline QJsonObject toolCallObject(const QJsonValue &id, const QString &tool,
                                  const QJsonObject &arguments = QJsonObject())
{
    return requestObject(id, "tools/call", QJsonObject{{"name", tool}, {"arguments", arguments}});
}

inline QByteArray toolCall(const QJsonValue &id, const QString &tool,
                           const QJsonObject &arguments = QJsonObject())
{
    return compact(toolCallObject(id, tool, arguments));
}

// A request of the stateless era: its revision and capabilities in _meta.
inline QByteArray statelessRpc(const QJsonValue &id, const QString &method,
                               QJsonObject params = QJsonObject())
{
    params.insert("_meta", QJsonObject{{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                                       {"io.modelcontextprotocol/clientCapabilities", QJsonObject()}});
    return rpc(id, method, params);
}

inline QJsonObject parsed(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// The tool result a tools/call response carries as the text of its content.
inline QJsonObject toolResult(const QJsonObject &response)
{
    const QJsonArray content = response.value("result").toObject().value("content").toArray();
    return parsed(content.at(0).toObject().value("text").toString().toUtf8());
}

} // namespace McpMessages
