#include "McpConfigServer.h"

// Placeholder bodies until the media library lands.
namespace {
QJsonObject notYet()
{
    return {{"success", false}, {"error", "Not implemented yet"}};
}
} // namespace

QJsonObject McpConfigServer::getPlaylistImages() const { return notYet(); }
QJsonObject McpConfigServer::getPlaylistVideos() const { return notYet(); }
QJsonObject McpConfigServer::getPlaylistAvatars() const { return notYet(); }
QJsonObject McpConfigServer::getImagePlaylists() const { return notYet(); }
QJsonObject McpConfigServer::getVideoPlaylists() const { return notYet(); }
QJsonObject McpConfigServer::getAvatarPlaylists() const { return notYet(); }
QJsonObject McpConfigServer::getAvailableStyles() const { return notYet(); }
QJsonObject McpConfigServer::getLogoImages() const { return notYet(); }
