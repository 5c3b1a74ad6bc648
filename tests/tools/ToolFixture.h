/*
 * Gives tool tests a tool server and a simulated main application in one process, plus small
 * helpers for building expected replies. A test constructs the fixture with a starting state,
 * sends calls through it, then inspects what the simulation recorded.
 */
#pragma once

#include "ConfigExposer.h"
#include "MainAppSim.h"
#include "McpConfigServer.h"
#include "McpServer.h"
#include "ToolCallWait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// The tool layer wired to an in-process stand-in of the main application on
// a loopback port, with an empty documents folder.
struct ToolFixture
{
    explicit ToolFixture(const QJsonObject &state = MainAppSim::sampleState()) : sim(state)
    {
        listening = sim.listenOnLoopback(0);
        // The address is known once listening has started, so it is published second. The variable
        // is process-wide: the newest fixture's address replaces an earlier one.
        qputenv("QUORVANE_HTTP_URL", sim.baseUrl().toString().toUtf8());
    }

    // Runs one tool call to its end.
    QJsonObject call(const QString &tool, const QJsonObject &arguments = {})
    {
        return toolResultOf(server,
                            {{QStringLiteral("tool"), tool}, {QStringLiteral("arguments"), arguments}});
    }

    QStringList requestLines() const
    {
        QStringList lines;
        for (const SimRecordedRequest &request : sim.requests())
            lines << request.method + QLatin1Char(' ') + request.path;
        return lines;
    }

    QList<QJsonObject> postedPatches() const
    {
        QList<QJsonObject> patches;
        for (const SimRecordedRequest &request : sim.requests()) {
            // A POST whose body is no JSON object still adds an entry, as an empty object.
            if (request.method == QLatin1String("POST"))
                patches << QJsonDocument::fromJson(request.body).object();
        }
        return patches;
    }

    // Declaration order is construction order: configServer takes the exposer's address and the
    // folder's path, and server takes configServer's address.
    QTemporaryDir documents;
    ConfigExposer exposer;
    McpConfigServer configServer{&exposer, documents.path()};
    MainAppSim sim;
    McpServer server{&configServer};
    bool listening = false;
};

inline QJsonObject failure(const QString &error)
{
    return {{QStringLiteral("success"), false}, {QStringLiteral("error"), error}};
}

inline QJsonObject parseObject(const char *json)
{
    // Malformed JSON or a top-level array yields an empty object, not an error.
    return QJsonDocument::fromJson(json).object();
}
