/*
 * Reads a zip archive's directory, checks it as a whole, and decodes single entries piece by
 * piece. The constructor runs scan(), which finds the end record, turns the central headers into
 * entryList and passes the list to checkFolders() and checkLayout(); the latter fills in
 * dataOffset, without which streamEntry() cannot find an entry's bytes. The status is shared and
 * sticky: after a failure streamEntry() refuses to start. Size and CRC-32 are settled only at an
 * entry's end, so a caller must discard what it was given when streamEntry() returns false.
 */
#include "archive/ZipReader.h"

#include "budget/ResourceLimits.h"

#include <QHash>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// Written as u32() yields them from little-endian bytes: 0x04034b50 stands in the file as 50 4b 03
// 04.
constexpr quint32 localHeaderSignature = 0x04034b50;
constexpr quint32 centralHeaderSignature = 0x02014b50;
constexpr quint32 endSignature = 0x06054b50;
constexpr quint32 zip64LocatorSignature = 0x07064b50;
constexpr quint32 zip64EndSignature = 0x06064b50;
// Sizes of the fixed parts only; names, extra fields and comments follow them and are added where
// they are read.
constexpr int endSize = 22;
constexpr int centralHeaderSize = 46;
constexpr int localHeaderSize = 30;
constexpr int zip64LocatorSize = 20;
constexpr int zip64EndSize = 56;
constexpr quint16 zip64ExtraId = 0x0001;
// Stands in a 32-bit size or offset field whose real value is in the ZIP64 extra field.
constexpr quint32 zip64Marker = 0xffffffffu;
constexpr qint64 pieceSize = 32768;

constexpr quint16 encryptedFlag = 0x0001;
constexpr quint16 utf8NamesFlag = 0x0800;
constexpr quint16 methodStored = 0;
constexpr quint16 methodDeflated = 8;

// The hosts whose attributes Qt's reader understands; entries from any other
// are listed but are neither file, folder nor link, so nothing is made of them.
enum Host { HostFat = 0, HostUnix = 3, HostHpfs = 6, HostNtfs = 11, HostVfat = 14 };

// Octal, as in a Unix file mode, which readAttributes() takes from the upper half of the external
// attributes.
constexpr quint32 unixTypeMask = 0170000;
constexpr quint32 unixSymLink = 0120000;
constexpr quint32 unixDirectory = 0040000;
constexpr quint32 windowsDirectory = 0x10;
constexpr quint32 windowsReadOnly = 0x01;

// Like u32() and u64(), reads from any alignment and checks no bounds: the caller makes sure that
// the bytes are there.
quint16 u16(const char *at)
{
    return qFromLittleEndian<quint16>(at);
}

quint32 u32(const char *at)
{
    return qFromLittleEndian<quint32>(at);
}

quint64 u64(const char *at)
{
    return qFromLittleEndian<quint64>(at);
}

// Sizes and offset too large for their 32-bit fields are marked there and
// given, in this order and only those marked, in the ZIP64 extra field.
bool readZip64Fields(ZipReader::Entry &entry, QByteArrayView extra)
{
    // The order of this array is the order in which the values are stored; changing it would mix
    // up sizes and offset.
    quint64 *const fields[] = {&entry.uncompressedSize, &entry.compressedSize, &entry.localHeaderOffset};
    qsizetype at = 0;
    // Each block is an id and a length of two bytes each, then the data. With both sizes marked, a
    // ZIP64 block at 0 of length 16 holds the uncompressed size at 4 and the compressed size at
    // 12.
    while (at + 4 <= extra.size()) {
        const quint16 id = u16(extra.data() + at);
        const qsizetype length = u16(extra.data() + at + 2);
        if (at + 4 + length > extra.size())
            break;
        if (id == zip64ExtraId) {
            qsizetype field = at + 4;
            for (quint64 *value : fields) {
                // An unmarked value takes no room in the block, so `field` must not move for it.
                if (*value != zip64Marker)
                    continue;
                // With length 8 and two marked values, the second would end at 20, past the
                // block's end at 12.
                if (field + 8 > at + 4 + length)
                    return false;
                *value = u64(extra.data() + field);
                field += 8;
            }
            break;
        }
        at += 4 + length;
    }
    // Reached without a ZIP64 block too; a marker still standing then means that the real value is
    // unknown.
    for (const quint64 *value : fields) {
        if (*value == zip64Marker)
            return false;
    }
    return true;
}

