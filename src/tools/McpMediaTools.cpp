#include "configclient/ConfigCallQueue.h"
#include "tools/McpConfigServer.h"
#include "tools/McpServer.h"
#include "tools/McpToolRegistry.h"
#include "tools/McpToolResults.h"
#include "tools/McpToolSchemas.h"

#include <functional>
#include <memory>
#include <utility>

namespace {

// Tools that answer from the media library under the documents folder. They
// send no HTTP request, so they answer while the main application is away,
// and they read no argument.

using MediaQuery = QJsonObject (*)(const MediaLibrary &media);

template <PlaylistKind kind> QJsonObject currentPlaylist(const MediaLibrary &media)
{
    return media.currentPlaylist(kind);
}

template <VisualsListing kind> QJsonObject listing(const MediaLibrary &media)
{
    return media.listing(kind);
}

// The style listing sits among the style tools in the catalogue, the others
// together.
struct MediaTool
{
    McpMediaGroup group;
    const char *tool;
    const char *description;
    MediaQuery query;
    const char *title;             // every media tool only reads
    bool followsSelection = false; // answers from the selected playlist
};

const MediaTool mediaTools[] = {
    {McpMediaGroup::StyleListing, "get_available_styles",
     "List available style definitions by filename (without path) from the Visuals/Styles folder. Return "
     "shape: { success, playlists: [\"StyleName1\", ...] }.",
     &listing<VisualsListing::Styles>, "List the styles"},
    {McpMediaGroup::Playlists, "get_playlist_avatars",
     "Resolve the avatar playlist currently selected in the configuration and return the list of avatar "
     "image paths it contains.",
     &currentPlaylist<PlaylistKind::Avatar>, "Read the selected avatar playlist", true},
    {McpMediaGroup::Playlists, "get_playlist_images",
     "Resolve the image playlist currently selected in the configuration and return the list of background "
     "image paths it contains.",
     &currentPlaylist<PlaylistKind::Image>, "Read the selected image playlist", true},
    {McpMediaGroup::Playlists, "get_playlist_videos",
     "Resolve the video playlist currently selected in the configuration and return the list of video file "
     "paths it contains.",
     &currentPlaylist<PlaylistKind::Video>, "Read the selected video playlist", true},
    {McpMediaGroup::Playlists, "get_avatar_playlists",
     "List available avatar playlist files (Visuals/Avatars/*.txt) returning base filenames without "
     "extension.",
     &listing<VisualsListing::AvatarPlaylists>, "List the avatar playlists"},
    {McpMediaGroup::Playlists, "get_image_playlists",
     "List available image playlist files (Visuals/Images/*.txt) returning base filenames without extension.",
     &listing<VisualsListing::ImagePlaylists>, "List the image playlists"},
    {McpMediaGroup::Playlists, "get_video_playlists",
     "List available video playlist files (Visuals/Videos/*.txt) returning base filenames without extension.",
     &listing<VisualsListing::VideoPlaylists>, "List the video playlists"},
    {McpMediaGroup::Playlists, "get_logo_images",
     "List logo image files from Visuals/Logos (jpg, jpeg, png, gif) returning base filenames without "
     "extension.",
     &listing<VisualsListing::Logos>, "List the logo images"},
};

// The folders are read on the media lane, off the tool layer's thread.
void runOnMediaLane(McpServer &server, MediaQuery query, McpToolDone done)
{
    const MediaLibrary &media = server.configurationServer()->mediaLibrary();
    server.fileWork().run(
        McpFileWork::Lane::Media, [query, &media] { return McpToolOutcome(query(media)); }, std::move(done));
}

// A playlist follows the selection of the configuration the server last saw,
// so it takes its turn among the calls to the main application like a read:
// after a write that arrived before it (a set_visualization that selects
// another playlist), never beside it.
void runAfterEarlierWrites(McpServer &server, MediaQuery query, McpToolDone done)
{
    // Either the read starts or it is refused: one of the two completes it
    // (the copies of `done` share the one call).
    server.configCalls().enqueue(
        server.currentCaller(), ConfigCallQueue::Access::Read,
        [&server, query, done](std::shared_ptr<ConfigTurn> turn) {
            runOnMediaLane(server, query, [turn, done](McpToolOutcome outcome) {
                turn->finish();
                done(std::move(outcome));
            });
        },
        [done](const QString &error) { done(toolFailure(error)); });
}

} // namespace

void appendMediaTools(McpToolRegistry &registry, McpMediaGroup group)
{
    for (const MediaTool &tool : mediaTools) {
        if (tool.group != group)
            continue;
        const MediaQuery query = tool.query;
        const bool followsSelection = tool.followsSelection;
        registry.append(asyncToolRow(
            QLatin1String(tool.tool), QString::fromUtf8(tool.description), emptySchema(),
            [query, followsSelection](McpServer &server, const QJsonObject &, McpToolDone done) {
                if (followsSelection)
                    runAfterEarlierWrites(server, query, std::move(done));
                else
                    runOnMediaLane(server, query, std::move(done));
            },
            {}, QLatin1String(tool.title), McpToolKind::reads));
    }
}
