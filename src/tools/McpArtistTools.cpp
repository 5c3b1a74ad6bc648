/*
 * Offers three tools over the artist part of the configuration: listing the artists, reading the
 * selected one and selecting another. The two readers are plain functions from a configuration
 * object to an outcome, wrapped by readingTool(). Selecting runs in steps: checkIndex() judges the
 * argument alone, setCurrentArtist() compares it with the fetched list, and writeThenRead() posts
 * the patch and is handed currentArtist() to form the answer, so both tools describe the selected
 * artist in the same way.
 */
#include "tools/McpConfigPaths.h"
#include "tools/McpServer.h"
#include "tools/McpToolRegistry.h"
#include "tools/McpToolResults.h"
#include "tools/McpToolSchemas.h"

#include <QJsonArray>

#include <cmath>
#include <utility>

namespace {

const QString sectionInvalid = QStringLiteral("Section not found or invalid: artist");

McpToolOutcome artistsOf(const QJsonObject &config)
{
    // Older configurations keep the list at the root; the root wins when both exist.
    bool found = false;
    // valueAtPath() counts null as absent, so a null list at the root still falls through to the
    // nested one.
    QJsonValue artists = valueAtPath(config, QStringLiteral("artists"), &found);
    if (!found)
        artists = valueAtPath(config, QStringLiteral("artist.artists"), &found);
    if (!found)
        return toolFailure(QStringLiteral("Section not found: artists (or artist.artists)"));
    return toolSuccess(QStringLiteral("artists"), artists);
}

// The index is reported as read even when the default is used: with two artists and a stored index
// of 7, the answer holds defaultArtist and index 7.
McpToolOutcome currentArtist(const QJsonObject &config)
{
    const QJsonValue artistSection = config.value(QStringLiteral("artist"));
    if (!artistSection.isObject())
        return toolFailure(sectionInvalid);
    const QJsonObject artist = artistSection.toObject();

    // toInt gives 0 for anything that is not a whole number within 32 bits.
    const int index = artist.value(QStringLiteral("currentArtistIndex")).toInt(0);
    // A missing or mistyped list becomes an empty array, which no index fits, so the default
    // applies.
    const QJsonArray artists = artist.value(QStringLiteral("artists")).toArray();
    QJsonObject current = artist.value(QStringLiteral("defaultArtist")).toObject();
    if (index >= 0 && index < artists.size() && artists.at(index).isObject())
        current = artists.at(index).toObject();

    if (current.isEmpty())
        return toolFailure(QStringLiteral("No current artist found and defaultArtist is empty"));
    return QJsonObject{{QStringLiteral("success"), true},
                       {QStringLiteral("artist"), current},
                       {QStringLiteral("index"), index}};
}

// Checked before anything is fetched. A whole number is posted as the client
// gave it, so that large values keep their value.
QString checkIndex(const QJsonObject &arguments)
{
    const QJsonValue index = arguments.value(QStringLiteral("index"));
    const double number = index.toDouble();
    if (!index.isDouble() || !std::isfinite(number) || std::floor(number) != number)
        return QStringLiteral("Argument 'index' must be an integer");
    if (number < 0)
        return QStringLiteral("Argument 'index' must be >= 0");
    return {};
}

// Reads first, so that an index past the end of the list is refused without
// writing; reads again after the write.
void setCurrentArtist(McpServer &server, const QJsonObject &arguments, McpToolDone done)
{
    const QJsonValue index = arguments.value(QStringLiteral("index"));
    // The server is captured by reference and must outlive the pending fetch. Each path through
    // the callback has to hand on finish, or the tool call would get no answer.
    fetchConfigThen(
        server, std::move(done), [&server, index](const QJsonObject &config, const McpToolDone &finish) {
            const QJsonValue artistSection = config.value(QStringLiteral("artist"));
            if (!artistSection.isObject()) {
                finish(toolFailure(sectionInvalid));
                return;
            }
            const QJsonArray artists = artistSection.toObject().value(QStringLiteral("artists")).toArray();
            // Compared as doubles, so a huge index is not narrowed first. With three artists 2
            // passes and 3 is refused; with no list every index is refused.
            if (index.toDouble() >= static_cast<double>(artists.size())) {
                finish(toolFailure(QStringLiteral("Argument 'index' is out of range for artist.artists")));
                return;
            }
            // A fixed key always has segments, so the patch cannot fail.
            const QJsonObject patch = buildPatch(QStringLiteral("artist.currentArtistIndex"), index, nullptr);
            writeThenRead(server, patch, currentArtist, finish);
        });
}

} // namespace

void appendArtistTools(McpToolRegistry &registry)
{
    registry.append(
        asyncToolRow("get_artists", "Get all artists defined in the configuration (artists section).",
                     emptySchema(), readingTool(artistsOf), {}, "List the artists", McpToolKind::reads));
    registry.append(asyncToolRow("get_current_artist",
                                 "Get the configuration of the currently selected artist based on "
                                 "artist.currentArtistIndex, falling back to defaultArtist when needed.",
                                 emptySchema(), readingTool(currentArtist), {}, "Read the current artist",
                                 McpToolKind::reads));
    // The schema gives only the type and meaning; the lower limit is held by checkIndex(), the
    // upper one by setCurrentArtist(), which needs the fetched list.
    const QJsonObject index{
        {"type", "integer"},
        {"description", "Index into artist.artists to select as the current artist (0-based)."}};
    registry.append(
        asyncToolRow("set_current_artist",
                     "Set the currently selected artist by updating artist.currentArtistIndex and returning "
                     "the resulting current artist.",
                     argumentsSchema({{"index", index}}), writingTool(setCurrentArtist), checkIndex,
                     "Select the current artist", McpToolKind::selects));
}
