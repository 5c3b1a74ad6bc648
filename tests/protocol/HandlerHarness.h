#pragma once

#include "protocol/McpMessageHandler.h"

#include <QByteArrayList>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <utility>

inline McpTransportProfile profileNamed(const QString &transport)
{
    return transport == QLatin1String("http") ? McpTransportProfile::http() : McpTransportProfile::stdio();
}

// A handler whose tools only record what reached them and answer `toolResult`
// at once (with `writtenPieces` as its text written ahead, when given), so
// every message is answered before the handler returns.
struct Harness
{
    explicit Harness(const QString &transport, QJsonObject result = {{"success", true}})
        : toolResult(std::move(result))
        , handler(profileNamed(transport), [this](const QJsonObject &request, const McpToolDone &done) {
            toolRequests << request;
            done(McpToolOutcome(toolResult, writtenPieces));
        })
    {}

    QJsonObject respond(const QByteArray &request, bool *answered = nullptr)
    {
        McpResponse response;
        handler.handleRequest(QJsonDocument::fromJson(request).object(),
                              [&response](McpResponse given) { response = std::move(given); });
        if (answered)
            *answered = response.hasResponse;
        return response.object;
    }

    McpReply reply(const QByteArray &message)
    {
        McpReply reply;
        handler.handleMessage(message, [&reply](McpReply given) { reply = std::move(given); });
        return reply;
    }

    QStringList toolsRun() const
    {
        QStringList names;
        for (const QJsonObject &request : toolRequests)
            names << request.value("tool").toString();
        return names;
    }

    QList<QJsonObject> toolRequests;
    QJsonObject toolResult;
    QByteArrayList writtenPieces;
    McpMessageHandler handler;
};
