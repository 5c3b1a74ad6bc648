/*
 * Unpacks a zip archive below one folder and refuses what would land elsewhere. The names are read
 * a second time straight from the archive's central directory, because the reader reports them
 * altered. ArchiveGuard judges each entry by its text and by where links on disk really lead.
 * Extraction first decides for all entries, then makes folders, links and files in that order,
 * asking the guard again before each write because earlier writes can change where a path leads.
 */
#include "VisualsArchive.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <private/qzipreader_p.h>

namespace {

constexpr quint32 endOfCentralDirectorySignature = 0x06054b50;
constexpr quint32 centralHeaderSignature = 0x02014b50;
constexpr int endOfCentralDirectorySize = 22;
constexpr int centralHeaderSize = 46;

// Neither reader checks bounds: the caller must have made sure that the whole value lies inside
// `data`.
quint16 readU16(const QByteArray &data, qsizetype at)
{
    return qFromLittleEndian<quint16>(data.constData() + at);
}

quint32 readU32(const QByteArray &data, qsizetype at)
{
    return qFromLittleEndian<quint32>(data.constData() + at);
}

// The entry names exactly as stored. The reader trims leading "/" and "."
// from what it reports, which would hide an absolute entry; empty on any
// doubt about the archive's layout.
QList<QByteArray> storedEntryNames(const QString &archivePath)
{
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    if (size < endOfCentralDirectorySize)
        return {};
    // The end record is followed by a comment of at most 65535 bytes, so it must start within the
    // last 22 + 65535 = 65557 bytes of the file.
    const qint64 tailSize = qMin<qint64>(size, endOfCentralDirectorySize + 0xffff);
    if (!file.seek(size - tailSize))
        return {};
    const QByteArray tail = file.read(tailSize);

    qsizetype end = -1;
    // Searched from the back, so the match nearest the end of the file wins. Starting 22 bytes
    // before the end keeps the fixed fields read below inside `tail`.
    for (qsizetype at = tail.size() - endOfCentralDirectorySize; at >= 0; --at) {
        if (readU32(tail, at) == endOfCentralDirectorySignature) {
            end = at;
            break;
        }
    }
    if (end < 0)
        return {};
    const quint16 entryCount = readU16(tail, end + 10);
    const quint32 directorySize = readU32(tail, end + 12);
    const quint32 directoryOffset = readU32(tail, end + 16);
    // Added in 64 bits: two 32-bit values near their maximum would wrap around and pass as a small
    // sum.
    if (qint64(directoryOffset) + directorySize > size || !file.seek(directoryOffset))
        return {};
    const QByteArray directory = file.read(directorySize);

    QList<QByteArray> names;
    qsizetype at = 0;
    for (int i = 0; i < entryCount; ++i) {
        // One bad header discards the names gathered so far, because callers match names to
        // entries by position and a partial list would be misleading.
        if (at + centralHeaderSize > directory.size() || readU32(directory, at) != centralHeaderSignature)
            return {};
        const quint16 nameLength = readU16(directory, at + 28);
        const quint16 extraLength = readU16(directory, at + 30);
        const quint16 commentLength = readU16(directory, at + 32);
        if (at + centralHeaderSize + nameLength > directory.size())
            return {};
        names.append(directory.mid(at + centralHeaderSize, nameLength));
        // The three variable fields follow the fixed header. A 10-byte name with a 4-byte extra
        // field and no comment moves `at` by 46 + 10 + 4 = 60, onto the next signature.
        at += centralHeaderSize + nameLength + extraLength + commentLength;
    }
    return names;
}

// Backslashes and drive letters count on every platform, so a relative name such as "a:b" is
// refused as well.
bool isAbsoluteName(const QString &name)
{
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return true;
    return name.size() >= 2 && name.at(0).isLetter() && name.at(1) == QLatin1Char(':');
}

bool isInside(const QString &root, const QString &path)
{
    if (root.isEmpty() || path.isEmpty())
        return false;
    if (path == root)
        return true;
    // The slash keeps a sibling with the same beginning out: "/docs2/a" starts with "/docs" but
    // not with "/docs/".
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix);
}

// The path with every link along its existing part resolved, so that a link
// already on disk (or made by an earlier entry) cannot carry a write outside.
// Empty when that cannot be known.
QString resolvedPath(const QString &path)
{
    QString existing = QDir::cleanPath(path);
    QString remainder;
    // Strips parts from the end until something exists, keeping them in `remainder`. With "/docs"
    // a link to "/data" and nothing below it, "/docs/a/b" leaves "/a/b" over and becomes
    // "/data/a/b".
    while (!QFileInfo::exists(existing)) {
        // A dangling link would be followed by the write, to a place that
        // cannot be checked beforehand.
        if (QFileInfo(existing).isSymLink())
            return QString();
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return QDir::cleanPath(path);
        remainder = existing.mid(slash) + remainder;
        existing = existing.left(slash);
    }
    return QDir::cleanPath(QFileInfo(existing).canonicalFilePath() + remainder);
}

