/*
 * Turns the playlist selected in the configuration into a JSON array describing the media files it
 * names. The kind given at construction picks a table row, which supplies the folder, the
 * configuration member and the log texts for one shared routine. On each call that routine chooses
 * a playlist name, checks that it stays in the media folder, opens the file and looks up its lines
 * on disk. No result is cached, so edits to the playlist show on the next call.
 */
#include "media/PlaylistService.h"

#include "config/ConfigExposer.h"
#include "config/DocumentsPath.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

// What sets the three services apart; everything else is shared.
struct PlaylistFamilyRow
{
    const char *folderSuffix;
    const char *currentPlaylistMember;
    const char *openFailedWarning;
    const char *fileMissingWarning;
    const char *outsideWarning;
    const char *resultMember;
};

const PlaylistFamilyRow &familyRow(PlaylistKind kind)
{
    static const PlaylistFamilyRow rows[] = {
        {"/Visuals/Images", "currentImageFile",
         "[ImageService] Failed to open image list file:", "[ImageService] Image file not found:",
         "[ImageService] Image list outside the Visuals/Images folder, not read:", "images"},
        {"/Visuals/Videos", "currentVideoFile",
         "[VideoService] Failed to open video list file:", "[VideoService] Video file not found:",
         "[VideoService] Video list outside the Visuals/Videos folder, not read:", "videos"},
        {"/Visuals/Avatars", "currentAvatarFile",
         "[AvatarService] Failed to open avatar list file:", "[AvatarService] Avatar file not found:",
         "[AvatarService] Avatar list outside the Visuals/Avatars folder, not read:", "avatars"},
    };
    // The indexes must follow the order of the rows above, since only position ties a row to its
    // kind.
    switch (kind) {
    case PlaylistKind::Image:
        return rows[0];
    case PlaylistKind::Video:
        return rows[1];
    case PlaylistKind::Avatar:
        return rows[2];
    }
    return rows[0];
}

QJsonObject entryFor(const QString &line, const QString &filePath, const QFileInfo &info)
{
    return {
        {QStringLiteral("filename"), line},
        {QStringLiteral("path"), filePath},
        {QStringLiteral("size"), info.size()},
        {QStringLiteral("modified"), info.lastModified().toLocalTime().toString(Qt::ISODate)},
    };
}

// The name comes from the configuration, which any client may set: joined to
// the media folder it must not climb out of it, or a client could have any
// file on the machine read (and each of its lines written to the log).
bool staysInside(const QString &folder, const QString &name)
{
    const QString cleanFolder = QDir::cleanPath(folder);
    const QString cleanPath = QDir::cleanPath(folder + QLatin1Char('/') + name);
    // The slash matters: in /m/Images the name ../Images2/a.txt cleans to /m/Images2/a.txt, which
    // begins with /m/Images but not with /m/Images/, so it is refused. The name sub/../a.txt
    // cleans to /m/Images/a.txt and passes. Only text is compared, so the file need not exist.
    return cleanPath == cleanFolder || cleanPath.startsWith(cleanFolder + QLatin1Char('/'));
}

} // namespace

PlaylistService::PlaylistService(ConfigExposer *exposer, PlaylistKind kind) : exposer(exposer), kind(kind) {}

QString PlaylistService::mediaFolder() const
{
    return documentsPathFromConfigJson() + QLatin1String(familyRow(kind).folderSuffix);
}

QJsonArray PlaylistService::resolveCurrentPlaylist() const
{
    const PlaylistFamilyRow &row = familyRow(kind);
    QJsonArray entries;

    const QJsonObject configuration = exposer ? exposer->config() : QJsonObject();
    // Taken once, so the inside check, the playlist file and its entries share one folder even if
    // the configured one changes meanwhile.
    const QString folder = mediaFolder();

    QString playlistName = QStringLiteral("default.txt");
    const QJsonValue visualization = configuration.value(QStringLiteral("visualization"));
    if (visualization.isObject()) {
        const QJsonValue current = visualization.toObject().value(QLatin1String(row.currentPlaylistMember));
        // A missing or null member keeps default.txt. Any other value that is not a string becomes
        // an empty name; the path is then the folder itself, which does not open as a file, so the
        // list stays empty and a warning is logged.
        if (!current.isNull() && !current.isUndefined())
            playlistName = current.toString();
    }

    if (!playlistName.isEmpty() && !staysInside(folder, playlistName)) {
        qWarning() << row.outsideWarning << playlistName;
        return entries;
    }

    // The listings name playlists without ".txt"; a name picked from them
    // means that file when it has none of its own.
    QString playlistPath = folder + QLatin1Char('/') + playlistName;
    const QString withExtension = playlistPath + QStringLiteral(".txt");
    // For the name party, party.txt is used only if no file party exists; if neither does, the
    // path stays without the extension and the warning below shows it that way.
    if (!playlistName.isEmpty() && !QFileInfo(playlistPath).isFile() && QFileInfo(withExtension).isFile())
        playlistPath = withExtension;
    QFile playlist(playlistPath);
    if (!playlist.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << row.openFailedWarning << playlistPath;
        return entries;
    }

    QTextStream stream(&playlist);
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Entries are relative to the media folder, not to the playlist's own place in it: b.png
        // listed in sub/a.txt means b.png directly under the folder.
        const QString filePath = folder + QLatin1Char('/') + line;
        const QFileInfo info(filePath);
        if (!info.exists()) {
            qWarning() << row.fileMissingWarning << filePath;
            continue;
        }
        entries.append(entryFor(line, filePath, info));
    }
    playlist.close();
    return entries;
}

QJsonObject PlaylistService::currentPlaylistResult() const
{
    return {
        {QStringLiteral("success"), true},
        {QLatin1String(familyRow(kind).resultMember), resolveCurrentPlaylist()},
    };
}
