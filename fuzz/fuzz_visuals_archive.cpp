// Feeds any bytes to the Visuals.zip reader as an archive file and checks what
// it must never do: hand out an entry lying beyond the file, more data than
// an entry declares, or report success with less. What it accepts is then
// extracted into a documents folder beside an empty one: nothing may appear
// anywhere but inside the documents folder, and no link made may lead out.
#include "FuzzSupport.h"
#include "archive/VisualsArchive.h"
#include "archive/ZipReader.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdint>

namespace {

// A folder of this process on tmpfs where there is one: every input is
// written to a file and extracted.
QString workFolder()
{
    static const QString path = [] {
        const QString folder = QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        return folder + QStringLiteral("/fuzz_visuals_archive-%1").arg(QCoreApplication::applicationPid());
    }();
    return path;
}

QString archivePath()
{
    return workFolder() + QStringLiteral("/Visuals.zip");
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

void checkExtraction()
{
    const QString root = workFolder() + QStringLiteral("/root");
    const QString docs = root + QStringLiteral("/docs");
    const QString outside = root + QStringLiteral("/outside");
    FUZZ_CHECK(QDir().mkpath(docs) && QDir().mkpath(outside));
    ZipReader reader(archivePath());
    FUZZ_CHECK(reader.status() == ZipReader::NoError);
    QString why;
    extractArchiveInside(reader, docs, &why);
    FUZZ_CHECK(entriesOf(root) == QStringList({QStringLiteral("docs"), QStringLiteral("outside")}));
    FUZZ_CHECK(entriesOf(outside).isEmpty());
    // No link made may lead out, even with nothing written through it yet.
    const QString realDocs = QFileInfo(docs).canonicalFilePath();
    QDirIterator made(docs, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    while (made.hasNext()) {
        const QFileInfo info(made.next());
        if (!info.isSymLink())
            continue;
        const QString target = info.canonicalFilePath();
        FUZZ_CHECK(target.isEmpty() || target == realDocs || target.startsWith(realDocs + QLatin1Char('/')));
    }
    FUZZ_CHECK(entriesOf(workFolder()) ==
               QStringList({QStringLiteral("Visuals.zip"), QStringLiteral("root")}));
    // Links are removed, never followed.
    FUZZ_CHECK(QDir(root).removeRecursively());
}

void checkReader(const QByteArray &bytes)
{
    FUZZ_CHECK(QDir().mkpath(workFolder()));
    QFile file(archivePath());
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
    file.close();

    ZipReader reader(archivePath());
    if (reader.status() != ZipReader::NoError) {
        FUZZ_CHECK(reader.entries().isEmpty());
        return;
    }
    quint64 declared = 0;
    for (const ZipReader::Entry &entry : reader.entries()) {
        FUZZ_CHECK(entry.dataOffset + entry.compressedSize <= quint64(bytes.size()));
        declared += entry.uncompressedSize;
    }
    FUZZ_CHECK(declared == reader.totalUncompressedSize());
    for (const ZipReader::Entry &entry : reader.entries()) {
        quint64 handed = 0;
        const bool ok = reader.streamEntry(entry, [&handed](const char *, qsizetype size) {
            handed += quint64(size);
            return true;
        });
        FUZZ_CHECK(handed <= entry.uncompressedSize);
        if (!ok)
            break;
        FUZZ_CHECK(handed == entry.uncompressedSize);
    }
    checkExtraction();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    silenceQtMessages();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    checkReader(bytes);
    return 0;
}