// Qt has separate flags for the owner and the current user, and the owner's bits set both: 0644
// gives read and write for owner and user, and read for group and other.
QFile::Permissions permissionsFromMode(quint32 mode)
{
    QFile::Permissions result;
    if (mode & 0400)
        result |= QFile::ReadOwner | QFile::ReadUser;
    if (mode & 0200)
        result |= QFile::WriteOwner | QFile::WriteUser;
    if (mode & 0100)
        result |= QFile::ExeOwner | QFile::ExeUser;
    if (mode & 040)
        result |= QFile::ReadGroup;
    if (mode & 020)
        result |= QFile::WriteGroup;
    if (mode & 010)
        result |= QFile::ExeGroup;
    if (mode & 04)
        result |= QFile::ReadOther;
    if (mode & 02)
        result |= QFile::WriteOther;
    if (mode & 01)
        result |= QFile::ExeOther;
    return result;
}

// Kind and permissions as Qt's reader reads them from the external attributes.
void readAttributes(ZipReader::Entry &entry, quint16 madeBy, quint32 attributes)
{
    // The upper byte names the host whose attribute layout was used: 0x031e >> 8 is 3, Unix.
    switch (madeBy >> 8) {
    case HostUnix: {
        // Attributes of 0x81a40000 give 0x81a4, octal 0100644: type 0100000 is neither link nor
        // folder, so the entry is a file with mode 0644.
        const quint32 mode = attributes >> 16;
        const quint32 type = mode & unixTypeMask;
        entry.isSymLink = type == unixSymLink;
        entry.isDir = type == unixDirectory;
        // A mode without any type bits also counts as a file.
        entry.isFile = !entry.isSymLink && !entry.isDir;
        entry.permissions = permissionsFromMode(mode);
        break;
    }
    case HostFat:
    case HostHpfs:
    case HostNtfs:
    case HostVfat:
        entry.isDir = (attributes & windowsDirectory) != 0;
        entry.isFile = !entry.isDir;
        entry.permissions = QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther;
        if (!(attributes & windowsReadOnly))
            entry.permissions |= QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther;
        // A folder needs the execute permission to be entered, and these attributes have no bit
        // for it.
        if (entry.isDir)
            entry.permissions |= QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
        break;
    default:
        break;
    }
}

} // namespace

ZipReader::ZipReader(const QString &archivePath) : file(archivePath)
{
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        // Only the status is set here; the error text stays empty.
        switch (file.error()) {
        case QFileDevice::ReadError:
            currentStatus = FileReadError;
            break;
        case QFileDevice::OpenError:
            currentStatus = FileOpenError;
            break;
        case QFileDevice::PermissionsError:
            currentStatus = FilePermissionsError;
            break;
        default:
            currentStatus = FileError;
            break;
        }
        return;
    }
    // A failed scan may have listed some entries already. They are dropped, so that a caller
    // cannot extract from a list that was not checked to its end.
    if (!scan()) {
        entryList.clear();
        totalSize = 0;
    }
}

// A run of separators counts once and both slashes separate: "a//b\c/" has 3 parts. "." and ".."
// count as parts too.
qsizetype ZipReader::namePartCount(QStringView path)
{
    qsizetype parts = 0;
    bool inPart = false;
    for (const QChar c : path) {
        const bool separator = c == QLatin1Char('/') || c == QLatin1Char('\\');
        if (!separator && !inPart)
            ++parts;
        inPart = !separator;
    }
    return parts;
}

