/*
 * Loads and saves lists of DMX fixture records, once as variant maps and once as JSON objects.
 * Both loaders take their raw elements from readDmxFixtureRecords and both savers end in
 * writeFixtureDocument, so path rules and error texts are shared. Records are normalised on the
 * way in and again on the way out. Success is the bool result; the error text is optional.
 */
#include "dmx/DmxFixturesFile.h"

#include "config/ApplicationDirectory.h"
#include "dmx/DmxFixtureNormalizer.h"
#include "dmx/DmxJsonFile.h"
#include "dmx/DmxMemory.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

namespace {

QString withoutFileScheme(const QString &path)
{
    if (path.startsWith(QLatin1String("file://")))
        return QUrl(path, QUrl::TolerantMode).toLocalFile();
    return path;
}

// Blankness is tested after the scheme is removed, so a URL without a local path also falls back
// to the default file.
QString resolvedOrDefault(const QString &path)
{
    const QString local = withoutFileScheme(path);
    return local.trimmed().isEmpty() ? defaultDmxFixturesPath() : local;
}

// A relative path is looked up where the process runs first, then beside the
// executable, where the main application keeps its files.
QString resolvedForReading(const QString &path)
{
    const QString resolved = resolvedOrDefault(path);
    if (QFileInfo::exists(resolved) || !QDir::isRelativePath(resolved))
        return resolved;
    const QString besideExecutable = QDir(applicationDirectory()).filePath(resolved);
    // When neither place has the file, the path as first resolved is returned, so the "not found"
    // text names that one.
    return QFileInfo::exists(besideExecutable) ? besideExecutable : resolved;
}

// Existence plays no part here: a relative "rig.json" is written to the application directory even
// if a file of that name lies where the process runs.
QString resolvedForWriting(const QString &path)
{
    const QString resolved = resolvedOrDefault(path);
    return QDir::isRelativePath(resolved) ? QDir(applicationDirectory()).filePath(resolved) : resolved;
}

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// Clears the text so that a string reused by the caller does not keep an earlier failure.
bool succeed(QString *error)
{
    if (error)
        *error = QString();
    return true;
}

} // namespace

// Gives the elements as the file has them, neither filtered nor normalised. `elements` must not be
// null; it is left untouched on failure, and `error` is left untouched on success.
bool readDmxFixtureRecords(const QString &path, QJsonArray *elements, QString *error, DmxMemory *memory)
{
    const QString resolved = resolvedForReading(path);
    const DmxReadResult read = readDmxJsonFile(resolved, memory);
    switch (read.status) {
    case DmxReadStatus::NoRoom:
        return fail(error, memory->failure());
    case DmxReadStatus::NotFound:
        return fail(error, QStringLiteral("Fixtures file not found: %1").arg(resolved));
    case DmxReadStatus::CannotOpen:
        return fail(error, QStringLiteral("Cannot open fixtures file for reading: %1").arg(resolved));
    case DmxReadStatus::ParseError:
        return fail(error, QStringLiteral("Error parsing fixtures JSON: %1").arg(read.parseError));
    case DmxReadStatus::Ok:
        break;
    }

    // Both a bare array and {"fixtures": [...]} are read. A missing or non-array "fixtures" yields
    // an empty list and still counts as success.
    if (read.document.isArray())
        *elements = read.document.array();
    else if (read.document.isObject())
        *elements = read.document.object().value(QStringLiteral("fixtures")).toArray();
    else
        *elements = QJsonArray();
    return true;
}

namespace {

// Expects records that are already normalised. The object form is the only one written, so a file
// read as a bare array changes to {"fixtures": [...]} when saved to the same place.
bool writeFixtureDocument(const QString &path, const QJsonArray &normalized, QString *error)
{
    const QString resolved = resolvedForWriting(path);
    const QJsonDocument document(QJsonObject{{QStringLiteral("fixtures"), normalized}});
    const DmxWriteResult written = writeDmxJsonFile(resolved, document);
    switch (written.status) {
    case DmxWriteStatus::CannotCreateDirectory:
        return fail(error,
                    QStringLiteral("Cannot create directory for fixtures file: %1").arg(written.directory));
    case DmxWriteStatus::CannotWrite:
        return fail(error, QStringLiteral("Cannot write fixtures file: %1").arg(resolved));
    case DmxWriteStatus::Ok:
        break;
    }
    return succeed(error);
}

} // namespace

QString defaultDmxFixturesPath()
{
    return QDir(applicationDirectory()).filePath(QStringLiteral("dmx_fixtures/dmx_fixtures.json"));
}

bool loadDmxFixtures(const QString &path, QVariantList *fixtures, QString *error)
{
    QJsonArray elements;
    if (!readDmxFixtureRecords(path, &elements, error)) {
        // Emptied on failure so that the caller is not left with records from an earlier load.
        if (fixtures)
            fixtures->clear();
        return false;
    }
    QVariantList loaded;
    for (const QJsonValue &element : elements) {
        // Elements that are not objects are skipped, so [{...}, 5, {...}] loads as two fixtures.
        if (element.isObject())
            loaded.append(normalizeDmxFixture(element.toObject().toVariantMap()));
    }
    if (fixtures)
        *fixtures = loaded;
    return succeed(error);
}

bool saveDmxFixtures(const QString &path, const QVariantList &fixtures, QString *error)
{
    QJsonArray normalized;
    // Nothing is skipped when saving: an entry that is not a map converts to an empty one, which
    // the normaliser fills with defaults. An id generated here goes to the file only, since the
    // caller's list is not changed.
    for (const QVariant &fixture : fixtures)
        normalized.append(QJsonObject::fromVariantMap(normalizeDmxFixture(fixture.toMap())));
    return writeFixtureDocument(path, normalized, error);
}

// Follows the same steps as loadDmxFixtures but stays in JSON, which spares converting each record
// to a variant map.
bool loadDmxFixtureObjects(const QString &path, QJsonArray *fixtures, QString *error)
{
    QJsonArray elements;
    if (!readDmxFixtureRecords(path, &elements, error)) {
        if (fixtures)
            *fixtures = QJsonArray();
        return false;
    }
    QJsonArray loaded;
    for (const QJsonValue &element : elements) {
        if (element.isObject())
            loaded.append(normalizeDmxFixtureJson(element.toObject()));
    }
    if (fixtures)
        *fixtures = loaded;
    return succeed(error);
}

bool saveDmxFixtureObjects(const QString &path, const QJsonArray &fixtures, QString *error)
{
    QJsonArray normalized;
    // As in saveDmxFixtures, the number of entries is kept: a non-object reads as an empty object
    // and is saved as a default record.
    for (const QJsonValue &fixture : fixtures)
        normalized.append(normalizeDmxFixtureJson(fixture.toObject()));
    return writeFixtureDocument(path, normalized, error);
}
