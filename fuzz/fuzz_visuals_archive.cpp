// Feeds any bytes to the Visuals.zip reader as an archive file and checks what
// it must never do: hand out an entry lying beyond the file, more data than
// an entry declares, or report success with less.
#include "FuzzSupport.h"
#include "ZipReader.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>

namespace {

QString archivePath()
{
    // tmpfs where there is one: every input is written to a file.
    static const QString path = [] {
        const QString folder = QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        return folder +
               QStringLiteral("/fuzz_visuals_archive-%1.zip").arg(QCoreApplication::applicationPid());
    }();
    return path;
}

void checkReader(const QByteArray &bytes)
{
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
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    silenceQtMessages();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    checkReader(bytes);
    return 0;
}
