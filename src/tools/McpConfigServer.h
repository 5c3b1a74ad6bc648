#pragma once

#include "media/MediaLibrary.h"

#include <QObject>
#include <QString>

class ConfigExposer;

// What the tool layer holds beside its client of the main application's API:
// the media library (the playlists and listings under the documents folder
// start-up resolved) and the start-up configuration the tools merge what they
// see into. The DMX show files need no state and are reached directly.
class McpConfigServer : public QObject
{
    Q_OBJECT
public:
    McpConfigServer(ConfigExposer *exposer, const QString &documentsPath, QObject *parent = nullptr);

    const MediaLibrary &mediaLibrary() const { return media; }
    ConfigExposer *configExposer() const { return exposer; }

private:
    ConfigExposer *exposer;
    MediaLibrary media;
};
