// Wall time, CPU time and peak memory of extracting Visuals.zip from
// large archives: many small entries (extraction must grow linearly with
// their number), one large deflated entry (it must stream, not be held in
// memory), and paths as deep and as many folders as the bounds let an
// archive make. Each case runs in its own child process so that its peak
// memory is its own.
//
// "qv-bench-visuals-archive --write-deep ENTRIES FOLDERS FILE" writes an
// archive of ENTRIES files FOLDERS folders deep, each in a folder of its own
// at the end of one shared chain, for the start-up figures of bench/run. Other arguments pick the cases to
// run by the start of their names; without any, all run.

#include "ChildPhase.h"
#include "ZipBuilder.h"
#include "archive/VisualsArchive.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Extracts the archive into a fresh documents folder in a child process, as
// a first start does (its Visuals folder made just before); `expected` is a
// file that extraction must have made.
Figures measureExtraction(const QString &archivePath, const QString &docs, const QString &expected)
{
    return measure(
        [&] {
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
            QDir().mkpath(docs + QStringLiteral("/Visuals"));
        },
        [&] {
            extractVisualsArchive(archivePath, docs);
            return QFile::exists(expected);
        });
}

QByteArray manyEntries(int entries)
{
    ZipBuilder zip;
    zip.addDirectory("Visuals/");
    int folder = -1;
    for (int i = 1; i < entries; ++i) {
        if (i % 64 == 1) {
            ++folder;
            zip.addDirectory("Visuals/Images/set" + QByteArray::number(folder) + '/');
            continue;
        }
        zip.addFile("Visuals/Images/set" + QByteArray::number(folder) + "/clip" + QByteArray::number(i) +
                        ".txt",
                    "frame-" + QByteArray::number(i) + ".png\n");
    }
    return zip.build();
}

// Entries each `folders` deep: in folders of their own (every part of every
// path a folder to make), or each in a folder of its own at the end of one
// shared chain (every entry's folder new, below the same deep one).
QByteArray deepEntries(int entries, int folders, bool ownFolders)
{
    ZipBuilder zip;
    for (int i = 0; i < entries; ++i) {
        const QByteArray own = "e" + QByteArray::number(i) + '/';
        const QByteArray chain = QByteArray("d/").repeated(folders - 1);
        zip.addFile("Visuals/" + (ownFolders ? own + chain : chain + own) + "clip.txt",
                    QByteArray::number(i));
    }
    return zip.build();
}

QByteArray oneLargeEntry(qsizetype bytes)
{
    QByteArray data;
    data.reserve(bytes);
    for (qint64 i = 0; data.size() < bytes; ++i)
        data += "frame-" + QByteArray::number(i * 2654435761u % 1000003) + ".png\n";
    data.truncate(bytes);
    ZipBuilder zip;
    zip.addRaw("Visuals/Videos/large.bin", ZipBuilder::rawDeflate(data, 1), 8, data);
    return zip.build();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && QByteArray(argv[1]) == "--write-deep") {
        QFile file(QString::fromLocal8Bit(argv[4]));
        const QByteArray archive = deepEntries(atoi(argv[2]), atoi(argv[3]), false);
        return file.open(QIODevice::WriteOnly) && file.write(archive) == archive.size() ? 0 : 2;
    }

    struct Case
    {
        const char *name;
        std::function<QByteArray()> archive;
        QString expected;
    };
    const Case cases[] = {
        {"4,096 entries", [] { return manyEntries(4096); }, "Visuals/Images/set63/clip4095.txt"},
        {"16,384 entries", [] { return manyEntries(16384); }, "Visuals/Images/set255/clip16383.txt"},
        {"65,535 entries", [] { return manyEntries(65535); }, "Visuals/Images/set1023/clip65534.txt"},
        {"one 256 MiB deflated entry", [] { return oneLargeEntry(256 << 20); }, "Visuals/Videos/large.bin"},
        // 62 folders each and the file, 64 parts: 64,481 folders, about as many as the bound allows.
        {"1,040 entries 62 deep", [] { return deepEntries(1040, 62, true); },
         "Visuals/e1039/" + QString("d/").repeated(61) + "clip.txt"},
    };

    int failed = 0;
    std::printf("%-30s %10s %10s %10s %12s\n", "case", "wall ms", "cpu ms", "peak +MiB", "archive MiB");
    for (const Case &c : cases) {
        bool picked = argc < 2;
        for (int i = 1; i < argc; ++i)
            picked |= QByteArray(c.name).startsWith(argv[i]);
        if (!picked)
            continue;
        QTemporaryDir work;
        const QString archivePath = work.filePath("Visuals.zip");
        QByteArray archive = c.archive();
        const double archiveMiB = archive.size() / 1048576.0;
        QFile file(archivePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size())
            return 2;
        file.close();
        archive = QByteArray();
        const QString docs = work.filePath("docs");
        const Figures figures = measureExtraction(archivePath, docs, docs + '/' + c.expected);
        std::printf("%-30s %10.0f %10.0f %10.1f %12.1f%s\n", c.name, figures.milliseconds,
                    figures.cpuMilliseconds, figures.peakExtraMiB, archiveMiB, figures.ok ? "" : "  FAILED");
        failed |= !figures.ok;
    }
    return failed;
}
