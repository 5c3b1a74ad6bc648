#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class ConfigExposer;

enum class PlaylistKind { Image, Video, Avatar };

// One implementation for the three playlist services; the kind selects the
// row of the family table (folder, configuration member, log texts, result
// member).
class PlaylistService
{
public:
    PlaylistService(ConfigExposer *exposer, PlaylistKind kind);

    // Worked out afresh on every call from config.json's documentsPath, so a
    // documents folder changed while the server runs is seen at once.
    QString mediaFolder() const;
    QJsonArray resolveCurrentPlaylist() const;

    // success true and the entries under the kind's result member. Problems
    // only shorten the list (and leave a warning), so it never fails.
    QJsonObject currentPlaylistResult() const;

private:
    ConfigExposer *exposer;
    PlaylistKind kind;
};

class ImageService : public PlaylistService
{
public:
    explicit ImageService(ConfigExposer *exposer) : PlaylistService(exposer, PlaylistKind::Image) {}
};

class VideoService : public PlaylistService
{
public:
    explicit VideoService(ConfigExposer *exposer) : PlaylistService(exposer, PlaylistKind::Video) {}
};

class AvatarService : public PlaylistService
{
public:
    explicit AvatarService(ConfigExposer *exposer) : PlaylistService(exposer, PlaylistKind::Avatar) {}
};
