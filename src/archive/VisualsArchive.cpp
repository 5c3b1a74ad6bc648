/*
 * Unpacks a zip archive into a folder, deciding on disk where each entry lands.
 * extractVisualsArchive() opens a ZipReader, which has checked the archive's directory by the time
 * its constructor returns, then compares the declared size with the free space and hands over to
 * an Extraction. There a ContainedTree turns entry paths into real ones while the reader supplies
 * the bytes, so the tree has to be told of each link and file made. Failures come by two ways: the
 * reader's own status, and `reason` for trouble met here; run() reports the reader's first.
 */
#include "archive/VisualsArchive.h"

#include "archive/ContainedTree.h"
#include "archive/MakeFailure.h"
#include "archive/ZipReader.h"
#include "budget/ResourceLimits.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

#include <utility>
#include <vector>

namespace {

void warnRefused(const ZipReader::Entry &entry)
{
    qWarning() << "[MCP] Skipping Visuals.zip entry outside the documents folder:" << entry.storedName;
}

void noteKept(const ZipReader::Entry &entry)
{
    qDebug() << "[MCP] Skipping Visuals.zip entry already in the documents folder:" << entry.storedName;
}

// Works on cleaned relative paths: "a/b/c.png" gives "a/b", and "c.png" gives an empty string,
// which the tree takes as the documents folder itself.
QString parentOf(const QString &relative)
{
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relative.left(slash);
}

QString leafOf(const QString &relative)
{
    return relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1);
}

// One extraction: the tree of where things land, why it stopped, and the
// permissions of the folders it made, set once everything is in them (a
// folder without write permission would refuse the files meant for it).
class Extraction
{
public:
    Extraction(ZipReader &reader, const QString &baseDir) : reader(reader), tree(baseDir) {}

    bool run(QString *why);

private:
    // Skipped lets the run go on with the next entry; Stop ends all passes.
    enum class Step { Done, Skipped, Stop };

    Step folderEntry(const ZipReader::Entry &entry, const QString &relative);
    Step linkEntry(const ZipReader::Entry &entry, const QString &relative);
    Step fileEntry(const ZipReader::Entry &entry, const QString &relative);
    // The folder an entry goes in, made when missing; empty after a skip or a stop.
    QString folderFor(const ZipReader::Entry &entry, const QString &folder, Step *step);
    Step stop(const QString &why);
    void setFolderPermissions();

    ZipReader &reader;
    ContainedTree tree;
    // Set by stop(). It stays empty when the reader failed, since run() then takes the text from
    // the reader.
    QString reason;
    // Real paths in archive order. A folder listed twice in the archive stands here twice.
    std::vector<std::pair<QString, QFile::Permissions>> madeFolders;
};

Extraction::Step Extraction::stop(const QString &why)
{
    reason = why;
    return Step::Stop;
}

// An empty result tells the caller to return at once with *step, which says whether the entry was
// skipped or the run stops.
QString Extraction::folderFor(const ZipReader::Entry &entry, const QString &folder, Step *step)
{
    const ContainedTree::Folder made = tree.makeFolder(folder);
    switch (made.outcome) {
    case ContainedTree::Folder::Ready:
        *step = Step::Done;
        return made.real;
    case ContainedTree::Folder::Outside:
        warnRefused(entry);
        *step = Step::Skipped;
        break;
    case ContainedTree::Folder::BlockedByFile:
        *step = stop(QStringLiteral("entry %1 needs the folder %2, but a file of that name is there")
                         .arg(entry.storedName, made.blocker));
        break;
    case ContainedTree::Folder::Failed:
        *step = stop(QStringLiteral("entry %1: %2").arg(entry.storedName, made.why));
        break;
    }
    return QString();
}

Extraction::Step Extraction::folderEntry(const ZipReader::Entry &entry, const QString &relative)
{
    Step step = Step::Done;
    const QString real = folderFor(entry, relative, &step);
    // A folder that was there keeps its permissions.
    if (!real.isEmpty() && tree.madeFolder(relative))
        madeFolders.emplace_back(real, entry.permissions);
    return step;
}

