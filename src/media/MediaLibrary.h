#pragma once

#include "media/PlaylistService.h"
#include "media/VisualsListings.h"

#include <QJsonObject>
#include <QString>

class ConfigExposer;

// What the media tools answer from: the playlists currently selected and the
// name listings of the Visuals folder. The listings look under the documents
// folder start-up resolved; the playlists find theirs from config.json on
// every call, through the same rule.
class MediaLibrary
{
public:
    // An empty documents path means the platform documents folder (for the listings).
    MediaLibrary(ConfigExposer *exposer, const QString &documentsPath);

    // Tool results, always success true: a problem only shortens the list.
    QJsonObject currentPlaylist(PlaylistKind kind) const;
    QJsonObject listing(VisualsListing listing) const;

    const QString &documentsPath() const { return documents; }

private:
    const PlaylistService &service(PlaylistKind kind) const;

    ImageService imageService;
    VideoService videoService;
    AvatarService avatarService;
    QString documents;
};
