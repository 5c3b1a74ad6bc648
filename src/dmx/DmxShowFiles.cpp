#include "dmx/DmxShowFiles.h"

#include "budget/ResourceLimits.h"
#include "dmx/DmxAnswering.h"
#include "dmx/DmxDataFiles.h"
#include "dmx/DmxFixtureNormalizer.h"
#include "dmx/DmxFixturesFile.h"
#include "dmx/DmxMemory.h"

#include <QJsonArray>

#include <utility>

namespace {

// Every channel becomes a record in memory and on disk, so a few bytes per
// fixture can ask for a file of hundreds of megabytes; the file is left alone
// when a write asks for more than a large rig needs, and a file that holds
// more (written by someone else) is not expanded into memory either.
QString fixturesOverBound(const QJsonArray &fixtures, bool reading)
{
    const qint64 maxFixtures = ResourceLimits::effective(ResourceLimits::maxDmxFixturesPerWrite);
    const qint64 maxChannels = ResourceLimits::effective(ResourceLimits::maxDmxChannelsPerWrite);
    const qint64 maxSubfixtures = ResourceLimits::effective(ResourceLimits::maxDmxSubfixturesPerWrite);
    const auto over = [reading](const char *what, const char *bound, qint64 most) {
        if (reading)
            return QStringLiteral("Fixtures file holds too many %1: at most %2 (bound %3)")
                .arg(QLatin1String(what))
                .arg(most)
                .arg(QLatin1String(bound));
        if (qstrcmp(what, "fixtures") == 0)
            return QStringLiteral("Too many fixtures: at most %1 fixtures per write").arg(most);
        return QStringLiteral("Too many %1: at most %2 %1 across the fixtures of one write")
            .arg(QLatin1String(what))
            .arg(most);
    };
    qint64 count = 0;
    qint64 channels = 0;
    qint64 subfixtures = 0;
    for (const QJsonValue &fixture : fixtures) {
        if (!fixture.isObject())
            continue;
        if (++count > maxFixtures)
            return over("fixtures", "maxDmxFixturesPerWrite", maxFixtures);
        const QJsonObject record = fixture.toObject();
        channels += normalizedDmxChannelCount(record);
        subfixtures += record.value(QLatin1String("subfixtures")).toArray().size();
        if (channels > maxChannels)
            return over("channels", "maxDmxChannelsPerWrite", maxChannels);
        if (subfixtures > maxSubfixtures)
            return over("subfixtures", "maxDmxSubfixturesPerWrite", maxSubfixtures);
    }
    return {};
}

QJsonArray normalizedObjects(const QJsonArray &fixtures)
{
    QJsonArray normalized;
    for (const QJsonValue &fixture : fixtures) {
        if (fixture.isObject())
            normalized.append(normalizeDmxFixtureJson(fixture.toObject()));
    }
    return normalized;
}

QJsonObject fixturesResult(const QJsonArray &fixtures)
{
    return {{QStringLiteral("success"), true}, {QStringLiteral("fixtures"), fixtures}};
}

DmxAnswer readFixtures()
{
    DmxMemory memory(QStringLiteral("Fixtures file"));
    QJsonArray records;
    QString error;
    if (!readDmxFixtureRecords(QString(), &records, &error, &memory))
        return DmxAnswer::failure(error);
    const QString overBound = fixturesOverBound(records, true);
    if (!overBound.isEmpty())
        return DmxAnswer::failure(overBound);
    return answerDmxResult(fixturesResult(normalizedObjects(records)), memory);
}

// The answer holds the records exactly as written, ids generated while
// normalising included: the same records a read of the file gives back,
// without reading and parsing it once more.
DmxAnswer writeFixtures(const QJsonArray &fixtures)
{
    const QString overBound = fixturesOverBound(fixtures, false);
    if (!overBound.isEmpty())
        return DmxAnswer::failure(overBound);

    const QString path = defaultDmxFixturesPath();
    DmxMemory memory(QStringLiteral("Fixtures"));
    DmxStored stored = storeDmxResult(path, fixturesResult(normalizedObjects(fixtures)),
                                      QStringLiteral("fixtures"), true, memory.subject(), memory);
    switch (stored.status) {
    case DmxStored::CannotCreateDirectory:
        return DmxAnswer::failure(
            QStringLiteral("Cannot create directory for fixtures file: %1").arg(stored.directory));
    case DmxStored::CannotWrite:
        return DmxAnswer::failure(QStringLiteral("Cannot write fixtures file: %1").arg(path));
    case DmxStored::Refused:
    case DmxStored::Ok:
        break;
    }
    return std::move(stored.answer);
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

DmxAnswer answerDmxShowFileRead(DmxShowFile file)
{
    const ShowFileRow &row = rowOf(file);
    return row.storedWhole ? readDmxDataFile(*row.storedWhole) : readFixtures();
}

QJsonObject readDmxShowFile(DmxShowFile file)
{
    return answerDmxShowFileRead(file).result;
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

DmxAnswer answerDmxShowFileWrite(DmxShowFile file, const QJsonValue &content)
{
    const QString refused = dmxShowFileContentError(file, content);
    if (!refused.isEmpty())
        return DmxAnswer::failure(refused);
    const ShowFileRow &row = rowOf(file);
    if (!row.storedWhole)
        return writeFixtures(content.toArray());
    if (content.isObject())
        return writeDmxDataFile(*row.storedWhole, content.toObject());
    return writeDmxDataFile(*row.storedWhole, content.toArray());
}

QJsonObject writeDmxShowFile(DmxShowFile file, const QJsonValue &content)
{
    return answerDmxShowFileWrite(file, content).result;
}
