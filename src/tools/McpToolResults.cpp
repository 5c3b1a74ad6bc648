#include "McpToolResults.h"

#include "ConfigExposer.h"
#include "McpConfigServer.h"
#include "McpServer.h"

QJsonObject toolFailure(const QString &error)
{
    return {{QStringLiteral("success"), false}, {QStringLiteral("error"), error}};
}

QJsonObject toolSuccess(const QString &member, const QJsonValue &value)
{
    return {{QStringLiteral("success"), true}, {member, value}};
}

void followSeenConfig(McpServer &server, const QJsonObject &config)
{
    if (McpConfigServer *facade = server.configurationServer()) {
        if (ConfigExposer *exposer = facade->configExposer())
            exposer->followConfig(config);
    }
}

bool fetchConfigOrFail(McpServer &server, QJsonObject &config, QJsonObject &failure)
{
    bool ok = false;
    QString error;
    config = server.fetchConfig(&ok, &error);
    if (!ok) {
        failure = toolFailure(error);
        return false;
    }
    followSeenConfig(server, config);
    return true;
}

QJsonObject runTool(McpServer &server, const QString &tool, const QJsonObject &arguments)
{
    return server.handleToolCall({{QStringLiteral("tool"), tool}, {QStringLiteral("arguments"), arguments}});
}

QJsonObject readSection(McpServer &server, const QString &key)
{
    return runTool(server, QStringLiteral("get_config_section"), {{QStringLiteral("key"), key}});
}

QJsonObject writeThenRead(McpServer &server, const QJsonObject &patch, const QString &readTool,
                          const QJsonObject &readArguments)
{
    bool ok = false;
    QString error;
    server.postConfig(patch, &ok, &error);
    if (!ok)
        return toolFailure(error);
    followSeenConfig(server, patch);
    return runTool(server, readTool, readArguments);
}
