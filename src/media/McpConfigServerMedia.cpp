/*
 * Answers the media queries of the configuration server as JSON objects. The three playlist
 * getters hand their service and result member to playlistResult(), which has the service work out
 * the list, while the listing getters pass documentsPath and a listing to visualsListingResult().
 * Nothing is kept here between calls.
 */
#include "McpConfigServer.h"

#include "PlaylistService.h"
#include "VisualsListings.h"

namespace {

// Problems only shorten the list (and leave a warning), so the answer is
// always a success.
QJsonObject playlistResult(const PlaylistService *service, const char *resultMember)
{
    // A null service gives an empty array under the same member, so a client finds that member
    // whether or not the service exists.
    return {
        {QStringLiteral("success"), true},
        {QLatin1String(resultMember), service ? service->resolveCurrentPlaylist() : QJsonArray()},
    };
}

} // namespace

QJsonObject McpConfigServer::getPlaylistImages() const
{
    return playlistResult(imageService.get(), "images");
}

QJsonObject McpConfigServer::getPlaylistVideos() const
{
    return playlistResult(videoService.get(), "videos");
}

QJsonObject McpConfigServer::getPlaylistAvatars() const
{
    return playlistResult(avatarService.get(), "avatars");
}

QJsonObject McpConfigServer::getImagePlaylists() const
{
    return visualsListingResult(documentsPath, VisualsListing::ImagePlaylists);
}

QJsonObject McpConfigServer::getVideoPlaylists() const
{
    return visualsListingResult(documentsPath, VisualsListing::VideoPlaylists);
}

QJsonObject McpConfigServer::getAvatarPlaylists() const
{
    return visualsListingResult(documentsPath, VisualsListing::AvatarPlaylists);
}

QJsonObject McpConfigServer::getAvailableStyles() const
{
    return visualsListingResult(documentsPath, VisualsListing::Styles);
}

QJsonObject McpConfigServer::getLogoImages() const
{
    return visualsListingResult(documentsPath, VisualsListing::Logos);
}