// Holds the base folder twice, as written and with its links resolved, because a path has to pass
// against both. If the resolved form cannot be known it is empty, and isInside() then refuses
// every path.
class ArchiveGuard
{
public:
    explicit ArchiveGuard(const QString &baseDir)
        : root(QDir::cleanPath(QDir(baseDir).absolutePath())), resolvedRoot(resolvedPath(root))
    {}

    QString target(const QString &entryPath) const
    {
        return QDir::cleanPath(root + QLatin1Char('/') + entryPath);
    }

    // The stored name is tested for an absolute or climbing path, the reader's name for the place
    // that is actually written. Both are needed as the two can differ.
    bool allowsEntry(const QString &storedName, const QString &entryPath) const
    {
        if (isAbsoluteName(storedName) || !isInside(root, target(storedName)))
            return false;
        return allowsPath(target(entryPath));
    }

    bool allowsPath(const QString &path) const
    {
        // The text test alone would miss a link inside the folder that leads out; the resolved
        // test follows it.
        return isInside(root, QDir::cleanPath(path)) && isInside(resolvedRoot, resolvedPath(path));
    }

private:
    QString root;
    QString resolvedRoot;
};

void warnRefused(const QString &name)
{
    qWarning() << "[MCP] Skipping Visuals.zip entry outside the documents folder:" << name;
}

} // namespace

bool extractArchiveInside(const QZipReader &reader, const QString &archivePath, const QString &baseDir)
{
    const QList<QZipReader::FileInfo> entries = reader.fileInfoList();
    const QList<QByteArray> storedNames = storedEntryNames(archivePath);
    // Names are paired with entries by index, so they are used only when the counts agree.
    // Otherwise, as when storedEntryNames() gave up, the reader's own names are judged instead.
    const bool haveStoredNames = storedNames.size() == entries.size();
    const ArchiveGuard guard(baseDir);

    // Decide once per entry, before anything is written.
    QList<bool> allowed;
    allowed.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString storedName =
            haveStoredNames ? QString::fromLocal8Bit(storedNames.at(i)) : entries.at(i).filePath;
        const bool ok = guard.allowsEntry(storedName, entries.at(i).filePath);
        if (!ok)
            warnRefused(storedName);
        allowed.append(ok);
    }

    QDir base(baseDir);
    bool foundDirs = false;
    bool hasDirs = false;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QZipReader::FileInfo &entry = entries.at(i);
        if (!allowed.at(i))
            continue;
        if (entry.isDir) {
            foundDirs = true;
            const QString path = guard.target(entry.filePath);
            if (!guard.allowsPath(path)) {
                warnRefused(entry.filePath);
                continue;
            }
            if (!base.mkpath(entry.filePath) || !QFile::setPermissions(path, entry.permissions))
                return false;
        } else if (entry.filePath.contains(QLatin1Char('/'))) {
            hasDirs = true;
        }
    }

    // Some archives list only files; their folders come from the file paths.
    if (!foundDirs && hasDirs) {
        // Goes by the file paths: "Images/a/b.png" makes "Images/a". An entry whose folder is
        // refused here is also struck from `allowed`, so the later passes leave it alone.
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const QString &filePath = entries.at(i).filePath;
            if (!allowed.at(i) || !filePath.contains(QLatin1Char('/')))
                continue;
            const QString dirPath = filePath.left(filePath.lastIndexOf(QLatin1Char('/')));
            if (!guard.allowsPath(guard.target(dirPath))) {
                warnRefused(filePath);
                allowed[i] = false;
                continue;
            }
            if (!base.mkpath(dirPath))
                return false;
        }
    }

    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QZipReader::FileInfo &entry = entries.at(i);
        if (!allowed.at(i) || !entry.isSymLink)
            continue;
        const QString path = guard.target(entry.filePath);
        // A link entry carries its destination as its content, so an empty one cannot be made into
        // a link and ends the extraction.
        const QString destination = QFile::decodeName(reader.fileData(entry.filePath));
        if (destination.isEmpty())
            return false;
        const QString linkDir = QFileInfo(path).absolutePath();
        // A relative destination counts from the folder holding the link, not from the base:
        // "../x" in "/docs/a/l" means "/docs/x".
        const QString pointsTo =
            QDir::isAbsolutePath(destination) ? destination : linkDir + QLatin1Char('/') + destination;
        if (!guard.allowsPath(path) || !guard.allowsPath(pointsTo)) {
            warnRefused(entry.filePath);
            continue;
        }
        if (!QFileInfo::exists(linkDir))
            QDir::root().mkpath(linkDir);
        if (!QFile::link(destination, path))
            return false;
    }

    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QZipReader::FileInfo &entry = entries.at(i);
        if (!allowed.at(i) || !entry.isFile)
            continue;
        const QString path = guard.target(entry.filePath);
        // Asked again although the entry passed at the start, because a link made in the pass
        // above may now stand on the way to this file.
        if (!guard.allowsPath(path)) {
            warnRefused(entry.filePath);
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(reader.fileData(entry.filePath));
        file.setPermissions(entry.permissions);
        file.close();
    }
    return true;
}
