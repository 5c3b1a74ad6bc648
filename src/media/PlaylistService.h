#pragma once

#include <QJsonArray>
#include <QString>

class ConfigExposer;

enum class PlaylistKind { Image, Video, Avatar };

// One implementation for the three playlist services; the kind selects the
// row of the family table (folder, configuration member, log texts).
// Constructors stay inline so that the facade can own the services without
// the configuration library depending on this one.
class PlaylistService
{
public:
    PlaylistService(ConfigExposer *exposer, PlaylistKind kind) : exposer(exposer), kind(kind) {}

    QString mediaFolder() const;
    QJsonArray resolveCurrentPlaylist() const;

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
