#include "dmx/DmxShowFiles.h"

#include "budget/ResourceLimits.h"
#include "dmx/DmxDataFiles.h"
#include "dmx/DmxFixtureNormalizer.h"
#include "dmx/DmxFixturesFile.h"

#include <QJsonArray>

namespace {

// Every channel becomes a record in memory and on disk, so a few bytes per
// fixture can ask for a file of hundreds of megabytes; the file is left alone
// when a write asks for more than a large rig needs.
QString fixturesOverBound(const QJsonArray &fixtures)
{
    const qint64 maxFixtures = ResourceLimits::effective(ResourceLimits::maxDmxFixturesPerWrite);
    const qint64 maxChannels = ResourceLimits::effective(ResourceLimits::maxDmxChannelsPerWrite);
    if (fixtures.size() > maxFixtures)
        return QStringLiteral("Too many fixtures: at most %1 fixtures per write").arg(maxFixtures);
    const qint64 maxSubfixtures = ResourceLimits::effective(ResourceLimits::maxDmxSubfixturesPerWrite);
    qint64 channels = 0;
    qint64 subfixtures = 0;
    for (const QJsonValue &fixture : fixtures) {
        const QJsonObject record = fixture.toObject();
        channels += normalizedDmxChannelCount(record);
        subfixtures += record.value(QLatin1String("subfixtures")).toArray().size();
        if (channels > maxChannels)
            return QStringLiteral("Too many channels: at most %1 channels across the fixtures of one write")
                .arg(maxChannels);
        if (subfixtures > maxSubfixtures)
            return QStringLiteral(
                       "Too many subfixtures: at most %1 subfixtures across the fixtures of one write")
                .arg(maxSubfixtures);
    }
    return {};
}

QJsonObject failure(const QString &error)
{
    return {{QStringLiteral("success"), false}, {QStringLiteral("error"), error}};
}

QJsonObject readFixtures()
{
    QJsonArray fixtures;
    QString error;
    if (!loadDmxFixtureObjects(QString(), &fixtures, &error))
        return failure(error);
    return {{QStringLiteral("success"), true}, {QStringLiteral("fixtures"), fixtures}};
}

QJsonObject writeFixtures(const QJsonArray &fixtures)
{
    QJsonArray objects;
    for (const QJsonValue &fixture : fixtures) {
        if (fixture.isObject())
            objects.append(fixture);
    }
    const QString overBound = fixturesOverBound(objects);
    if (!overBound.isEmpty())
        return failure(overBound);

    QString error;
    if (!saveDmxFixtureObjects(QString(), objects, &error))
        return failure(error);

    // Answer with what the file now holds, so ids generated while saving are
    // the ones the client sees.
    QJsonArray reloaded;
    if (!loadDmxFixtureObjects(QString(), &reloaded, &error))
        return {{QStringLiteral("success"), true},
                {QStringLiteral("warning"), QStringLiteral("Saved fixtures but failed to reload: ") + error}};
    return {{QStringLiteral("success"), true}, {QStringLiteral("fixtures"), reloaded}};
}

// What sets the four files apart, in the order of DmxShowFile.
struct ShowFileRow
{
    // Scenes and patterns are stored whole, as their kind in DmxDataFiles
    // says; null for the fixtures file, which is normalised and bounded.
    const DmxDataFileKind *storedWhole;
    const char *contentError;
};

const ShowFileRow &rowOf(DmxShowFile file)
{
    static const ShowFileRow rows[] = {
        {nullptr, "fixtures must be array"},
        {&dmxScenesFile, "scenes must be object or array"},
        {&dmxMovementPatternsFile, "patterns must be object or array"},
        {&dmxLaserPatternsFile, "patterns must be object or array"},
    };
    return rows[static_cast<int>(file)];
}

} // namespace

QJsonObject readDmxShowFile(DmxShowFile file)
{
    const ShowFileRow &row = rowOf(file);
    return row.storedWhole ? readDmxDataFile(*row.storedWhole) : readFixtures();
}

bool dmxShowFileTakesObject(DmxShowFile file)
{
    return rowOf(file).storedWhole != nullptr;
}

QString dmxShowFileContentError(DmxShowFile file, const QJsonValue &content)
{
    if (content.isArray() || (dmxShowFileTakesObject(file) && content.isObject()))
        return {};
    return QLatin1String(rowOf(file).contentError);
}

QJsonObject writeDmxShowFile(DmxShowFile file, const QJsonValue &content)
{
    const QString refused = dmxShowFileContentError(file, content);
    if (!refused.isEmpty())
        return failure(refused);
    const ShowFileRow &row = rowOf(file);
    if (!row.storedWhole)
        return writeFixtures(content.toArray());
    if (content.isObject())
        return writeDmxDataFile(*row.storedWhole, content.toObject());
    return writeDmxDataFile(*row.storedWhole, content.toArray());
}
