/*
 * Gives titles and behaviour hints to catalogue rows that were appended without them. It works on
 * the finished rows by tool name, so it has to run after the tools it describes have been
 * appended.
 */
#include "McpToolRegistry.h"

namespace {

struct FacadeToolHints
{
    const char *tool;
    const char *title;
    // Either one of the shared McpToolKind values or a set made for this table, like
    // replacesMintingIds.
    McpToolHints hints;
};

// Fixtures written without an id are given a fresh one on every write, so
// writing the same list twice does not leave the same file.
constexpr McpToolHints replacesMintingIds{false, true, false, false};

// Each name must equal the one in the row exactly, including case. A row without an entry here
// keeps its empty title and the hints it had.
const FacadeToolHints facadeToolHints[] = {
    {"get_available_styles", "List the styles", McpToolKind::reads},
    {"get_playlist_avatars", "Read the selected avatar playlist", McpToolKind::reads},
    {"get_playlist_images", "Read the selected image playlist", McpToolKind::reads},
    {"get_playlist_videos", "Read the selected video playlist", McpToolKind::reads},
    {"get_avatar_playlists", "List the avatar playlists", McpToolKind::reads},
    {"get_image_playlists", "List the image playlists", McpToolKind::reads},
    {"get_video_playlists", "List the video playlists", McpToolKind::reads},
    {"get_logo_images", "List the logo images", McpToolKind::reads},
    {"get_dmx_fixtures", "Read the DMX fixtures", McpToolKind::reads},
    {"set_dmx_fixtures", "Replace the DMX fixtures file", replacesMintingIds},
    {"get_dmx_scenes", "Read the DMX scenes", McpToolKind::reads},
    {"set_dmx_scenes", "Replace the DMX scenes file", McpToolKind::replaces},
    {"get_dmx_patterns_fixtures", "Read the fixture movement patterns", McpToolKind::reads},
    {"set_dmx_patterns_fixtures", "Replace the fixture movement patterns file", McpToolKind::replaces},
    {"get_dmx_patterns_laser", "Read the laser movement patterns", McpToolKind::reads},
    {"set_dmx_patterns_laser", "Replace the laser movement patterns file", McpToolKind::replaces},
};

} // namespace

void describeFacadeTools(McpToolRegistry &registry)
{
    for (McpToolRow &row : registry) {
        // The title serves as the mark of a described row: one that brought its own keeps its
        // hints as well, and a second run leaves filled rows alone.
        if (!row.title.isEmpty())
            continue;
        for (const FacadeToolHints &entry : facadeToolHints) {
            if (row.name == QLatin1String(entry.tool)) {
                row.title = QLatin1String(entry.title);
                row.hints = entry.hints;
                break;
            }
        }
    }
}