Extraction::Step Extraction::linkEntry(const ZipReader::Entry &entry, const QString &relative)
{
    QByteArray target;
    // The whole target is held in memory, which is bounded: scan() limits the declared size of a
    // link entry, and streamEntry() refuses data beyond the declared size. On failure no reason is
    // set here, because the reader's status carries it.
    if (!reader.readEntry(entry, &target))
        return Step::Stop;
    const QString destination = QFile::decodeName(target);
    if (destination.isEmpty())
        return stop(QStringLiteral("link entry %1 has an empty target").arg(entry.storedName));
    // The reader bounds the parts of entry names, but a link's target is entry data and can be
    // counted only once it is decoded.
    const qint64 maxDepth = ResourceLimits::effective(ResourceLimits::maxArchiveEntryDepth);
    const qsizetype depth = ZipReader::namePartCount(destination);
    if (depth > maxDepth)
        return stop(QStringLiteral("link entry %1 has a target of %2 name parts, more than the bound of %3")
                        .arg(entry.storedName)
                        .arg(depth)
                        .arg(maxDepth));

    Step step = Step::Done;
    const QString realParent = folderFor(entry, parentOf(relative), &step);
    if (realParent.isEmpty())
        return step;
    // Judged from the real parent, because a relative target is followed from the folder that
    // holds the link, not from the path the archive names.
    if (!tree.linkStaysInside(realParent, destination)) {
        warnRefused(entry);
        return Step::Skipped;
    }
    const QString path = realParent + QLatin1Char('/') + leafOf(relative);
    const QFileInfo existing(path);
    // exists() follows links and is false for a dangling one, so isSymLink() is needed to see that
    // the place is taken.
    if (existing.exists() || existing.isSymLink()) {
        if (tree.madeFolder(relative))
            return stop(QStringLiteral("entry %1 is a link, but the archive also makes it a folder")
                            .arg(entry.storedName));
        noteKept(entry);
        return Step::Skipped;
    }
    // QFile::link() makes a link at its argument that points to the file the object names, hence
    // the target goes in the constructor.
    QFile link(destination);
    if (!link.link(path)) {
        const std::error_code code = lookUpError(path);
        return stop(QStringLiteral("link entry %1 could not be made: %2")
                        .arg(entry.storedName, code ? makeFailureReason(path, code) : link.errorString()));
    }
    // Has to follow the making of the link: otherwise a later entry whose path runs through it
    // would be placed by what the tree knew before.
    tree.linkMade(relative);
    return Step::Done;
}

Extraction::Step Extraction::fileEntry(const ZipReader::Entry &entry, const QString &relative)
{
    Step step = Step::Done;
    const QString realParent = folderFor(entry, parentOf(relative), &step);
    if (realParent.isEmpty())
        return step;
    const QString path = tree.realFile(realParent, leafOf(relative));
    if (path.isEmpty()) {
        warnRefused(entry);
        return Step::Skipped;
    }
    // New only: what is there stays, should it even appear meanwhile. (Not
    // QSaveFile: its flush to disk per file makes a large library take
    // minutes, and a damaged entry's file is removed below.)
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // The open fails both when the path is taken and when the file cannot be made. Only in the
        // second case is nothing there, and the run stops; a taken path is kept unless this run
        // made it a folder.
        const QFileInfo existing(path);
        if (!existing.exists() && !existing.isSymLink()) {
            const std::error_code code = lookUpError(path);
            return stop(
                QStringLiteral("entry %1 could not be written: %2")
                    .arg(entry.storedName, code ? makeFailureReason(path, code) : file.errorString()));
        }
        if (tree.madeFolder(relative))
            return stop(QStringLiteral("entry %1 is a file, but the archive also makes it a folder")
                            .arg(entry.storedName));
        noteKept(entry);
        return Step::Skipped;
    }
    // The file exists from the open on, so the tree learns of it before any data is streamed.
    tree.fileMade();
    QString writeError;
    // Returning false ends the streaming without touching the reader's status, which is how a disk
    // error is told from a damaged entry below.
    const bool streamed = reader.streamEntry(entry, [&file, &writeError](const char *data, qsizetype size) {
        if (file.write(data, size) == size)
            return true;
        writeError = file.errorString();
        return false;
    });
    // QFile buffers what is written, so a full disk may show only at the flush.
    if (!streamed || !file.flush()) {
        // Empty here, with the reader in order, means that the flush failed. The text is fetched
        // before remove(), which resets the file's error.
        if (writeError.isEmpty() && reader.status() == ZipReader::NoError)
            writeError = file.errorString();
        // A damaged entry leaves no half-written file behind.
        file.remove();
        if (reader.status() != ZipReader::NoError)
            return Step::Stop;
        return stop(QStringLiteral("entry %1 could not be written: %2").arg(entry.storedName, writeError));
    }
    // Set after the data, as the entry may be read-only.
    file.setPermissions(entry.permissions);
    file.close();
    return Step::Done;
}

