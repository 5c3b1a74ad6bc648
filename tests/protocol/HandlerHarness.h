#pragma once

#include "protocol/McpMessageHandler.h"

#include <QByteArrayList>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTest>

#include <utility>

// What a reply's bytes say, as the client reads them.
inline QJsonDocument documentOf(const McpReply &reply)
{
    return QJsonDocument::fromJson(reply.json);
}

// The bytes Qt's JSON writer makes of what `json` says: equal to `json` when
// it is compact JSON written as that writer writes it (keys in its order,
// its escapes and its numbers), as clients of the server have always had it.
inline QByteArray writersBytes(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact);
}

inline McpTransportProfile profileNamed(const QString &transport)
{
    return transport == QLatin1String("http") ? McpTransportProfile::http() : McpTransportProfile::stdio();
}

// A handler whose tools only record what reached them and answer `toolResult`
// at once (with `writtenPieces` as its text written ahead, when given), so
// every message is answered before the handler returns. Its messages are one
// stdio stream, or HTTP requests each on its own.
struct Harness
{
    explicit Harness(const QString &transport, QJsonObject result = {{"success", true}})
        : oneStream(transport != QLatin1String("http"))
        , toolResult(std::move(result))
        , handler(profileNamed(transport), [this](const QJsonObject &request, const McpToolDone &done) {
            toolRequests << request;
            done(McpToolOutcome(toolResult, writtenPieces));
        })
    {}

    QJsonObject respond(const QByteArray &request, bool *answered = nullptr)
    {
        McpReply response;
        McpSession single;
        handler.handleRequest(QJsonDocument::fromJson(request).object(), oneStream ? stream : single,
                              [&response](McpReply given) { response = std::move(given); });
        if (answered)
            *answered = response.hasResponse;
        expectWritersBytes(response);
        return QJsonDocument::fromJson(response.json).object();
    }

    McpReply reply(const QByteArray &message)
    {
        McpReply reply;
        McpSession single;
        handler.handleMessage(McpMessage::parse(message), oneStream ? stream : single,
                              [&reply](McpReply given) { reply = std::move(given); });
        expectWritersBytes(reply);
        return reply;
    }

    // Every reply, whatever the case that looks at what it says, is written
    // byte for byte as Qt's JSON writer would write what it says.
    static void expectWritersBytes(const McpReply &reply)
    {
        if (reply.hasResponse ? reply.json != writersBytes(reply.json) : !reply.json.isEmpty())
            QTest::qFail(
                ("reply not written as the JSON writer writes it: " + reply.json.left(300)).constData(),
                __FILE__, __LINE__);
    }

    QStringList toolsRun() const
    {
        QStringList names;
        for (const QJsonObject &request : toolRequests)
            names << request.value("tool").toString();
        return names;
    }

    const bool oneStream;
    McpSession stream;
    QList<QJsonObject> toolRequests;
    QJsonObject toolResult;
    QByteArrayList writtenPieces;
    McpMessageHandler handler;
};
