#pragma once

#include <QString>

QT_BEGIN_NAMESPACE
class QZipReader;
QT_END_NAMESPACE

// Extracts the opened archive into baseDir the way Qt's own extraction does
// (folders, then links, then files; it stops at the first write that fails),
// except that no entry is written outside baseDir: entries whose path is
// absolute or climbs out, and links that point out, are skipped with a
// warning naming them. Returns true when every remaining entry was written.
bool extractArchiveInside(const QZipReader &reader, const QString &archivePath, const QString &baseDir);