// Returns false so that a check can end with `return refuse(...)`. The first failure wins: a
// status already set keeps its number and text.
bool ZipReader::refuse(const QString &why)
{
    if (currentStatus == NoError) {
        currentStatus = FileError;
        error = why;
    }
    return false;
}

bool ZipReader::damaged(const QString &why)
{
    return refuse(QStringLiteral("the archive is damaged or truncated: ") + why);
}

// A failed seek or read sets only the status, while a read that comes up short is reported as
// damage. `buffer` must have room for `size` bytes.
bool ZipReader::readAt(quint64 offset, char *buffer, qint64 size)
{
    if (!file.seek(qint64(offset))) {
        currentStatus = FileReadError;
        return false;
    }
    const qint64 got = file.read(buffer, size);
    if (got < 0) {
        currentStatus = FileReadError;
        return false;
    }
    if (got < size)
        return damaged(QStringLiteral("it ends early"));
    return true;
}

bool ZipReader::scan()
{
    const qint64 size = file.size();
    if (size < endSize)
        return refuse(QStringLiteral("not a zip archive"));
    // The end record is 22 bytes plus a comment whose 16-bit length allows 65,535, so it must
    // start within the last 65,557 bytes.
    const qint64 tailSize = qMin<qint64>(size, endSize + 0xffff);
    QByteArray tail(tailSize, Qt::Uninitialized);
    if (!readAt(quint64(size - tailSize), tail.data(), tailSize))
        return false;

    // The last end record whose comment fits in the file.
    qint64 at = tailSize - endSize;
    for (; at >= 0; --at) {
        const char *record = tail.constData() + at;
        // The length at 20 can be read because `at` starts 22 bytes before the end. The signature
        // may also turn up inside a comment; it is passed over when the length found there does
        // not fit.
        if (u32(record) == endSignature && at + endSize + u16(record + 20) <= tailSize)
            break;
    }
    if (at < 0)
        return refuse(QStringLiteral("not a zip archive"));
    const char *record = tail.constData() + at;
    const quint64 endOffset = quint64(size - tailSize + at);
    quint32 disk = u16(record + 4);
    quint32 directoryDisk = u16(record + 6);
    quint64 entriesOnDisk = u16(record + 8);
    quint64 entryCount = u16(record + 10);
    quint64 directorySize = u32(record + 12);
    quint64 directoryOffset = u32(record + 16);
    // The directory has to end before this point: the end record, or the ZIP64 end record when
    // there is one.
    quint64 directoryEnd = endOffset;

    // ZIP64: a locator just before the end record points at a record with
    // the same fields in 64 bits.
    if (endOffset >= zip64LocatorSize) {
        char locator[zip64LocatorSize];
        if (!readAt(endOffset - zip64LocatorSize, locator, zip64LocatorSize))
            return false;
        if (u32(locator) == zip64LocatorSignature) {
            const quint64 recordOffset = u64(locator + 8);
            if (u32(locator + 4) != 0 || u32(locator + 16) > 1)
                return refuse(QStringLiteral("archives spanning several files are not supported"));
            if (recordOffset > endOffset - zip64LocatorSize - zip64EndSize)
                return damaged(QStringLiteral("its ZIP64 end record lies beyond its end"));
            char zip64End[zip64EndSize];
            if (!readAt(recordOffset, zip64End, zip64EndSize))
                return false;
            if (u32(zip64End) != zip64EndSignature)
                return damaged(QStringLiteral("its ZIP64 end record is missing"));
            // All six values are replaced, whether or not the old record marks them as too large.
            disk = u32(zip64End + 16);
            directoryDisk = u32(zip64End + 20);
            entriesOnDisk = u64(zip64End + 24);
            entryCount = u64(zip64End + 32);
            directorySize = u64(zip64End + 40);
            directoryOffset = u64(zip64End + 48);
            directoryEnd = recordOffset;
        }
    }
    if (disk != 0 || directoryDisk != 0 || entriesOnDisk != entryCount)
        return refuse(QStringLiteral("archives spanning several files are not supported"));
    const qint64 maxEntries = ResourceLimits::effective(ResourceLimits::maxArchiveEntries);
    // Checked before the count is used to reserve the list, as the size below is before it is used
    // to allocate the directory.
    if (entryCount > quint64(maxEntries))
        return refuse(
            QStringLiteral("it holds %1 entries, more than the bound of %2").arg(entryCount).arg(maxEntries));
    const qint64 maxDirectory = ResourceLimits::effective(ResourceLimits::maxArchiveDirectoryBytes);
    if (directorySize > quint64(maxDirectory))
        return refuse(QStringLiteral("its directory of %1 bytes exceeds the bound of %2")
                          .arg(directorySize)
                          .arg(maxDirectory));
    // Compared by subtraction, since the sum of two 64-bit values from the file could wrap around.
    // With the end at 1000 and the offset at 900, a size of up to 100 passes.
    if (directoryOffset > directoryEnd || directorySize > directoryEnd - directoryOffset)
        return damaged(QStringLiteral("its directory lies beyond its end"));

    QByteArray directory(qsizetype(directorySize), Qt::Uninitialized);
    if (!readAt(directoryOffset, directory.data(), qint64(directorySize)))
        return false;

    const qint64 maxPath = ResourceLimits::effective(ResourceLimits::maxArchivePathBytes);
    const qint64 maxDepth = ResourceLimits::effective(ResourceLimits::maxArchiveEntryDepth);
    entryList.reserve(qsizetype(entryCount));
    qsizetype offset = 0;
    for (quint64 i = 0; i < entryCount; ++i) {
        const char *header = directory.constData() + offset;
        // The room is tested first, because u32() would otherwise read past the directory.
        if (offset + centralHeaderSize > directory.size() || u32(header) != centralHeaderSignature)
            return damaged(QStringLiteral("its directory is cut short"));
        const quint16 madeBy = u16(header + 4);
        const quint16 flags = u16(header + 8);
        const quint16 nameLength = u16(header + 28);
        // A record with a 9-byte name and neither extra field nor comment takes 46 + 9 = 55 bytes.
        // The sum is checked before the name and extra field are read.
        const qsizetype recordSize = centralHeaderSize + nameLength + u16(header + 30) + u16(header + 32);
        if (offset + recordSize > directory.size())
            return damaged(QStringLiteral("its directory is cut short"));

        Entry entry;
        const QByteArray name(header + centralHeaderSize, nameLength);
        // Without the UTF-8 flag the name is decoded in the system's local encoding, so it may
        // come out differently from one system to another.
        entry.storedName = (flags & utf8NamesFlag) ? QString::fromUtf8(name) : QString::fromLocal8Bit(name);
        entry.method = u16(header + 10);
        entry.crc = u32(header + 16);
        entry.compressedSize = u32(header + 20);
        entry.uncompressedSize = u32(header + 24);
        entry.localHeaderOffset = u32(header + 42);
        readAttributes(entry, madeBy, u32(header + 38));
        // Has to come after the three fields are set, as it looks for markers in them, and before
        // the checks that use the sizes.
        if (!readZip64Fields(entry,
                             QByteArrayView(header + centralHeaderSize + nameLength, u16(header + 30))))
            return damaged(QStringLiteral("entry %1 lacks its ZIP64 sizes").arg(entry.storedName));
        if (flags & encryptedFlag)
            return refuse(QStringLiteral("entry %1 is encrypted").arg(entry.storedName));
        if (entry.method != methodStored && entry.method != methodDeflated)
            return refuse(
                QStringLiteral("entry %1 uses compression method %2; only stored and deflated are supported")
                    .arg(entry.storedName)
                    .arg(entry.method));
        // Stored data is not compressed, so its two sizes must agree. Encrypted entries, where
        // they could differ, have been refused above.
        if (entry.method == methodStored && entry.compressedSize != entry.uncompressedSize)
            return damaged(QStringLiteral("stored entry %1 declares two sizes").arg(entry.storedName));
        if (nameLength > maxPath)
            return refuse(QStringLiteral("an entry name is longer than %1 bytes").arg(maxPath));
        if (const qsizetype depth = namePartCount(entry.storedName); depth > maxDepth)
            return refuse(QStringLiteral("an entry has %1 name parts, more than the bound of %2")
                              .arg(depth)
                              .arg(maxDepth));
        // readEntry() takes a link's target into memory in one piece, which this keeps small.
        if (entry.isSymLink && entry.uncompressedSize > quint64(maxPath))
            return refuse(QStringLiteral("link entry %1 has a target longer than %2 bytes")
                              .arg(entry.storedName)
                              .arg(maxPath));

        // Saturates: ZIP64 sizes could overflow the sum.
        totalSize = entry.uncompressedSize > std::numeric_limits<quint64>::max() - totalSize
                        ? std::numeric_limits<quint64>::max()
                        : totalSize + entry.uncompressedSize;
        entryList.append(entry);
        offset += recordSize;
    }

    const qint64 maxTotal = ResourceLimits::effective(ResourceLimits::maxArchiveUncompressedBytes);
    if (totalSize > quint64(maxTotal))
        return refuse(QStringLiteral("its entries declare %1 bytes in all, more than the bound of %2")
                          .arg(totalSize)
                          .arg(maxTotal));
    // The entries are complete only after checkLayout(), which sets their dataOffset.
    return checkFolders() && checkLayout(directoryOffset);
}

