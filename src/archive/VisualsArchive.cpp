#include "VisualsArchive.h"

#include "ZipReader.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStorageInfo>

namespace {

bool isAbsoluteName(const QString &name)
{
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return true;
    return name.size() >= 2 && name.at(0).isLetter() && name.at(1) == QLatin1Char(':');
}

void warnRefused(const ZipReader::Entry &entry)
{
    qWarning() << "[MCP] Skipping Visuals.zip entry outside the documents folder:" << entry.storedName;
}

QString parentOf(const QString &relative)
{
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relative.left(slash);
}

QString leafOf(const QString &relative)
{
    return relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1);
}

// The documents folder as it is on disk, and where inside it each folder
// really is. Folders once resolved are remembered until a link is made, since
// only a link can move what a path names; so each entry costs a look-up, not
// a walk of the disk.
class ContainedTree
{
public:
    explicit ContainedTree(const QString &baseDir)
        : root(QDir::cleanPath(QDir(baseDir).absolutePath())), realRoot(QFileInfo(root).canonicalFilePath())
    {}

    bool isValid() const { return !realRoot.isEmpty(); }

    // The entry's path relative to the documents folder, cleaned, and empty
    // for the folder itself; false when its name alone shows that it is
    // absolute or climbs out.
    bool relativePath(const ZipReader::Entry &entry, QString *relative) const
    {
        if (isAbsoluteName(entry.storedName) ||
            !isInside(root, QDir::cleanPath(root + QLatin1Char('/') + entry.storedName)))
            return false;
        // As stored: Qt's reader also strips leading dots, which turns a
        // hidden ".name" into "name".
        *relative = QDir::cleanPath(QDir::fromNativeSeparators(entry.storedName));
        if (*relative == QLatin1String("..") || relative->startsWith(QLatin1String("../")) ||
            isAbsoluteName(*relative))
            return false;
        if (*relative == QLatin1String("."))
            relative->clear();
        return true;
    }

    // Where the folder `relative` really is (or would be made): the real path
    // of its longest existing part followed by the part still missing. Empty
    // when that lies outside, or when a dangling link is on the way, whose
    // target a write would follow unchecked.
    QString realFolder(const QString &relative)
    {
        if (relative.isEmpty())
            return realRoot;
        const auto known = resolved.constFind(relative);
        if (known != resolved.constEnd())
            return known.value();

        QString existing = relative;
        QString missing;
        QString real;
        for (;;) {
            if (existing.isEmpty()) {
                real = realRoot;
                break;
            }
            const auto cached = resolved.constFind(existing);
            if (cached != resolved.constEnd()) {
                real = cached.value();
                break;
            }
            const QFileInfo info(realRoot + QLatin1Char('/') + existing);
            if (info.exists()) {
                real = info.canonicalFilePath();
                break;
            }
            if (info.isSymLink())
                return QString();
            missing = missing.isEmpty() ? leafOf(existing) : leafOf(existing) + QLatin1Char('/') + missing;
            existing = parentOf(existing);
        }
        if (real.isEmpty() || !isInside(realRoot, real))
            return QString();
        if (missing.isEmpty()) {
            resolved.insert(relative, real);
            return real;
        }
        return real + QLatin1Char('/') + missing;
    }

    // A folder just made at the path realFolder() gave.
    void remember(const QString &relative, const QString &real) { resolved.insert(relative, real); }

    void forgetResolved() { resolved.clear(); }

    // Whether a link in `realParent` pointing to `destination` leads inside,
    // as the file system will follow it: the existing part of the target is
    // resolved on disk, and a ".." in the part not made yet is refused,
    // because a later entry could make the folder before it a link.
    bool linkStaysInside(const QString &realParent, const QString &destination) const
    {
        QString existing =
            QDir::isAbsolutePath(destination) ? destination : realParent + QLatin1Char('/') + destination;
        QStringList missing;
        while (!QFileInfo::exists(existing)) {
            if (QFileInfo(existing).isSymLink())
                return false;
            const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
            if (slash < 0)
                return false;
            missing.prepend(existing.mid(slash + 1));
            existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
        }
        if (missing.contains(QLatin1String("..")))
            return false;
        const QString real = QFileInfo(existing).canonicalFilePath();
        return !real.isEmpty() && isInside(realRoot, real);
    }

    // Where a file entry really lands: a link already in its place is
    // followed, so its target must lie inside. Empty when it does not.
    QString realFile(const QString &realParent, const QString &leaf) const
    {
        const QString path = realParent + QLatin1Char('/') + leaf;
        const QFileInfo info(path);
        if (!info.isSymLink())
            return path;
        const QString real = info.canonicalFilePath();
        return !real.isEmpty() && isInside(realRoot, real) ? real : QString();
    }

private:
    static bool isInside(const QString &folder, const QString &path)
    {
        if (folder.isEmpty() || path.isEmpty())
            return false;
        if (path == folder)
            return true;
        const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        return path.startsWith(prefix);
    }

    QString root;
    QString realRoot;
    QHash<QString, QString> resolved;
};

