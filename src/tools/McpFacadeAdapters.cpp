#include "McpConfigServer.h"
#include "McpServer.h"
#include "McpToolResults.h"
#include "McpToolTable.h"

namespace {

// Tools that hand their work to the facade and pass its result on unchanged.
// They send no HTTP request, so they answer while the main application is away.

using FacadeReader = QJsonObject (McpConfigServer::*)() const;

struct ReadingAdapter
{
    const char *tool;
    FacadeReader read;
};

const ReadingAdapter readingAdapters[] = {
    {"get_available_styles", &McpConfigServer::getAvailableStyles},
    {"get_playlist_images", &McpConfigServer::getPlaylistImages},
    {"get_playlist_videos", &McpConfigServer::getPlaylistVideos},
    {"get_playlist_avatars", &McpConfigServer::getPlaylistAvatars},
    {"get_video_playlists", &McpConfigServer::getVideoPlaylists},
    {"get_image_playlists", &McpConfigServer::getImagePlaylists},
    {"get_avatar_playlists", &McpConfigServer::getAvatarPlaylists},
    {"get_logo_images", &McpConfigServer::getLogoImages},
    {"get_dmx_fixtures", &McpConfigServer::getDmxFixtures},
    {"get_dmx_scenes", &McpConfigServer::getDmxScenes},
    {"get_dmx_patterns_fixtures", &McpConfigServer::getDmxPatternsFixtures},
    {"get_dmx_patterns_laser", &McpConfigServer::getDmxPatternsLaser},
};

// DMX files that take either an object or an array; the facade has an
// overload for each and the argument's JSON type picks one.
using FacadeObjectWriter = QJsonObject (McpConfigServer::*)(const QJsonObject &);
using FacadeArrayWriter = QJsonObject (McpConfigServer::*)(const QJsonArray &);

struct WritingAdapter
{
    const char *tool;
    const char *argument;
    const char *wrongTypeError;
    FacadeObjectWriter writeObject;
    FacadeArrayWriter writeArray;
};

const WritingAdapter writingAdapters[] = {
    {"set_dmx_scenes", "scenes", "scenes must be object or array", &McpConfigServer::setDmxScenes,
     &McpConfigServer::setDmxScenes},
    {"set_dmx_patterns_fixtures", "patterns", "patterns must be object or array",
     &McpConfigServer::setDmxPatternsFixtures, &McpConfigServer::setDmxPatternsFixtures},
    {"set_dmx_patterns_laser", "patterns", "patterns must be object or array",
     &McpConfigServer::setDmxPatternsLaser, &McpConfigServer::setDmxPatternsLaser},
};

QJsonObject write(McpServer &server, const WritingAdapter &adapter, const QJsonObject &arguments)
{
    McpConfigServer *facade = server.configurationServer();
    const QJsonValue value = arguments.value(QLatin1String(adapter.argument));
    if (value.isObject())
        return (facade->*adapter.writeObject)(value.toObject());
    if (value.isArray())
        return (facade->*adapter.writeArray)(value.toArray());
    return toolFailure(QLatin1String(adapter.wrongTypeError));
}

// Anything but an array is refused before the facade runs, so the fixtures
// file is never replaced by an empty list because of a malformed call.
QJsonObject setDmxFixtures(McpServer &server, const QJsonObject &arguments)
{
    const QJsonValue fixtures = arguments.value(QStringLiteral("fixtures"));
    if (!fixtures.isArray())
        return toolFailure(QStringLiteral("fixtures must be array"));
    return server.configurationServer()->setDmxFixtures(fixtures.toArray());
}

} // namespace

void addFacadeAdapters(McpToolTable &table)
{
    for (const ReadingAdapter &adapter : readingAdapters) {
        table.insert(QLatin1String(adapter.tool), [&adapter](McpServer &server, const QJsonObject &) {
            return (server.configurationServer()->*adapter.read)();
        });
    }
    for (const WritingAdapter &adapter : writingAdapters) {
        table.insert(QLatin1String(adapter.tool),
                     [&adapter](McpServer &server, const QJsonObject &arguments) {
                         return write(server, adapter, arguments);
                     });
    }
    table.insert(QStringLiteral("set_dmx_fixtures"), setDmxFixtures);
}