// Every folder an entry's path names is made on extraction, listed in the
// archive or not; deep paths that share nothing would make one per part.
// Counted as the paths will be cleaned, each folder once by its parent and
// name, stopping as soon as the bound is passed.
bool ZipReader::checkFolders()
{
    const qint64 maxFolders = ResourceLimits::effective(ResourceLimits::maxArchiveFolders);
    // Maps a parent's number and a name to the folder's own number. "a/b/" and "a/c/" give (-1,
    // "a") = 0, (0, "b") = 1 and (0, "c") = 2: three folders, with "a" counted once.
    QHash<std::pair<qsizetype, QString>, qsizetype> folders;
    // The numbers of the folders from the root, -1, down to the current one.
    std::vector<qsizetype> path;
    // A view into a stored name; it stays valid because entryList does not change during the loop.
    QStringView previousParent;
    for (const Entry &entry : std::as_const(entryList)) {
        const QStringView name(entry.storedName);
        qsizetype end = name.size();
        // The last part of a file or link is no folder: "a/b/c.txt" is cut to "a/b/". A folder
        // entry counts with its whole name.
        if (!entry.isDir) {
            while (end > 0 && name.at(end - 1) != QLatin1Char('/') && name.at(end - 1) != QLatin1Char('\\'))
                --end;
        }
        // Most entries share the folder of the one before.
        const QStringView parent = name.left(end);
        // Entries at the top level have an empty parent, which equals the initial empty view, and
        // need no folder.
        if (parent == previousParent)
            continue;
        previousParent = parent;

        path.assign(1, -1);
        qsizetype start = 0;
        // Runs one past the last character, so that a last part without a separator after it is
        // taken too.
        for (qsizetype at = 0; at <= parent.size(); ++at) {
            if (at < parent.size() && parent.at(at) != QLatin1Char('/') && parent.at(at) != QLatin1Char('\\'))
                continue;
            const QStringView part = parent.mid(start, at - start);
            start = at + 1;
            if (part.isEmpty() || part == QLatin1String("."))
                continue;
            if (part == QLatin1String("..")) {
                // The root stays on the stack, so ".." at the top has no effect and path.back()
                // has a value.
                if (path.size() > 1)
                    path.pop_back();
                continue;
            }
            const auto key = std::make_pair(path.back(), part.toString());
            auto known = folders.constFind(key);
            if (known == folders.constEnd()) {
                if (folders.size() >= maxFolders)
                    return refuse(
                        QStringLiteral("its entries' paths make more than %1 folders").arg(maxFolders));
                // The size is taken before the insertion, so numbers run from 0 without gaps.
                known = folders.insert(key, folders.size());
            }
            path.push_back(known.value());
        }
    }
    return true;
}

