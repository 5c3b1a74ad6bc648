/*
 * Builds the catalogue rows for the media and DMX tools from two constant tables. Each row pairs a
 * name, a description and an argument schema with a handler that, when called, fetches the
 * McpConfigServer from the McpServer and invokes one of its member functions through a pointer
 * kept in the table. The rows for DMX writes also carry a check that judges the type of the
 * argument, and that check, the schema and the writing handler all work from the same table entry.
 * The DMX write row's functions refer back to their entry, so the table has to outlive the
 * registry.
 */
#include "McpConfigServer.h"
#include "McpServer.h"
#include "McpToolRegistry.h"
#include "McpToolResults.h"
#include "McpToolSchemas.h"

namespace {

// Tools that hand their work to the facade and pass its result on unchanged.
// They send no HTTP request, so they answer while the main application is away.

using FacadeReader = QJsonObject (McpConfigServer::*)() const;

// Only the member pointer is captured. The facade is asked for anew on each call, so a row holds
// no pointer to it and can be built without a server. The tool's arguments are ignored.
McpToolHandler readingHandler(FacadeReader read)
{
    return [read](McpServer &server, const QJsonObject &) { return (server.configurationServer()->*read)(); };
}

// The media listings and the playlists currently selected. The style listing
// sits among the style tools in the catalogue, the others together.
struct MediaAdapter
{
    // Decides which appendMediaTools call picks the entry up, which lets the catalogue place the
    // style listing apart from the rest.
    McpMediaGroup group;
    const char *tool;
    const char *description;
    FacadeReader read;
};

// Rows are appended in the order of this table. They get no title here: describeFacadeTools
// supplies it by matching the tool name, so a name changed here has to change in that table too.
const MediaAdapter mediaAdapters[] = {
    {McpMediaGroup::StyleListing, "get_available_styles",
     "List available style definitions by filename (without path) from the Visuals/Styles folder. Return "
     "shape: { success, playlists: [\"StyleName1\", ...] }.",
     &McpConfigServer::getAvailableStyles},
    {McpMediaGroup::Playlists, "get_playlist_avatars",
     "Resolve the avatar playlist currently selected in the configuration and return the list of avatar "
     "image paths it contains.",
     &McpConfigServer::getPlaylistAvatars},
    {McpMediaGroup::Playlists, "get_playlist_images",
     "Resolve the image playlist currently selected in the configuration and return the list of background "
     "image paths it contains.",
     &McpConfigServer::getPlaylistImages},
    {McpMediaGroup::Playlists, "get_playlist_videos",
     "Resolve the video playlist currently selected in the configuration and return the list of video file "
     "paths it contains.",
     &McpConfigServer::getPlaylistVideos},
    {McpMediaGroup::Playlists, "get_avatar_playlists",
     "List available avatar playlist files (Visuals/Avatars/*.txt) returning base filenames without "
     "extension.",
     &McpConfigServer::getAvatarPlaylists},
    {McpMediaGroup::Playlists, "get_image_playlists",
     "List available image playlist files (Visuals/Images/*.txt) returning base filenames without extension.",
     &McpConfigServer::getImagePlaylists},
    {McpMediaGroup::Playlists, "get_video_playlists",
     "List available video playlist files (Visuals/Videos/*.txt) returning base filenames without extension.",
     &McpConfigServer::getVideoPlaylists},
    {McpMediaGroup::Playlists, "get_logo_images",
     "List logo image files from Visuals/Logos (jpg, jpeg, png, gif) returning base filenames without "
     "extension.",
     &McpConfigServer::getLogoImages},
};

// The DMX files, one reading and one writing tool each. Scenes and patterns
// take an object or an array, and the facade has an overload for each; the
// fixtures take an array only (no object writer), so that a malformed call
// never replaces the fixtures file with an empty list.
using FacadeObjectWriter = QJsonObject (McpConfigServer::*)(const QJsonObject &);
using FacadeArrayWriter = QJsonObject (McpConfigServer::*)(const QJsonArray &);

// One entry yields two catalogue rows, a reader without arguments and a writer with a single
// argument.
struct DmxFile
{
    const char *readTool;
    const char *readDescription;
    FacadeReader read;
    const char *writeTool;
    const char *writeDescription;
    // The member looked up in the call's arguments and also the property name in the schema. The
    // check and the write both read it from here, so they cannot disagree about the name.
    const char *argument;
    const char *argumentDescription;
    // Returned for a missing argument as well as for one of the wrong type.
    const char *wrongTypeError;
    // Null means that the file takes an array only. This pointer alone steers both the check and
    // the schema, so setting it is enough to make a file accept objects.
    FacadeObjectWriter writeObject;
    FacadeArrayWriter writeArray;
};

// Where an entry names the same setter twice, the type of the field picks the overload: the first
// resolves to the one taking an object, the second to the one taking an array.
const DmxFile dmxFiles[] = {
    {"get_dmx_fixtures",
     "Load the list of DMX fixtures defined on disk (e.g. from dmx_fixtures.json) and return them as an "
     "array "
     "of objects.",
     &McpConfigServer::getDmxFixtures, "set_dmx_fixtures",
     "Overwrite the DMX fixtures definition on disk with the provided array of fixture objects.", "fixtures",
     "Array of DMX fixture objects to persist.", "fixtures must be array", nullptr,
     &McpConfigServer::setDmxFixtures},
    {"get_dmx_scenes",
     "Read DMX scene definitions from disk (dmx_scenes.json) and return them to the client.",
     &McpConfigServer::getDmxScenes, "set_dmx_scenes",
     "Persist DMX scene definitions to disk from a JSON object or array.", "scenes",
     "Object or array describing the DMX scenes.", "scenes must be object or array",
     &McpConfigServer::setDmxScenes, &McpConfigServer::setDmxScenes},
    {"get_dmx_patterns_fixtures",
     "Load DMX movement/animation patterns for fixtures from disk and return them.",
     &McpConfigServer::getDmxPatternsFixtures, "set_dmx_patterns_fixtures",
     "Persist DMX movement/animation patterns for fixtures from a JSON object or array.", "patterns",
     "Object or array describing fixture movement patterns.", "patterns must be object or array",
     &McpConfigServer::setDmxPatternsFixtures, &McpConfigServer::setDmxPatternsFixtures},
    {"get_dmx_patterns_laser",
     "Load DMX movement/animation patterns for laser fixtures from disk and return them.",
     &McpConfigServer::getDmxPatternsLaser, "set_dmx_patterns_laser",
     "Persist DMX movement/animation patterns for laser fixtures from a JSON object or array.", "patterns",
     "Object or array describing laser movement patterns.", "patterns must be object or array",
     &McpConfigServer::setDmxPatternsLaser, &McpConfigServer::setDmxPatternsLaser},
};

// The adapter's own refusal, before the facade runs, so no file is touched.
QString checkDmxArgument(const DmxFile &file, const QJsonObject &arguments)
{
    // value() gives an undefined value for an absent key, which is neither array nor object and so
    // ends in the refusal below.
    const QJsonValue value = arguments.value(QLatin1String(file.argument));
    // Only the outer type is judged. An empty array passes and reaches the facade, and so do
    // arrays whose items are not objects. An empty string as result means that the call may go on.
    if (value.isArray() || (file.writeObject && value.isObject()))
        return {};
    return QLatin1String(file.wrongTypeError);
}

// Call this only with arguments that checkDmxArgument has accepted. For the fixtures writeObject
// is null, and the check is what keeps an object from reaching the call through it.
QJsonObject writeDmx(McpServer &server, const DmxFile &file, const QJsonObject &arguments)
{
    McpConfigServer *facade = server.configurationServer();
    const QJsonValue value = arguments.value(QLatin1String(file.argument));
    if (value.isObject())
        return (facade->*file.writeObject)(value.toObject());
    // toArray() turns anything that is not an array into an empty one, which would be written as
    // an empty list; this too relies on the check having run first.
    return (facade->*file.writeArray)(value.toArray());
}

// Uses the same test on writeObject as the check, so the schema shown to clients and the types
// accepted stay in step: fixtures advertise an array, scenes an object or an array.
QJsonObject dmxWriteSchema(const DmxFile &file)
{
    const QString argument = QLatin1String(file.argument);
    const QString description = QLatin1String(file.argumentDescription);
    return file.writeObject ? objectOrArrayPropertySchema(argument, description)
                            : objectArrayPropertySchema(argument, description);
}

} // namespace

void appendMediaTools(McpToolRegistry &registry, McpMediaGroup group)
{
    for (const MediaAdapter &adapter : mediaAdapters) {
        // Called once for each group, this adds one row for StyleListing and seven for Playlists.
        if (adapter.group == group)
            registry.append({QLatin1String(adapter.tool), QString::fromUtf8(adapter.description),
                             emptySchema(), readingHandler(adapter.read)});
    }
}

void appendDmxTools(McpToolRegistry &registry)
{
    for (const DmxFile &file : dmxFiles) {
        registry.append({QLatin1String(file.readTool), QString::fromUtf8(file.readDescription), emptySchema(),
                         readingHandler(file.read)});
        // The lambdas capture a reference to the table element itself, which lives as long as the
        // program. Were the loop to copy each entry, the reference would dangle as soon as the
        // iteration ended.
        registry.append(
            {QLatin1String(file.writeTool), QString::fromUtf8(file.writeDescription), dmxWriteSchema(file),
             [&file](McpServer &server, const QJsonObject &arguments) {
                 return writeDmx(server, file, arguments);
             },
             [&file](const QJsonObject &arguments) { return checkDmxArgument(file, arguments); }});
    }
}
