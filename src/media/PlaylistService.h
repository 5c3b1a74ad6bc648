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
    // The documents folder is the one start-up resolved, the same the folder
    // listings use; empty means the platform documents folder.
    PlaylistService(ConfigExposer *exposer, PlaylistKind kind, const QString &documentsPath);

    QString mediaFolder() const;
    QJsonArray resolveCurrentPlaylist() const;

    // success true and the entries under the kind's result member. Problems
    // only shorten the list (and leave a warning), so it never fails.
    QJsonObject currentPlaylistResult() const;

private:
    ConfigExposer *exposer;
    PlaylistKind kind;
    QString documentsPath;
};

class ImageService : public PlaylistService
{
public:
    ImageService(ConfigExposer *exposer, const QString &documentsPath)
        : PlaylistService(exposer, PlaylistKind::Image, documentsPath)
    {}
};

class VideoService : public PlaylistService
{
public:
    VideoService(ConfigExposer *exposer, const QString &documentsPath)
        : PlaylistService(exposer, PlaylistKind::Video, documentsPath)
    {}
};

class AvatarService : public PlaylistService
{
public:
    AvatarService(ConfigExposer *exposer, const QString &documentsPath)
        : PlaylistService(exposer, PlaylistKind::Avatar, documentsPath)
    {}
};
