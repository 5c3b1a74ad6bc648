/*
 * Collects entries in a list and turns them into archive bytes on demand. The add methods fill in
 * checksum, sizes and mode, and a test may change those fields through the returned reference
 * before build() writes them out unchecked. build() goes over the list twice, first for local
 * headers with their data, then for the central directory, and closes with the end records. It
 * changes nothing in the builder, so it can be called again after more entries are added.
 */
#include "ZipBuilder.h"

#include <QFile>
#include <QtEndian>

namespace {

// Low byte first whatever the host's byte order: 0x0102 becomes 02 01.
void put16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void put64(QByteArray &out, quint64 value)
{
    char bytes[8];
    qToLittleEndian(value, bytes);
    out.append(bytes, 8);
}

constexpr quint32 marker = 0xffffffffu;

} // namespace

quint32 ZipBuilder::crc32(const QByteArray &data)
{
    // Bit by bit, independent of zlib's, which the reader uses.
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in just for a set bit.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray ZipBuilder::rawDeflate(const QByteArray &data, int level)
{
    // qCompress gives no stream at all for no data; one empty fixed block is
    // what zip tools write.
    if (data.isEmpty())
        return QByteArray("\x03\x00", 2);
    // A result of 30 bytes loses 6 in front and 4 at the end, leaving 20.
    const QByteArray wrapped = qCompress(data, level);
    // 4-byte length prefix and 2-byte zlib header before, 4-byte Adler-32 after.
    return wrapped.mid(6, wrapped.size() - 10);
}

// Checksum and uncompressed size come from the original, the compressed size from the bytes given;
// nothing checks that the two belong together. The reference holds until the next entry is added,
// as the list may then move its entries.
ZipBuilder::Entry &ZipBuilder::addRaw(const QByteArray &name, const QByteArray &compressed, quint16 method,
                                      const QByteArray &original)
{
    Entry entry;
    entry.name = name;
    entry.stored = compressed;
    entry.method = method;
    entry.crc = crc32(original);
    entry.compressedSize = quint32(compressed.size());
    entry.uncompressedSize = quint32(original.size());
    entry.externalAttributes = quint32(0100644) << 16;
    entries.append(entry);
    return entries.last();
}

ZipBuilder::Entry &ZipBuilder::addFile(const QByteArray &name, const QByteArray &data, int mode, bool deflate)
{
    Entry &entry = deflate ? addRaw(name, rawDeflate(data), 8, data) : addRaw(name, data, 0, data);
    // The upper 16 bits carry the Unix file type and permissions: mode 0644 gives 0x81A4, stored
    // as 0x81A40000.
    entry.externalAttributes = quint32(0100000 | mode) << 16;
    return entry;
}

ZipBuilder::Entry &ZipBuilder::addDirectory(const QByteArray &name, int mode)
{
    Entry &entry = addRaw(name, QByteArray(), 0, QByteArray());
    // 0x10 is the DOS directory attribute, next to the Unix mode: 0755 gives 0x41ED0010.
    entry.externalAttributes = quint32(0040000 | mode) << 16 | 0x10;
    return entry;
}

ZipBuilder::Entry &ZipBuilder::addSymLink(const QByteArray &name, const QByteArray &target)
{
    // A link's data is its target path, stored uncompressed.
    Entry &entry = addRaw(name, target, 0, target);
    entry.externalAttributes = quint32(0120777) << 16;
    return entry;
}

ZipBuilder::Entry &ZipBuilder::addAlias(const QByteArray &name, int index)
{
    // Copied before the append, which may move the list's storage. Checksum and sizes stay those
    // of the entry aliased.
    Entry entry = entries.at(index);
    entry.name = name;
    entry.sharesDataOf = index;
    entries.append(entry);
    return entries.last();
}

ZipBuilder ZipBuilder::fromSpec(const QStringList &entries)
{
    ZipBuilder zip;
    for (const QString &entry : entries) {
        const QChar kind = entry.at(0);
        // Skips the kind letter and the colon. Only the first separator splits, so "f:a.txt=x=y"
        // makes a.txt with the content "x=y".
        const QString what = entry.mid(2);
        if (kind == QLatin1Char('d'))
            zip.addDirectory(what.endsWith(QLatin1Char('/')) ? what.toUtf8() : what.toUtf8() + '/');
        else if (kind == QLatin1Char('f'))
            zip.addFile(what.section(QLatin1Char('='), 0, 0).toUtf8(),
                        what.section(QLatin1Char('='), 1).toUtf8());
        else
            zip.addSymLink(what.section(QStringLiteral("->"), 0, 0).toUtf8(),
                           what.section(QStringLiteral("->"), 1).toUtf8());
    }
    return zip;
}

QByteArray ZipBuilder::build() const
{
    QByteArray out;
    // Holds one offset per entry, aliases included, so that indexes match those of entries. If
    // entry 0 is named "a" and stores 5 bytes, entry 1 starts at 30 + 1 + 5 = 36, while an alias
    // of entry 0 gets 0 and writes no bytes here.
    QList<quint32> offsets;
    for (const Entry &entry : entries) {
        if (entry.sharesDataOf >= 0) {
            offsets.append(offsets.at(entry.sharesDataOf));
            continue;
        }
        offsets.append(quint32(out.size()));
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, entry.flags);
        put16(out, entry.method);
        put32(out, 0); // time and date
        put32(out, entry.crc);
        put32(out, zip64 ? marker : entry.compressedSize);
        put32(out, zip64 ? marker : entry.uncompressedSize);
        put16(out, quint16(entry.name.size()));
        put16(out, zip64 ? 20 : 0);
        out.append(entry.name);
        if (zip64) {
            // Tag and length take 4 bytes and two 8-byte sizes follow, hence the 20 above. The
            // uncompressed size comes first, the reverse of the fixed header.
            put16(out, 1);
            put16(out, 16);
            put64(out, entry.uncompressedSize);
            put64(out, entry.compressedSize);
        }
        out.append(entry.stored);
    }
    const quint32 directoryOffset = quint32(out.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries.at(i);
        put32(out, 0x02014b50);
        put16(out, entry.madeBy);
        put16(out, 20);
        put16(out, entry.flags);
        put16(out, entry.method);
        put32(out, 0);
        put32(out, entry.crc);
        put32(out, zip64 ? marker : entry.compressedSize);
        put32(out, zip64 ? marker : entry.uncompressedSize);
        put16(out, quint16(entry.name.size()));
        put16(out, zip64 ? 28 : 0); // extra field
        put16(out, 0);              // comment
        put16(out, 0);              // disk
        put16(out, 0);              // internal attributes
        put32(out, entry.externalAttributes);
        put32(out, zip64 ? marker : offsets.at(i));
        out.append(entry.name);
        if (zip64) {
            put16(out, 1);
            // Three 8-byte values here, as the directory also gives the header offset; with tag
            // and length that is 28.
            put16(out, 24);
            put64(out, entry.uncompressedSize);
            put64(out, entry.compressedSize);
            put64(out, offsets.at(i));
        }
    }
    // Taken before the end records are appended, so that they do not count as part of the
    // directory.
    const quint32 directorySize = quint32(out.size()) - directoryOffset;
    if (zip64) {
        const quint64 recordOffset = quint64(out.size());
        put32(out, 0x06064b50);
        // The record's length without its signature and this field: 56 - 12 = 44.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, quint64(entries.size()));
        put64(out, quint64(entries.size()));
        put64(out, directorySize);
        put64(out, directoryOffset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, recordOffset);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, zip64 ? 0xffff : quint16(entries.size()));
    put16(out, zip64 ? 0xffff : quint16(entries.size()));
    put32(out, zip64 ? marker : directorySize);
    put32(out, zip64 ? marker : directoryOffset);
    put16(out, 0);
    return out;
}

bool ZipBuilder::writeTo(const QString &path) const
{
    QFile file(path);
    // write() may only fill the buffer, so flush() is needed to notice a failure to write to disk.
    return file.open(QIODevice::WriteOnly) && file.write(build()) >= 0 && file.flush();
}
