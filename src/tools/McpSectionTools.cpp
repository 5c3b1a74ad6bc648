#include "configclient/ConfigAnswerMemo.h"
#include "tools/BaseLayers.h"
#include "tools/McpConfigPaths.h"
#include "tools/McpServer.h"
#include "tools/McpToolRegistry.h"
#include "tools/McpToolResults.h"
#include "tools/McpToolSchemas.h"

#include <utility>

namespace {

// The configuration as the tool result's only data. When the client has its
// compact text at hand (the answer parsed last time), the result is written
// around that text instead of writing the configuration anew.
McpToolOutcome configResult(const QJsonObject &config, const QJsonObject &)
{
    const QJsonObject result = toolSuccess(QStringLiteral("config"), config);
    const QByteArray written = ConfigAnswerMemo::compactJson(config);
    if (written.isEmpty())
        return result;
    return {result, {QByteArrayLiteral("{\"config\":"), written, QByteArrayLiteral(",\"success\":true}")}};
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

McpToolOutcome getConfigSection(const QJsonObject &config, const QJsonObject &arguments)
{
    return sectionReader(keyArgument(arguments))(config);
}

QString checkWriteKey(const QJsonObject &arguments)
{
    return checkKey(arguments, QStringLiteral("Invalid section key: "));
}

void setSectionConfig(McpServer &server, const QJsonObject &arguments, McpToolDone done)
{
    const QString key = keyArgument(arguments);
    bool ok = false;
    const QJsonObject patch = buildPatch(key, arguments.value(QStringLiteral("payload")), &ok);
    if (!ok) {
        done(toolFailure(QStringLiteral("Invalid section key: ") + key));
        return;
    }
    writeThenRead(server, patch, sectionReader(key), std::move(done));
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
    registry.append(asyncToolRow("get_config", "Get the full Quorvane configuration.", emptySchema(),
                                 readingTool(configResult), {}, "Read the whole configuration",
                                 McpToolKind::reads));
    registry.append(asyncToolRow(
        "get_config_section",
        QStringLiteral("Get a specific configuration section by key (supports dotted paths under elements.*, "
                       "e.g. %1). Returns { success, data: <value> }.")
            .arg(exampleSectionKeys()),
        stringPropertySchema("key", "Section key (root field or dotted elements.* path)."),
        readingTool(getConfigSection), checkReadKey, "Read one configuration section", McpToolKind::reads));
    registry.append(asyncToolRow("set_section_config",
                                 "Write a configuration section (supports dotted paths like elements.*).",
                                 sectionConfigSchema(), writingTool(setSectionConfig), checkWriteKey,
                                 "Replace one configuration section", McpToolKind::replaces));
}
