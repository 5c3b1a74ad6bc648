#pragma once

#include "TestFiles.h"
#include "config/ApplicationDirectory.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>

// A throw-away application directory for one test: the DMX files are looked
// up under it, and it is forgotten again when the test ends.
class DmxTestDirectory
{
public:
    DmxTestDirectory() { setApplicationDirectoryOverride(root.path()); }
    ~DmxTestDirectory() { setApplicationDirectoryOverride(QString()); }
    DmxTestDirectory(const DmxTestDirectory &) = delete;
    DmxTestDirectory &operator=(const DmxTestDirectory &) = delete;

    bool isValid() const { return root.isValid(); }
    QString path(const QString &relative) const { return QDir(root.path()).filePath(relative); }

    bool write(const QString &relative, const QByteArray &bytes) const
    {
        return TestFiles::make(path(relative), bytes);
    }

    QByteArray read(const QString &relative) const { return TestFiles::read(path(relative)); }

    QJsonDocument readJson(const QString &relative) const { return QJsonDocument::fromJson(read(relative)); }

    // Names of everything in a folder, to show that no temporary file is left.
    QStringList entries(const QString &relativeFolder) const
    {
        return QDir(path(relativeFolder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

private:
    QTemporaryDir root;
};

inline QString jsonParseErrorText(const QByteArray &bytes)
{
    QJsonParseError error;
    QJsonDocument::fromJson(bytes, &error);
    return error.errorString();
}
