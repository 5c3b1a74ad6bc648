#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

// Files and folders that tests lay out on disk: Visuals trees under a
// documents folder, DMX show files, config.json beside an application
// directory.
namespace TestFiles {

// Writes the bytes, creating missing parent folders. A path ending in "/"
// makes a folder instead.
inline bool make(const QString &path, const QByteArray &bytes = QByteArray())
{
    if (path.endsWith(QLatin1Char('/')))
        return QDir().mkpath(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The whole file, or the given marker when it cannot be read.
inline QByteArray read(const QString &path, const QByteArray &missing = QByteArray())
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : missing;
}

// The whole file, or a marker no test writes when it cannot be read.
inline QByteArray contentOf(const QString &path)
{
    return read(path, QByteArrayLiteral("<unreadable>"));
}

// Points the platform documents folder (and the settings) at <home>/Documents
// (and <home>/.config). Must run before anything asks for a standard path.
inline void useHome(const QString &home)
{
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toLocal8Bit());
}

} // namespace TestFiles
