#include "dmx/DmxShowFiles.h"
#include "tools/McpServer.h"
#include "tools/McpToolRegistry.h"
#include "tools/McpToolSchemas.h"

#include <utility>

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

McpFileWork::Lane laneOf(DmxShowFile file)
{
    switch (file) {
    case DmxShowFile::Scenes:
        return McpFileWork::Lane::Scenes;
    case DmxShowFile::MovementPatterns:
        return McpFileWork::Lane::MovementPatterns;
    case DmxShowFile::LaserPatterns:
        return McpFileWork::Lane::LaserPatterns;
    case DmxShowFile::Fixtures:
        break;
    }
    return McpFileWork::Lane::Fixtures;
}

McpToolOutcome outcomeOf(DmxAnswer answer)
{
    McpToolOutcome outcome(std::move(answer.result));
    if (!answer.written.isEmpty())
        outcome.written.append(std::move(answer.written));
    outcome.memory = std::move(answer.memory);
    return outcome;
}

// Each file's reads and writes take turns on the file's own lane, off the
// tool layer's thread: a large file parsed or written holds up nobody else.
McpAsyncToolHandler onFileLane(DmxShowFile file, std::function<DmxAnswer(const QJsonObject &)> work)
{
    return [file, work = std::move(work)](McpServer &server, const QJsonObject &arguments, McpToolDone done) {
        server.fileWork().run(
            laneOf(file), [work, arguments] { return outcomeOf(work(arguments)); }, std::move(done));
    };
}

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
        registry.append(asyncToolRow(
            QLatin1String(tools.readTool), QString::fromUtf8(tools.readDescription), emptySchema(),
            onFileLane(file, [file](const QJsonObject &) { return answerDmxShowFileRead(file); }), {},
            QLatin1String(tools.readTitle), McpToolKind::reads));
        // The file's own refusal runs before the schema check, so a value of
        // the wrong type keeps its words and no file is touched.
        registry.append(asyncToolRow(
            QLatin1String(tools.writeTool), QString::fromUtf8(tools.writeDescription), writeSchema(tools),
            onFileLane(file,
                       [file, argument](const QJsonObject &arguments) {
                           return answerDmxShowFileWrite(file, arguments.value(argument));
                       }),
            [file, argument](const QJsonObject &arguments) {
                return dmxShowFileContentError(file, arguments.value(argument));
            },
            QLatin1String(tools.writeTitle), tools.writeHints));
    }
}
