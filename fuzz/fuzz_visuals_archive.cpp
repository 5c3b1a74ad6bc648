// Feeds any bytes to the Visuals.zip reader (as an archive file) and to the
// DEFLATE inflater (as a raw stream, in pieces of varying size), and checks
// what they must never do: hand out more than an entry declares, report
// success with less, or, for the inflater, give different output for a
// different split of the same input.
#include "FuzzSupport.h"
#include "RawInflater.h"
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

QByteArray inflate(const QByteArray &bytes, quint32 seed, RawInflater::Result *result)
{
    SplitSequence split(seed);
    qsizetype at = 0;
    QByteArray out;
    RawInflater inflater;
    *result = inflater.run(
        [&](std::uint8_t *buffer, std::size_t capacity) -> std::size_t {
            if (at >= bytes.size())
                return 0;
            const qsizetype size = qMin<qsizetype>(split.next(bytes.size() - at), qsizetype(capacity));
            memcpy(buffer, bytes.constData() + at, size_t(size));
            at += size;
            return std::size_t(size);
        },
        [&](const std::uint8_t *data, std::size_t size) {
            FUZZ_CHECK(size > 0 && size <= 32768);
            out.append(reinterpret_cast<const char *>(data), qsizetype(size));
            return true;
        });
    return out;
}

void checkInflater(const QByteArray &bytes)
{
    RawInflater::Result whole;
    RawInflater::Result pieces;
    const QByteArray once = inflate(bytes, 0, &whole);
    const QByteArray again = inflate(bytes, quint32(bytes.size()) * 2654435761u, &pieces);
    FUZZ_CHECK(whole == pieces);
    if (whole == RawInflater::Result::Done)
        FUZZ_CHECK(once == again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    silenceQtMessages();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    checkReader(bytes);
    checkInflater(bytes);
    return 0;
}
