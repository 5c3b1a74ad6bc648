#pragma once

#include "tools/McpServer.h"

#include <QJsonObject>
#include <QTest>

#include <optional>

// Runs one tool request through the dispatcher to its end: at once for the
// tools that answer at once, else while the event loop turns (at most 30 s).
// A call that never completes answers an object that says so, which no tool
// result equals.
inline McpToolOutcome toolOutcomeOf(McpServer &server, const QJsonObject &request)
{
    std::optional<McpToolOutcome> outcome;
    server.handleToolCall(request, [&outcome](McpToolOutcome result) { outcome = std::move(result); });
    if (!QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 30000))
        return QJsonObject{{"notCompleted", true}};
    return *outcome;
}

inline QJsonObject toolResultOf(McpServer &server, const QJsonObject &request)
{
    return toolOutcomeOf(server, request).result;
}

// One request to the main application's /config, to its end.
inline ConfigOutcome configOutcomeOf(McpServer &server, const QJsonObject *patch = nullptr)
{
    std::optional<ConfigOutcome> outcome;
    const auto keep = [&outcome](const ConfigOutcome &result) { outcome = result; };
    if (patch)
        server.postConfig(*patch, keep);
    else
        server.fetchConfig(keep);
    if (!QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 30000))
        return {{}, false, QStringLiteral("not completed"), {}};
    return *outcome;
}