bool writeFile(ZipReader &reader, const ZipReader::Entry &entry, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const bool streamed = reader.streamEntry(
        entry, [&file](const char *data, qsizetype size) { return file.write(data, size) == size; });
    if (!streamed || !file.flush()) {
        // A damaged entry leaves no half-written file behind. (Not QSaveFile:
        // its flush to disk per file makes a large library take minutes.)
        file.remove();
        return false;
    }
    file.setPermissions(entry.permissions);
    file.close();
    return true;
}

} // namespace

bool volumeHasRoomFor(const ZipReader &reader, const QString &baseDir, QString *why)
{
    QString existing = QDir(baseDir).absolutePath();
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath())
        existing = QFileInfo(existing).absolutePath();
    const QStorageInfo volume(existing);
    if (!volume.isValid() || !volume.isReady())
        return true;
    const qint64 available = volume.bytesAvailable();
    if (available < 0 || reader.totalUncompressedSize() <= quint64(available))
        return true;
    *why = QStringLiteral(
               "its entries declare %1 bytes in all, more than the %2 bytes free for the documents folder")
               .arg(reader.totalUncompressedSize())
               .arg(available);
    return false;
}

bool extractArchiveInside(ZipReader &reader, const QString &baseDir)
{
    const QList<ZipReader::Entry> &entries = reader.entries();
    ContainedTree tree(baseDir);
    if (!tree.isValid())
        return false;

    // Names that show on their own that they lead out are refused up front.
    QStringList relative;
    relative.reserve(entries.size());
    for (const ZipReader::Entry &entry : entries) {
        QString path;
        if (!tree.relativePath(entry, &path)) {
            warnRefused(entry);
            path.clear();
        }
        // An entry for the documents folder itself has nothing to make.
        relative.append(path);
    }

    bool foundDirs = false;
    bool hasDirs = false;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ZipReader::Entry &entry = entries.at(i);
        if (relative.at(i).isEmpty())
            continue;
        if (entry.isDir) {
            foundDirs = true;
            const QString real = tree.realFolder(relative.at(i));
            if (real.isEmpty()) {
                warnRefused(entry);
                continue;
            }
            if (!QDir().mkpath(real) || !QFile::setPermissions(real, entry.permissions))
                return false;
            tree.remember(relative.at(i), real);
        } else if (relative.at(i).contains(QLatin1Char('/'))) {
            hasDirs = true;
        }
    }

    // Some archives list only files; their folders come from the file paths.
    if (!foundDirs && hasDirs) {
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const QString folder = parentOf(relative.at(i));
            if (folder.isEmpty())
                continue;
            const QString real = tree.realFolder(folder);
            if (real.isEmpty()) {
                warnRefused(entries.at(i));
                relative[i].clear();
                continue;
            }
            if (!QDir().mkpath(real))
                return false;
            tree.remember(folder, real);
        }
    }

    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ZipReader::Entry &entry = entries.at(i);
        if (relative.at(i).isEmpty() || !entry.isSymLink)
            continue;
        QByteArray target;
        if (!reader.readEntry(entry, &target))
            return false;
        const QString destination = QFile::decodeName(target);
        if (destination.isEmpty())
            return false;
        const QString realParent = tree.realFolder(parentOf(relative.at(i)));
        if (realParent.isEmpty()) {
            warnRefused(entry);
            continue;
        }
        if (!QFileInfo::exists(realParent))
            QDir().mkpath(realParent);
        if (!tree.linkStaysInside(realParent, destination)) {
            warnRefused(entry);
            continue;
        }
        if (!QFile::link(destination, realParent + QLatin1Char('/') + leafOf(relative.at(i))))
            return false;
        tree.forgetResolved();
    }

    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ZipReader::Entry &entry = entries.at(i);
        if (relative.at(i).isEmpty() || !entry.isFile)
            continue;
        const QString realParent = tree.realFolder(parentOf(relative.at(i)));
        const QString path =
            realParent.isEmpty() ? QString() : tree.realFile(realParent, leafOf(relative.at(i)));
        if (path.isEmpty()) {
            warnRefused(entry);
            continue;
        }
        if (!writeFile(reader, entry, path))
            return false;
    }
    return true;
}

void extractVisualsArchive(const QString &archivePath, const QString &documentsPath)
{
    ZipReader reader(archivePath);
    ZipReader::Status status = reader.status();
    QString refusal = reader.errorString();
    // Checked before anything is written, so a refused archive leaves no trace.
    if (status == ZipReader::NoError && !volumeHasRoomFor(reader, documentsPath, &refusal))
        status = ZipReader::FileError;
    if (status != ZipReader::NoError) {
        if (!refusal.isEmpty())
            qWarning() << "[MCP] Visuals.zip refused:" << refusal;
        qWarning() << "[MCP] Error opening Visuals.zip:" << int(status);
        return;
    }
    const bool extracted = extractArchiveInside(reader, documentsPath);
    if (extracted && reader.status() == ZipReader::NoError) {
        qDebug() << "[MCP] Successfully extracted Visuals.zip to" << documentsPath;
        return;
    }
    if (!reader.errorString().isEmpty())
        qWarning() << "[MCP] Visuals.zip extraction stopped:" << reader.errorString();
    qWarning() << "[MCP] Error extracting Visuals.zip:" << int(reader.status());
}
