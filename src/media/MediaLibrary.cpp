/*
 * Answers media queries by handing each playlist kind to its own service and each listing to the
 * shared folder lookup, which gets the documents path kept at construction.
 */
#include "media/MediaLibrary.h"

MediaLibrary::MediaLibrary(ConfigExposer *exposer, const QString &documentsPath)
    : imageService(exposer), videoService(exposer), avatarService(exposer), documents(documentsPath)
{}

const PlaylistService &MediaLibrary::service(PlaylistKind kind) const
{
    switch (kind) {
    case PlaylistKind::Video:
        return videoService;
    case PlaylistKind::Avatar:
        return avatarService;
    case PlaylistKind::Image:
        // Image leaves the switch and shares the final return with any value outside the enum.
        break;
    }
    return imageService;
}

QJsonObject MediaLibrary::currentPlaylist(PlaylistKind kind) const
{
    return service(kind).currentPlaylistResult();
}

QJsonObject MediaLibrary::listing(VisualsListing listing) const
{
    return visualsListingResult(documents, listing);
}