// Deepest first, so that a folder made read-only cannot keep the folders
// below it from getting theirs; the last entry for a folder decides.
void Extraction::setFolderPermissions()
{
    QSet<QString> done;
    // Walked from the back: with "a" listed first as 0755 and later as 0700, 0700 is set and the
    // earlier 0755 is passed over.
    for (auto made = madeFolders.crbegin(); made != madeFolders.crend(); ++made) {
        if (!done.contains(made->first)) {
            QFile::setPermissions(made->first, made->second);
            done.insert(made->first);
        }
    }
}

// In the order of Qt's own extraction: folders, then links, then files; it
// stops at the first entry that cannot be made or whose data is damaged.
bool Extraction::run(QString *why)
{
    if (!tree.isValid()) {
        *why = QStringLiteral("the documents folder %1 does not exist and could not be made")
                   .arg(tree.rootPath());
        return false;
    }
    const QList<ZipReader::Entry> &entries = reader.entries();
    // Names that show on their own that they lead out are refused up front.
    // An entry for the documents folder itself has nothing to make.
    QStringList relative;
    // Runs parallel to `entries` by index, so a refused entry keeps its place as an empty string,
    // which the passes skip.
    relative.reserve(entries.size());
    for (const ZipReader::Entry &entry : entries) {
        QString path;
        if (!tree.relativePath(entry.storedName, &path)) {
            warnRefused(entry);
            path.clear();
        }
        relative.append(path);
    }

    Step step = Step::Done;
    // Links come before files so that a file whose path runs through a link of the archive is
    // placed where that link leads. An entry that is neither folder, link nor file matches no
    // pass.
    for (int pass = 0; pass < 3 && step != Step::Stop; ++pass) {
        for (qsizetype i = 0; i < entries.size() && step != Step::Stop; ++i) {
            const ZipReader::Entry &entry = entries.at(i);
            if (relative.at(i).isEmpty())
                continue;
            if (pass == 0 && entry.isDir)
                step = folderEntry(entry, relative.at(i));
            else if (pass == 1 && entry.isSymLink)
                step = linkEntry(entry, relative.at(i));
            else if (pass == 2 && entry.isFile)
                step = fileEntry(entry, relative.at(i));
        }
    }
    // Also runs after a stop, so the folders made so far still get their permissions.
    setFolderPermissions();
    // A failed seek sets the reader's status without a text; the general sentence stands in for
    // it.
    if (step == Step::Stop) {
        *why = reader.status() == ZipReader::NoError ? reason
               : reader.errorString().isEmpty()      ? QStringLiteral("the archive could not be read")
                                                     : reader.errorString();
        return false;
    }
    return true;
}

} // namespace

bool volumeHasRoomFor(const ZipReader &reader, const QString &baseDir, QString *why)
{
    QString existing = QDir(baseDir).absolutePath();
    // The documents folder may not exist yet; its nearest existing ancestor shows which volume
    // would hold it.
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath())
        existing = QFileInfo(existing).absolutePath();
    const QStorageInfo volume(existing);
    // An unknown volume or free space counts as room enough; a disk that fills up is then met
    // while writing.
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

bool extractArchiveInside(ZipReader &reader, const QString &baseDir, QString *why)
{
    Extraction extraction(reader, baseDir);
    return extraction.run(why);
}

void extractVisualsArchive(const QString &archivePath, const QString &documentsPath)
{
    ZipReader reader(archivePath);
    // A copy, because lack of room is decided here: the reader's status stays NoError then, and
    // FileError is logged from the copy.
    ZipReader::Status status = reader.status();
    QString refusal = reader.errorString();
    // Checked before anything is written, so a refused archive leaves no trace.
    if (status == ZipReader::NoError && !volumeHasRoomFor(reader, documentsPath, &refusal))
        status = ZipReader::FileError;
    if (status != ZipReader::NoError) {
        // Empty when the archive could not even be opened: the constructor then sets only the
        // status.
        if (!refusal.isEmpty())
            qWarning() << "[MCP] Visuals.zip refused:" << refusal;
        qWarning() << "[MCP] Error opening Visuals.zip:" << int(status);
        return;
    }
    QString why;
    if (extractArchiveInside(reader, documentsPath, &why)) {
        qDebug() << "[MCP] Successfully extracted Visuals.zip to" << documentsPath;
        return;
    }
    qWarning() << "[MCP] Visuals.zip extraction stopped:" << why;
    // This number is that of NoError when the disk, not the archive, stopped the run.
    qWarning() << "[MCP] Error extracting Visuals.zip:" << int(reader.status());
}
