#pragma once

#include "ToolCallWait.h"
#include "config/ConfigExposer.h"
#include "tools/McpConfigServer.h"
#include "tools/McpServer.h"

#include <QJsonObject>
#include <QTemporaryDir>

// The tool layer wired as start-up wires it, over an empty documents folder
// of its own. The tools that work on files need nothing more; the others
// need a main application too (ToolFixture).
struct ToolLayer
{
    // Runs one tool call to its end.
    QJsonObject call(const QString &tool, const QJsonObject &arguments = {})
    {
        return toolResultOf(server,
                            {{QStringLiteral("tool"), tool}, {QStringLiteral("arguments"), arguments}});
    }

    QTemporaryDir documents;
    ConfigExposer exposer;
    McpConfigServer configServer{&exposer, documents.path()};
    McpServer server{&configServer};
};
