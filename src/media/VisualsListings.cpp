/*
 * Lists the names of files in the sub-folders of the Visuals folder. A table row gives each
 * listing its sub-folder, file patterns and result member; visualsListingResult() picks the row,
 * settles which Visuals folder applies and lets listBaseNames() scan it.
 */
#include "media/VisualsListings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

struct ListingRow
{
    const char *subFolder;
    QStringList patterns;
    const char *resultMember;
};

const ListingRow &listingRow(VisualsListing listing)
{
    static const ListingRow rows[] = {
        {"Images", {QStringLiteral("*.txt")}, "playlists"},
        {"Videos", {QStringLiteral("*.txt")}, "playlists"},
        {"Avatars", {QStringLiteral("*.txt")}, "playlists"},
        {"Styles", {QStringLiteral("*.json")}, "styles"},
        {"Logos",
         {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.png"),
          QStringLiteral("*.gif")},
         "logos"},
    };
    // Row order must match these indexes. The three playlist listings share one result member, so
    // only the sub-folder tells them apart.
    switch (listing) {
    case VisualsListing::ImagePlaylists:
        return rows[0];
    case VisualsListing::VideoPlaylists:
        return rows[1];
    case VisualsListing::AvatarPlaylists:
        return rows[2];
    case VisualsListing::Styles:
        return rows[3];
    case VisualsListing::Logos:
        return rows[4];
    }
    return rows[0];
}

} // namespace

QString defaultVisualsFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .filePath(QStringLiteral("Visuals"));
}

QJsonArray listBaseNames(const QString &visualsFolder, const QString &subFolder, const QStringList &patterns)
{
    QJsonArray names;
    const QDir folder(QDir(visualsFolder).filePath(subFolder));
    // A missing sub-folder counts as an empty listing, which the caller still reports as a
    // success.
    if (!folder.exists())
        return names;

    // Without QDir::CaseSensitive the name filters ignore letter case; the
    // sort by name without IgnoreCase or LocaleAware compares plain strings.
    const QFileInfoList files = folder.entryInfoList(patterns, QDir::Files | QDir::Readable, QDir::Name);
    // Only the last suffix goes: my.mix.txt becomes my.mix. Logos a.gif and a.png both give a, and
    // both stay in the array, as duplicates are not removed.
    for (const QFileInfo &file : files)
        names.append(file.completeBaseName());
    return names;
}

QJsonObject visualsListingResult(const QString &documentsPath, VisualsListing listing)
{
    const ListingRow &row = listingRow(listing);
    const QString visualsFolder = documentsPath.isEmpty()
                                      ? defaultVisualsFolder()
                                      : QDir(documentsPath).filePath(QStringLiteral("Visuals"));
    return {
        {QStringLiteral("success"), true},
        {QLatin1String(row.resultMember),
         listBaseNames(visualsFolder, QLatin1String(row.subFolder), row.patterns)},
    };
}
