/*
 * Reads and writes three JSON files kept under the application directory, using one reader and one
 * writer driven by a table entry per kind. The entry supplies the path function, the result member
 * and the error texts, so the code branches on a kind only through its two flags. Each call makes
 * one DmxMemory and carries it from the file access to the answer. Content is passed on as it
 * stands; only its top-level type is looked at.
 */
#include "dmx/DmxDataFiles.h"

#include "config/ApplicationDirectory.h"
#include "dmx/DmxAnswering.h"
#include "dmx/DmxJsonFile.h"
#include "dmx/DmxMemory.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonValue>

#include <utility>

namespace {

QString underApplicationDirectory(const char *relativePath)
{
    return QDir(applicationDirectory()).filePath(QString::fromLatin1(relativePath));
}

DmxAnswer failure(const QString &message)
{
    return DmxAnswer::failure(message);
}

// The member name comes from the kind: scenes answer as {"success": true, "scenes": ...}, while
// both pattern kinds use "patterns".
QJsonObject success(const DmxDataFileKind &kind, const QJsonValue &value)
{
    return QJsonObject{{QStringLiteral("success"), true}, {QString::fromLatin1(kind.member), value}};
}

// Joins without a separator, which is why the table texts that take a path or parser message end
// in ": ".
QString withSuffix(const char *message, const QString &suffix)
{
    return QString::fromLatin1(message) + suffix;
}

} // namespace

QString dmxScenesPath()
{
    return underApplicationDirectory("dmx_scenes/dmx_scenes.json");
}

QString dmxMovementPatternsPath()
{
    return underApplicationDirectory("dmx_movement_patterns/dmx_movement_patterns.json");
}

QString dmxLaserPatternsPath()
{
    return underApplicationDirectory("dmx_movement_patterns/dmx_laser_movement_patterns.json");
}

// Filled by position, so the entries must keep the order of the struct's fields. The path is a
// function pointer, so the application directory is asked for at each call rather than during
// static initialisation.
const DmxDataFileKind dmxScenesFile = {
    dmxScenesPath,
    "scenes",
    "DMX scenes",
    true,
    true,
    "DMX scenes path is empty",
    "DMX scenes file not found: ",
    "Cannot open DMX scenes file for reading: ",
    "Error parsing DMX scenes JSON: ",
    "DMX scenes JSON must be object or array",
    "Cannot create directory for DMX scenes file: ",
    "Cannot open DMX scenes file for writing: ",
};

// With both flags false the file is a bare array, and an object holding "scenes" gets no special
// treatment: it is stored as one element.
const DmxDataFileKind dmxMovementPatternsFile = {
    dmxMovementPatternsPath,
    "patterns",
    "Movement patterns",
    false,
    false,
    "Movement patterns path is empty",
    "Movement patterns file not found: ",
    "Cannot open movement patterns file for reading: ",
    "Error parsing movement patterns JSON: ",
    "Movement patterns JSON must be object or array",
    "Cannot create directory for movement patterns file: ",
    "Cannot open movement patterns file for writing: ",
};

const DmxDataFileKind dmxLaserPatternsFile = {
    dmxLaserPatternsPath,
    "patterns",
    "Laser patterns",
    false,
    false,
    "Laser patterns path is empty",
    "Laser patterns file not found: ",
    "Cannot open laser patterns file for reading: ",
    "Error parsing laser patterns JSON: ",
    "Laser patterns JSON must be object or array",
    "Cannot create directory for laser patterns file: ",
    "Cannot open laser patterns file for writing: ",
};

DmxAnswer readDmxDataFile(const DmxDataFileKind &kind)
{
    const QString path = kind.path();
    if (path.trimmed().isEmpty())
        return failure(QString::fromLatin1(kind.emptyPath));

    DmxMemory memory(QString::fromLatin1(kind.subject) + QStringLiteral(" file"));
    const DmxReadResult read = readDmxJsonFile(path, &memory);
    switch (read.status) {
    case DmxReadStatus::NoRoom:
        return failure(memory.failure());
    case DmxReadStatus::NotFound:
        return failure(withSuffix(kind.notFound, path));
    case DmxReadStatus::CannotOpen:
        return failure(withSuffix(kind.cannotRead, path));
    case DmxReadStatus::ParseError:
        return failure(withSuffix(kind.parseError, read.parseError));
    case DmxReadStatus::Ok:
        break;
    }
    // The whole document goes under the member, so a scenes file {"scenes": [...]} is answered as
    // {"success": true, "scenes": {"scenes": [...]}}. A bare array is accepted for every kind as
    // well.
    if (read.document.isObject())
        return answerDmxResult(success(kind, read.document.object()), memory);
    if (read.document.isArray())
        return answerDmxResult(success(kind, read.document.array()), memory);
    return failure(QString::fromLatin1(kind.wrongTopLevel));
}

DmxAnswer writeDmxDataFile(const DmxDataFileKind &kind, const QJsonArray &content)
{
    const QString path = kind.path();
    if (path.trimmed().isEmpty())
        return failure(QString::fromLatin1(kind.emptyPath));

    // The answer's member holds what the file holds: the scenes object, or
    // the patterns array itself.
    const QJsonObject result = kind.wrapInScenesObject
                                   ? success(kind, QJsonObject{{QStringLiteral("scenes"), content}})
                                   : success(kind, content);
    DmxMemory memory(QString::fromLatin1(kind.subject));
    // `result` also carries the success flag, so the member name is passed along to single out the
    // content.
    DmxStored stored =
        storeDmxResult(path, result, QString::fromLatin1(kind.member), false, memory.subject(), memory);
    switch (stored.status) {
    case DmxStored::CannotCreateDirectory:
        return failure(withSuffix(kind.cannotCreateDirectory, stored.directory));
    case DmxStored::CannotWrite:
        return failure(withSuffix(kind.cannotWrite, path));
    // Refused leaves the switch just as Ok does, because in both cases the answer to return is
    // already in `stored`.
    case DmxStored::Refused:
    case DmxStored::Ok:
        break;
    }
    // A member of a local is not moved implicitly on return, hence the explicit move.
    return std::move(stored.answer);
}

DmxAnswer writeDmxDataFile(const DmxDataFileKind &kind, const QJsonObject &content)
{
    if (kind.objectMayHoldScenes) {
        const QJsonValue scenes = content.value(QStringLiteral("scenes"));
        // For scenes, {"scenes": [a, b]} stores a and b, and members beside "scenes" are not kept.
        // When "scenes" is absent or not an array, the object itself becomes the single entry.
        if (scenes.isArray())
            return writeDmxDataFile(kind, scenes.toArray());
    }
    return writeDmxDataFile(kind, QJsonArray{content});
}
