#include "dmx/DmxJsonFile.h"

#include "dmx/DmxCompactJson.h"
#include "dmx/DmxJsonShape.h"
#include "dmx/DmxMemory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonParseError>
#include <QSaveFile>

DmxReadResult readDmxJsonFile(const QString &path, DmxMemory *memory)
{
    DmxReadResult result;
    if (!QFileInfo::exists(path)) {
        result.status = DmxReadStatus::NotFound;
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = DmxReadStatus::CannotOpen;
        return result;
    }
    if (memory && !memory->coverFileBytes(file.size())) {
        result.status = DmxReadStatus::NoRoom;
        return result;
    }
    // Read as text: line ends become "\n". Qt's text mode does that byte by
    // byte, which costs more than the parse of a large file, so it is used
    // only for a file that holds a carriage return at all.
    QByteArray bytes = file.readAll();
    if (bytes.contains('\r') && file.reset()) {
        file.setTextModeEnabled(true);
        bytes = file.readAll();
    }
    file.close();
    if (memory && !memory->coverParse(bytes)) {
        result.status = DmxReadStatus::NoRoom;
        return result;
    }

    QJsonParseError parseError;
    result.document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        result.status = DmxReadStatus::ParseError;
        result.parseError = parseError.errorString();
    }
    if (memory)
        memory->parsed();
    return result;
}

DmxWriteResult writeDmxJsonFile(const QString &path, const QJsonDocument &document)
{
    const QByteArray compact = document.isArray()    ? dmxCompactJson(document.array())
                               : document.isObject() ? dmxCompactJson(document.object())
                                                     : QByteArray();
    return writeDmxJsonFile(path, {compact});
}

DmxWriteResult writeDmxJsonFile(const QString &path, std::initializer_list<QByteArrayView> compact)
{
    DmxWriteResult result;
    const QDir directory = QFileInfo(path).dir();
    if (!directory.exists() && !directory.mkpath(QStringLiteral("."))) {
        result.status = DmxWriteStatus::CannotCreateDirectory;
        result.directory = directory.absolutePath();
        return result;
    }

    // A show file truncated by a full disk or a crash is worse than a refused
    // save: the content goes to a temporary file beside the target and is
    // renamed over it only when every byte has been written.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        result.status = DmxWriteStatus::CannotWrite;
        return result;
    }
    if (!writeIndentedJson(compact, file)) {
        file.cancelWriting();
        result.status = DmxWriteStatus::CannotWrite;
        return result;
    }
    if (!file.commit())
        result.status = DmxWriteStatus::CannotWrite;
    return result;
}
