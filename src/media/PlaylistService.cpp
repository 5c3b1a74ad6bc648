#include "PlaylistService.h"

// Placeholder bodies until the media library lands.
QString PlaylistService::mediaFolder() const
{
    return {};
}

QJsonArray PlaylistService::resolveCurrentPlaylist() const
{
    return {};
}
