#include "McpConfigPaths.h"
#include "McpServer.h"
#include "McpToolResults.h"
#include "McpToolTable.h"

namespace {

QJsonObject getConfig(McpServer &server, const QJsonObject &)
{
    QJsonObject config;
    QJsonObject failure;
    if (!fetchConfigOrFail(server, config, failure))
        return failure;
    return toolSuccess(QStringLiteral("config"), config);
}

QJsonObject getConfigSection(McpServer &server, const QJsonObject &arguments)
{
    const QString key = arguments.value(QStringLiteral("key")).toString();
    QJsonObject config;
    QJsonObject failure;
    if (!fetchConfigOrFail(server, config, failure))
        return failure;

    bool found = false;
    const QJsonValue value = valueAtPath(config, key, &found);
    if (!found)
        return toolFailure(QStringLiteral("Section not found: ") + key);
    if (value.isObject() || value.isArray())
        return toolSuccess(QStringLiteral("data"), value);
    // A scalar is wrapped under the key exactly as the client wrote it.
    return toolSuccess(QStringLiteral("data"), QJsonObject{{key, value}});
}

QJsonObject setSectionConfig(McpServer &server, const QJsonObject &arguments)
{
    const QString key = arguments.value(QStringLiteral("key")).toString();
    bool ok = false;
    const QJsonObject patch = buildPatch(key, arguments.value(QStringLiteral("payload")), &ok);
    if (!ok)
        return toolFailure(QStringLiteral("Invalid section key: ") + key);
    return writeThenRead(server, patch, QStringLiteral("get_config_section"), {{QStringLiteral("key"), key}});
}

} // namespace

void addSectionTools(McpToolTable &table)
{
    table.insert(QStringLiteral("get_config"), getConfig);
    table.insert(QStringLiteral("get_config_section"), getConfigSection);
    table.insert(QStringLiteral("set_section_config"), setSectionConfig);
}
