#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <functional>

// Reads a zip archive (ZIP64 too) from a file: the central directory once at
// construction, then each entry's data streamed on demand, stored or
// deflated, checked against its CRC-32 and its declared size. An archive it
// cannot vouch for is refused as a whole before any entry is handed out:
// spanned or encrypted archives, unknown compression methods, entries
// whose data overlap (each other or the directory), and archives beyond the
// entry, size, name length, depth and folder bounds. DEFLATE and CRC-32 are zlib's.
class ZipReader
{
public:
    // The numbers are those of Qt's own zip reader and appear in log lines.
    enum Status {
        NoError = 0,
        FileReadError = 1,
        FileOpenError = 2,
        FilePermissionsError = 3,
        FileError = 4
    };

    struct Entry
    {
        QString storedName; // as in the central directory, decoded
        bool isDir = false;
        bool isFile = false;
        bool isSymLink = false;
        QFile::Permissions permissions;
        quint16 method = 0;
        quint32 crc = 0;
        quint64 compressedSize = 0;
        quint64 uncompressedSize = 0;
        quint64 localHeaderOffset = 0;
        quint64 dataOffset = 0;
    };

    explicit ZipReader(const QString &archivePath);

    // The parts of a stored path between its separators ('/' or '\\'), as the
    // depth bound counts them.
    static qsizetype namePartCount(QStringView path);

    Status status() const { return currentStatus; }
    // Why the status is not NoError, for the log; empty for a plain I/O failure.
    QString errorString() const { return error; }

    const QList<Entry> &entries() const { return entryList; }
    quint64 totalUncompressedSize() const { return totalSize; }

    // Hands the entry's data to `write` in pieces of at most 32 KiB. Fails,
    // without handing on anything beyond the declared size, when the data is
    // damaged, longer or shorter than declared, or fails its CRC-32; when
    // `write` returns false it stops at once and the status stays as it was.
    bool streamEntry(const Entry &entry, const std::function<bool(const char *, qsizetype)> &write);

    // The whole data of a small entry (a link's target).
    bool readEntry(const Entry &entry, QByteArray *data);

private:
    bool refuse(const QString &why);
    bool damaged(const QString &why);
    bool readAt(quint64 offset, char *buffer, qint64 size);
    bool scan();
    bool checkFolders();
    bool checkLayout(quint64 directoryOffset);

    QFile file;
    Status currentStatus = NoError;
    QString error;
    QList<Entry> entryList;
    quint64 totalSize = 0;
};