// Every entry's local header and data must lie before the directory, and no
// two entries may share bytes: archives whose entries reuse one compressed
// stream are the known way to turn a few kilobytes into gigabytes.
bool ZipReader::checkLayout(quint64 directoryOffset)
{
    // A half-open range from the local header to the end of the data, with the entry's index for
    // the message.
    struct Span
    {
        quint64 start;
        quint64 end;
        qsizetype index;
    };
    std::vector<Span> spans;
    spans.reserve(size_t(entryList.size()));
    for (qsizetype i = 0; i < entryList.size(); ++i) {
        Entry &entry = entryList[i];
        // The first test keeps the unsigned subtraction in the second from wrapping around.
        if (entry.localHeaderOffset > directoryOffset ||
            directoryOffset - entry.localHeaderOffset < localHeaderSize)
            return damaged(
                QStringLiteral("the local header of entry %1 lies beyond its data").arg(entry.storedName));
        char header[localHeaderSize];
        if (!readAt(entry.localHeaderOffset, header, localHeaderSize))
            return false;
        if (u32(header) != localHeaderSignature)
            return damaged(QStringLiteral("entry %1 has no local header").arg(entry.storedName));
        // The name and extra field lengths come from the local header, because they may differ
        // from those in the directory.
        entry.dataOffset = entry.localHeaderOffset + localHeaderSize + u16(header + 26) + u16(header + 28);
        if (entry.dataOffset > directoryOffset || entry.compressedSize > directoryOffset - entry.dataOffset)
            return damaged(
                QStringLiteral("the data of entry %1 runs into its directory").arg(entry.storedName));
        spans.push_back({entry.localHeaderOffset, entry.dataOffset + entry.compressedSize, i});
    }
    // Equal starts are ordered by index, so the refusal names the same two entries on each run.
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) {
        return a.start != b.start ? a.start < b.start : a.index < b.index;
    });
    for (size_t i = 1; i < spans.size(); ++i) {
        // Neighbours are enough: if each span ends before the next starts, no two overlap. Spans 0
        // to 100 and 100 to 180 pass; with the second starting at 90 they are refused.
        if (spans[i].start < spans[i - 1].end)
            return refuse(QStringLiteral("entries %1 and %2 share compressed data, the mark of a zip bomb")
                              .arg(entryList.at(spans[i - 1].index).storedName,
                                   entryList.at(spans[i].index).storedName));
    }
    return true;
}

