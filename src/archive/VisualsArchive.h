#pragma once

#include <QString>

class ZipReader;

// Extracts the archive at archivePath into documentsPath (entry paths are
// relative to the documents folder, not to its Visuals folder), and logs how
// it went: "[MCP] Successfully extracted Visuals.zip to" the folder, or a
// warning with the reason and the reader's status number. Never fails.
void extractVisualsArchive(const QString &archivePath, const QString &documentsPath);

// Whether the volume that holds baseDir has room for every byte the archive
// declares; false with the reason in `why`.
bool volumeHasRoomFor(const ZipReader &reader, const QString &baseDir, QString *why);

// Extracts the archive into baseDir in the order of Qt's own extraction
// (folders, then links, then files), except that nothing is written outside
// baseDir and nothing already there is changed. Where an entry lands is
// decided on disk: the real path of its folder, with every link on the way
// resolved, must lie inside baseDir, and a link is made only when its target
// resolves inside; entries refused are skipped with a warning naming them.
// An entry whose path is already taken is left as it is, with a log line,
// and a folder that was there keeps its permissions. Returns true when every
// other entry was made; false, with the reason in `why`, at the first entry
// that cannot be made or whose data is damaged (what came before stays).
bool extractArchiveInside(ZipReader &reader, const QString &baseDir, QString *why);
