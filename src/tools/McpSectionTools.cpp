#include "McpConfigPaths.h"
#include "McpServer.h"
#include "McpToolRegistry.h"
#include "McpToolResults.h"
#include "McpToolSchemas.h"

namespace {

QJsonObject getConfig(McpServer &server, const QJsonObject &)
{
    QJsonObject config;
    QJsonObject failure;
    if (!fetchConfigOrFail(server, config, failure))
        return failure;
    return toolSuccess(QStringLiteral("config"), config);
}

QString keyArgument(const QJsonObject &arguments)
{
    return arguments.value(QStringLiteral("key")).toString();
}

// The key is checked before anything is built or sent: too deep, it is
// refused with the bound; naming nothing, with the tool's own text.
QString checkKey(const QJsonObject &arguments, const QString &noSegmentsError)
{
    const QString key = keyArgument(arguments);
    const QString tooDeep = sectionKeyDepthError(key);
    if (!tooDeep.isEmpty())
        return tooDeep;
    if (sectionPathDepth(key) == 0)
        return noSegmentsError + key;
    return {};
}

// A key that names nothing cannot be found: answered without a request.
QString checkReadKey(const QJsonObject &arguments)
{
    return checkKey(arguments, QStringLiteral("Section not found: "));
}

QJsonObject getConfigSection(McpServer &server, const QJsonObject &arguments)
{
    const QString key = keyArgument(arguments);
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

QString checkWriteKey(const QJsonObject &arguments)
{
    return checkKey(arguments, QStringLiteral("Invalid section key: "));
}

QJsonObject setSectionConfig(McpServer &server, const QJsonObject &arguments)
{
    const QString key = keyArgument(arguments);
    bool ok = false;
    const QJsonObject patch = buildPatch(key, arguments.value(QStringLiteral("payload")), &ok);
    if (!ok)
        return toolFailure(QStringLiteral("Invalid section key: ") + key);
    return writeThenRead(server, patch, QStringLiteral("get_config_section"), {{QStringLiteral("key"), key}});
}

QJsonObject sectionConfigSchema()
{
    const QJsonObject key{
        {"type", "string"},
        {"description", "Name of the section. Supports dotted paths like elements.imagesBackgroundView"}};
    // The payload may be any JSON value, so it carries no type at all.
    const QJsonObject payload{
        {"description",
         "JSON value to write into the section indicated by 'key' (object, array or scalar)."}};
    return argumentsSchema({{"key", key}, {"payload", payload}});
}

} // namespace

void appendSectionTools(McpToolRegistry &registry)
{
    registry.append({"get_config",
                     "Get the full Quorvane configuration.",
                     emptySchema(),
                     getConfig,
                     {},
                     "Read the whole configuration",
                     McpToolKind::reads});
    registry.append(
        {"get_config_section",
         "Get a specific configuration section by key (supports dotted paths under elements.*, e.g. "
         "elements.imagesBackgroundView, elements.videoBackgroundView, elements.avatarsBackgroundView, "
         "elements.artistCardView, elements.lightingView, elements.marqueeTextView, elements.maskView, "
         "elements.vinylDiscView, elements.waveFormView). Returns { success, data: <value> }.",
         stringPropertySchema("key", "Section key (root field or dotted elements.* path)."), getConfigSection,
         checkReadKey, "Read one configuration section", McpToolKind::reads});
    registry.append({"set_section_config",
                     "Write a configuration section (supports dotted paths like elements.*).",
                     sectionConfigSchema(), setSectionConfig, checkWriteKey,
                     "Replace one configuration section", McpToolKind::replaces});
}
