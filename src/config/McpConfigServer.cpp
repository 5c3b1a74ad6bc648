#include "McpConfigServer.h"

#include "ConfigExposer.h"
#include "PlaylistService.h"

McpConfigServer::McpConfigServer(ConfigExposer *exposer, const QString &documentsPath, QObject *parent)
    : QObject(parent)
    , exposer(exposer)
    , imageService(std::make_unique<ImageService>(exposer))
    , videoService(std::make_unique<VideoService>(exposer))
    , avatarService(std::make_unique<AvatarService>(exposer))
    , documentsPath(documentsPath)
{
    Q_ASSERT(exposer);
}

// Members are released in reverse order: avatar, video, then image service.
McpConfigServer::~McpConfigServer() = default;
