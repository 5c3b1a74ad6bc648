/*
 * Picks the documents folder from a configuration object or from config.json, whose own location
 * follows applicationDirectory() and so any override set there.
 */
#include "config/DocumentsPath.h"

#include "config/ApplicationDirectory.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>

QString documentsPathFrom(const QJsonObject &config, bool *configured)
{
    const QJsonValue given = config.value(QStringLiteral("documentsPath"));
    const bool useGiven = given.isString() && !given.toString().isEmpty();
    if (configured)
        *configured = useGiven;
    return useGiven ? given.toString() : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString configJsonPath()
{
    return QDir(applicationDirectory()).filePath(QStringLiteral("config.json"));
}

QString documentsPathFromConfigJson()
{
    QFile file(configJsonPath());
    QJsonObject config;
    // On a syntax error fromJson gives a null document whose object() is empty, so failures reach
    // the platform fallback without a branch.
    if (file.open(QIODevice::ReadOnly))
        config = QJsonDocument::fromJson(file.readAll()).object();
    return documentsPathFrom(config);
}
