#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The Visuals folder under the platform documents folder, used when no
// documents path was configured.
QString defaultVisualsFolder();

// Complete base names of the readable, non-hidden files of one sub-folder that
// match any of the patterns (letter case ignored), sorted by file name.
QJsonArray listBaseNames(const QString &visualsFolder, const QString &subFolder, const QStringList &patterns);

// The five name listings of the Visuals folder.
enum class VisualsListing { ImagePlaylists, VideoPlaylists, AvatarPlaylists, Styles, Logos };

// Tool result for one listing below the given documents path (empty: the
// platform documents folder): success true and the names under the listing's
// result member.
QJsonObject visualsListingResult(const QString &documentsPath, VisualsListing listing);
