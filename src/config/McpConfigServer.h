#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

class ConfigExposer;
class ImageService;
class VideoService;
class AvatarService;

// The facade through which the tool layer reaches everything that does not go
// over the main application's HTTP API. Media operations live in src/media,
// DMX operations in src/dmx.
class McpConfigServer : public QObject
{
    Q_OBJECT
public:
    McpConfigServer(ConfigExposer *exposer, const QString &documentsPath, QObject *parent = nullptr);
    ~McpConfigServer() override;

    // Playlists (src/media/McpConfigServerMedia.cpp)
    QJsonObject getPlaylistImages() const;
    QJsonObject getPlaylistVideos() const;
    QJsonObject getPlaylistAvatars() const;

    // Folder listings (src/media/McpConfigServerMedia.cpp)
    QJsonObject getImagePlaylists() const;
    QJsonObject getVideoPlaylists() const;
    QJsonObject getAvatarPlaylists() const;
    QJsonObject getAvailableStyles() const;
    QJsonObject getLogoImages() const;

    // DMX files (src/dmx/McpConfigServerDmx.cpp)
    QJsonObject getDmxFixtures() const;
    QJsonObject setDmxFixtures(const QJsonArray &fixtures);
    QJsonObject getDmxScenes() const;
    QJsonObject setDmxScenes(const QJsonArray &scenes);
    QJsonObject setDmxScenes(const QJsonObject &scenes);
    QJsonObject getDmxPatternsFixtures() const;
    QJsonObject setDmxPatternsFixtures(const QJsonArray &patterns);
    QJsonObject setDmxPatternsFixtures(const QJsonObject &patterns);
    QJsonObject getDmxPatternsLaser() const;
    QJsonObject setDmxPatternsLaser(const QJsonArray &patterns);
    QJsonObject setDmxPatternsLaser(const QJsonObject &patterns);

    QString documentsFolder() const { return documentsPath; }
    ConfigExposer *configExposer() const { return exposer; }

private:
    ConfigExposer *exposer;
    std::unique_ptr<ImageService> imageService;
    std::unique_ptr<VideoService> videoService;
    std::unique_ptr<AvatarService> avatarService;
    QString documentsPath;
};
