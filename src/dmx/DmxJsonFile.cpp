#include "dmx/DmxJsonFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonParseError>
#include <QSaveFile>

DmxReadResult readDmxJsonFile(const QString &path)
{
    DmxReadResult result;
    if (!QFileInfo::exists(path)) {
        result.status = DmxReadStatus::NotFound;
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        result.status = DmxReadStatus::CannotOpen;
        return result;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    QJsonParseError parseError;
    result.document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        result.status = DmxReadStatus::ParseError;
        result.parseError = parseError.errorString();
    }
    return result;
}

DmxWriteResult writeDmxJsonFile(const QString &path, const QJsonDocument &document)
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
    const QByteArray bytes = document.toJson(QJsonDocument::Indented);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        result.status = DmxWriteStatus::CannotWrite;
        return result;
    }
    if (!file.commit())
        result.status = DmxWriteStatus::CannotWrite;
    return result;
}
