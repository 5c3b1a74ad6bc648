/*
 * Reads one process-wide override on every call, so a change applies at once, and asks
 * QCoreApplication only while it is empty.
 */
#include "config/ApplicationDirectory.h"

#include <QCoreApplication>

namespace {
QString &directoryOverride()
{
    static QString path;
    return path;
}
} // namespace

QString applicationDirectory()
{
    const QString &path = directoryOverride();
    return path.isEmpty() ? QCoreApplication::applicationDirPath() : path;
}

void setApplicationDirectoryOverride(const QString &path)
{
    directoryOverride() = path;
}
