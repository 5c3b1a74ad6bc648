#include "dmx/DmxShowFiles.h"
#include "tools/McpToolRegistry.h"
#include "tools/McpToolSchemas.h"

namespace {

// The DMX show files, one reading and one writing tool each. They work on
// files beside the executable and send no HTTP request, so they answer while
// the main application is away.
struct DmxTools
{
    DmxShowFile file;
    const char *readTool;
    const char *readDescription;
    const char *writeTool;
    const char *writeDescription;
    const char *argument;
    const char *argumentDescription;
    const char *readTitle;
    const char *writeTitle;
    McpToolHints writeHints;
};

// Fixtures written without an id are given a fresh one on every write, so
// writing the same list twice does not leave the same file.
constexpr McpToolHints replacesMintingIds{false, true, false, false};

const DmxTools dmxTools[] = {
    {DmxShowFile::Fixtures, "get_dmx_fixtures",
     "Load the list of DMX fixtures defined on disk (e.g. from dmx_fixtures.json) and return them as an "
     "array "
     "of objects.",
     "set_dmx_fixtures",
     "Overwrite the DMX fixtures definition on disk with the provided array of fixture objects.", "fixtures",
     "Array of DMX fixture objects to persist.", "Read the DMX fixtures", "Replace the DMX fixtures file",
     replacesMintingIds},
    {DmxShowFile::Scenes, "get_dmx_scenes",
     "Read DMX scene definitions from disk (dmx_scenes.json) and return them to the client.",
     "set_dmx_scenes", "Persist DMX scene definitions to disk from a JSON object or array.", "scenes",
     "Object or array describing the DMX scenes.", "Read the DMX scenes", "Replace the DMX scenes file",
     McpToolKind::replaces},
    {DmxShowFile::MovementPatterns, "get_dmx_patterns_fixtures",
     "Load DMX movement/animation patterns for fixtures from disk and return them.",
     "set_dmx_patterns_fixtures",
     "Persist DMX movement/animation patterns for fixtures from a JSON object or array.", "patterns",
     "Object or array describing fixture movement patterns.", "Read the fixture movement patterns",
     "Replace the fixture movement patterns file", McpToolKind::replaces},
    {DmxShowFile::LaserPatterns, "get_dmx_patterns_laser",
     "Load DMX movement/animation patterns for laser fixtures from disk and return them.",
     "set_dmx_patterns_laser",
     "Persist DMX movement/animation patterns for laser fixtures from a JSON object or array.", "patterns",
     "Object or array describing laser movement patterns.", "Read the laser movement patterns",
     "Replace the laser movement patterns file", McpToolKind::replaces},
};

QJsonObject writeSchema(const DmxTools &tools)
{
    const QString argument = QLatin1String(tools.argument);
    const QString description = QLatin1String(tools.argumentDescription);
    return dmxShowFileTakesObject(tools.file) ? objectOrArrayPropertySchema(argument, description)
                                              : objectArrayPropertySchema(argument, description);
}

} // namespace

void appendDmxTools(McpToolRegistry &registry)
{
    for (const DmxTools &tools : dmxTools) {
        const DmxShowFile file = tools.file;
        const QString argument = QLatin1String(tools.argument);
        registry.append({QLatin1String(tools.readTool),
                         QString::fromUtf8(tools.readDescription),
                         emptySchema(),
                         [file](McpServer &, const QJsonObject &) { return readDmxShowFile(file); },
                         {},
                         QLatin1String(tools.readTitle),
                         McpToolKind::reads});
        // The file's own refusal runs before the schema check, so a value of
        // the wrong type keeps its words and no file is touched.
        registry.append({QLatin1String(tools.writeTool), QString::fromUtf8(tools.writeDescription),
                         writeSchema(tools),
                         [file, argument](McpServer &, const QJsonObject &arguments) {
                             return writeDmxShowFile(file, arguments.value(argument));
                         },
                         [file, argument](const QJsonObject &arguments) {
                             return dmxShowFileContentError(file, arguments.value(argument));
                         },
                         QLatin1String(tools.writeTitle), tools.writeHints});
    }
}