// `entry` has to come from this reader's list, where checkLayout() has set dataOffset. `write`
// gets the decoded data in order, in pieces of at most 32,768 bytes, and returns false to stop.
bool ZipReader::streamEntry(const Entry &entry, const std::function<bool(const char *, qsizetype)> &write)
{
    if (currentStatus != NoError || !file.seek(qint64(entry.dataOffset))) {
        if (currentStatus == NoError)
            currentStatus = FileReadError;
        return false;
    }

    quint64 unread = entry.compressedSize;
    bool readFailed = false;
    // The next piece of the entry's stored bytes; 0 at their end or on a failed read.
    const auto read = [&](unsigned char *buffer) -> qint64 {
        // Limited to the entry's own bytes, so a read cannot run on into the next entry.
        const qint64 wanted = qint64(qMin<quint64>(pieceSize, unread));
        if (wanted == 0)
            return 0;
        const qint64 got = file.read(reinterpret_cast<char *>(buffer), wanted);
        // Bytes were still expected here, so even a plain end of file is a failure.
        if (got <= 0) {
            readFailed = true;
            return 0;
        }
        unread -= quint64(got);
        return got;
    };

    quint64 delivered = 0;
    uLong crc = crc32(0, nullptr, 0);
    bool tooLong = false;
    bool stopped = false;
    const auto deliver = [&](const unsigned char *data, qint64 size) {
        // Tested before the piece is handed on, so the caller gets no more than the declared size,
        // however far the data would expand.
        if (delivered + quint64(size) > entry.uncompressedSize) {
            tooLong = true;
            return false;
        }
        delivered += quint64(size);
        crc = crc32(crc, data, uInt(size));
        if (!write(reinterpret_cast<const char *>(data), qsizetype(size))) {
            stopped = true;
            return false;
        }
        return true;
    };

    // Only the deflate window and these two pieces are held, whatever the entry's size.
    unsigned char in[pieceSize];
    const char *corrupt = nullptr;
    if (entry.method == methodDeflated) {
        unsigned char out[pieceSize];
        z_stream stream = {};
        // Negative window bits select raw deflate data: a zip entry has no zlib header or checksum
        // around it.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return refuse(
                QStringLiteral("entry %1 cannot be decoded: not enough memory").arg(entry.storedName));
        for (;;) {
            // Refilled only when used up; otherwise inflate() goes on where it stopped in `in`.
            if (stream.avail_in == 0) {
                stream.next_in = in;
                stream.avail_in = uInt(read(in));
            }
            stream.next_out = out;
            stream.avail_out = uInt(pieceSize);
            const int result = inflate(&stream, Z_NO_FLUSH);
            const qint64 produced = pieceSize - qint64(stream.avail_out);
            // Handed on before the result is looked at, because the last output can arrive
            // together with Z_STREAM_END.
            if (produced > 0 && !deliver(out, produced))
                break;
            if (result == Z_STREAM_END)
                break;
            // Z_BUF_ERROR is not among these: it only says that no progress was possible, and the
            // check below decides whether more input can come.
            if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_MEM_ERROR) {
                corrupt =
                    result == Z_MEM_ERROR ? "not enough memory to decode it" : "compressed data is invalid";
                break;
            }
            // Input used up with output room to spare: the stream wants more than there is.
            if (stream.avail_in == 0 && stream.avail_out != 0 && (unread == 0 || readFailed)) {
                if (!readFailed)
                    corrupt = "compressed data ends early";
                break;
            }
        }
        // Each way out of the loop is a break, so the decoder's memory is released here.
        inflateEnd(&stream);
    } else {
        // Ends at 0, both for the end of the data and for a failed read; readFailed tells them
        // apart below.
        while (const qint64 got = read(in)) {
            if (!deliver(in, got))
                break;
        }
    }

    // The status stays NoError, since the archive is not at fault; the caller knows why it
    // stopped.
    if (stopped)
        return false;
    // Set directly, as refuse() would give FileError instead of a read error.
    if (readFailed) {
        currentStatus = FileReadError;
        error = QStringLiteral("entry %1 could not be read").arg(entry.storedName);
        return false;
    }
    if (tooLong)
        return refuse(QStringLiteral("entry %1 holds more data than its declared %2 bytes")
                          .arg(entry.storedName)
                          .arg(entry.uncompressedSize));
    if (corrupt)
        return refuse(QStringLiteral("entry %1: %2").arg(entry.storedName, QLatin1String(corrupt)));
    // Catches data that ends properly but too soon; too much data was caught in deliver().
    if (delivered != entry.uncompressedSize)
        return refuse(QStringLiteral("entry %1 holds %2 bytes, not its declared %3")
                          .arg(entry.storedName)
                          .arg(delivered)
                          .arg(entry.uncompressedSize));
    if (crc != entry.crc)
        return refuse(QStringLiteral("entry %1 fails its CRC-32 check").arg(entry.storedName));
    return true;
}

// Holds the whole entry in memory, so it suits small ones such as link targets. After a failure
// `data` may hold the part decoded so far.
bool ZipReader::readEntry(const Entry &entry, QByteArray *data)
{
    data->clear();
    return streamEntry(entry, [data](const char *piece, qsizetype size) {
        data->append(piece, size);
        return true;
    });
}
