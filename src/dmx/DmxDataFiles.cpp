#include "dmx/DmxDataFiles.h"

#include "config/ApplicationDirectory.h"
#include "dmx/DmxJsonFile.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonValue>

namespace {

QString underApplicationDirectory(const char *relativePath)
{
    return QDir(applicationDirectory()).filePath(QString::fromLatin1(relativePath));
}

QJsonObject failure(const QString &message)
{
    return QJsonObject{{QStringLiteral("success"), false}, {QStringLiteral("error"), message}};
}

QJsonObject success(const DmxDataFileKind &kind, const QJsonValue &value)
{
    return QJsonObject{{QStringLiteral("success"), true}, {QString::fromLatin1(kind.member), value}};
}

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

const DmxDataFileKind dmxScenesFile = {
    dmxScenesPath,
    "scenes",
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

const DmxDataFileKind dmxMovementPatternsFile = {
    dmxMovementPatternsPath,
    "patterns",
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

QJsonObject readDmxDataFile(const DmxDataFileKind &kind)
{
    const QString path = kind.path();
    if (path.trimmed().isEmpty())
        return failure(QString::fromLatin1(kind.emptyPath));

    const DmxReadResult read = readDmxJsonFile(path);
    switch (read.status) {
    case DmxReadStatus::NotFound:
        return failure(withSuffix(kind.notFound, path));
    case DmxReadStatus::CannotOpen:
        return failure(withSuffix(kind.cannotRead, path));
    case DmxReadStatus::ParseError:
        return failure(withSuffix(kind.parseError, read.parseError));
    case DmxReadStatus::Ok:
        break;
    }
    if (read.document.isObject())
        return success(kind, read.document.object());
    if (read.document.isArray())
        return success(kind, read.document.array());
    return failure(QString::fromLatin1(kind.wrongTopLevel));
}

QJsonObject writeDmxDataFile(const DmxDataFileKind &kind, const QJsonArray &content)
{
    const QString path = kind.path();
    if (path.trimmed().isEmpty())
        return failure(QString::fromLatin1(kind.emptyPath));

    const QJsonObject wrapped{{QStringLiteral("scenes"), content}};
    const QJsonDocument document = kind.wrapInScenesObject ? QJsonDocument(wrapped) : QJsonDocument(content);
    const DmxWriteResult written = writeDmxJsonFile(path, document);
    switch (written.status) {
    case DmxWriteStatus::CannotCreateDirectory:
        return failure(withSuffix(kind.cannotCreateDirectory, written.directory));
    case DmxWriteStatus::CannotWrite:
        return failure(withSuffix(kind.cannotWrite, path));
    case DmxWriteStatus::Ok:
        break;
    }
    return kind.wrapInScenesObject ? success(kind, wrapped) : success(kind, content);
}

QJsonObject writeDmxDataFile(const DmxDataFileKind &kind, const QJsonObject &content)
{
    if (kind.objectMayHoldScenes) {
        const QJsonValue scenes = content.value(QStringLiteral("scenes"));
        if (scenes.isArray())
            return writeDmxDataFile(kind, scenes.toArray());
    }
    return writeDmxDataFile(kind, QJsonArray{content});
}
