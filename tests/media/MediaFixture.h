#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

// Small helpers for building Visuals folder fixtures on disk.
namespace MediaFixture {

// Writes the bytes, creating missing parent folders. A path ending in "/"
// makes a folder instead.
inline bool make(const QString &path, const QByteArray &bytes = QByteArray())
{
    if (path.endsWith(QLatin1Char('/')))
        return QDir().mkpath(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Points the platform documents folder at <home>/Documents. Must run before
// anything asks for a standard path.
inline void useHome(const QString &home)
{
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toLocal8Bit());
}

} // namespace MediaFixture
