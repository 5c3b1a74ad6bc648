#include "McpConfigServer.h"

#include "DmxDataFiles.h"
#include "DmxFixtureNormalizer.h"
#include "DmxFixturesFile.h"
#include "ResourceLimits.h"

namespace {

// Every channel becomes a record in memory and on disk, so a few bytes per
// fixture can ask for a file of hundreds of megabytes; the file is left alone
// when a write asks for more than a large rig needs.
QString fixturesOverBound(const QJsonArray &fixtures)
{
    const qint64 maxFixtures =
        ResourceLimits::effective("maxDmxFixturesPerWrite", ResourceLimits::maxDmxFixturesPerWrite);
    const qint64 maxChannels =
        ResourceLimits::effective("maxDmxChannelsPerWrite", ResourceLimits::maxDmxChannelsPerWrite);
    if (fixtures.size() > maxFixtures)
        return QStringLiteral("Too many fixtures: at most %1 fixtures per write").arg(maxFixtures);
    const qint64 maxSubfixtures =
        ResourceLimits::effective("maxDmxSubfixturesPerWrite", ResourceLimits::maxDmxSubfixturesPerWrite);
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

} // namespace

// The DMX operations work on files under the application directory and use
// no member of the facade.

QJsonObject McpConfigServer::getDmxFixtures() const
{
    QJsonArray fixtures;
    QString error;
    if (!loadDmxFixtureObjects(QString(), &fixtures, &error))
        return {{"success", false}, {"error", error}};
    return {{"success", true}, {"fixtures", fixtures}};
}

QJsonObject McpConfigServer::setDmxFixtures(const QJsonArray &fixtures)
{
    QJsonArray objects;
    for (const QJsonValue &fixture : fixtures) {
        if (fixture.isObject())
            objects.append(fixture);
    }
    const QString overBound = fixturesOverBound(objects);
    if (!overBound.isEmpty())
        return {{"success", false}, {"error", overBound}};

    QString error;
    if (!saveDmxFixtureObjects(QString(), objects, &error))
        return {{"success", false}, {"error", error}};

    // Answer with what the file now holds, so ids generated while saving are
    // the ones the client sees.
    QJsonArray reloaded;
    if (!loadDmxFixtureObjects(QString(), &reloaded, &error))
        return {{"success", true},
                {"warning", QStringLiteral("Saved fixtures but failed to reload: ") + error}};
    return {{"success", true}, {"fixtures", reloaded}};
}

QJsonObject McpConfigServer::getDmxScenes() const
{
    return readDmxDataFile(dmxScenesFile);
}

QJsonObject McpConfigServer::setDmxScenes(const QJsonArray &scenes)
{
    return writeDmxDataFile(dmxScenesFile, scenes);
}

QJsonObject McpConfigServer::setDmxScenes(const QJsonObject &scenes)
{
    return writeDmxDataFile(dmxScenesFile, scenes);
}

QJsonObject McpConfigServer::getDmxPatternsFixtures() const
{
    return readDmxDataFile(dmxMovementPatternsFile);
}

QJsonObject McpConfigServer::setDmxPatternsFixtures(const QJsonArray &patterns)
{
    return writeDmxDataFile(dmxMovementPatternsFile, patterns);
}

QJsonObject McpConfigServer::setDmxPatternsFixtures(const QJsonObject &patterns)
{
    return writeDmxDataFile(dmxMovementPatternsFile, patterns);
}

QJsonObject McpConfigServer::getDmxPatternsLaser() const
{
    return readDmxDataFile(dmxLaserPatternsFile);
}

QJsonObject McpConfigServer::setDmxPatternsLaser(const QJsonArray &patterns)
{
    return writeDmxDataFile(dmxLaserPatternsFile, patterns);
}

QJsonObject McpConfigServer::setDmxPatternsLaser(const QJsonObject &patterns)
{
    return writeDmxDataFile(dmxLaserPatternsFile, patterns);
}
