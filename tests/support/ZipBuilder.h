#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Writes zip archives byte by byte for tests, so that they need no private Qt
// and can also write what no zip tool would: wrong sizes or checksums,
// entries that share data, unusual hosts. Deflated data comes from
// qCompress with its length prefix and zlib wrapper cut off.
class ZipBuilder
{
public:
    static constexpr quint16 unixHost = 3;
    static constexpr quint16 dosHost = 0;

    struct Entry
    {
        QByteArray name;
        QByteArray stored; // the bytes between the local header and the next one
        quint16 method = 0;
        quint16 flags = 0;
        quint16 madeBy = unixHost << 8 | 20;
        quint32 crc = 0;
        quint32 compressedSize = 0;
        quint32 uncompressedSize = 0;
        quint32 externalAttributes = 0;
        int sharesDataOf = -1; // index of an earlier entry whose local header it points at
    };

    // Returns the entry so that a test can spoil what it declares.
    Entry &addFile(const QByteArray &name, const QByteArray &data, int mode = 0644, bool deflate = true);
    Entry &addDirectory(const QByteArray &name, int mode = 0755);
    Entry &addSymLink(const QByteArray &name, const QByteArray &target);
    // An entry whose compressed bytes are given as they are.
    Entry &addRaw(const QByteArray &name, const QByteArray &compressed, quint16 method,
                  const QByteArray &original);
    // A second directory record for the data of entry `index`, as bombs do.
    Entry &addAlias(const QByteArray &name, int index);

    // An archive of entries written as "d:<folder>", "f:<file>=<content>" or
    // "l:<link>-><target>", in that order.
    static ZipBuilder fromSpec(const QStringList &entries);

    // Sizes and offsets in ZIP64 form, as tools write them for large archives.
    void setZip64(bool on) { zip64 = on; }

    QByteArray build() const;
    bool writeTo(const QString &path) const;

    static QByteArray rawDeflate(const QByteArray &data, int level = -1);
    static quint32 crc32(const QByteArray &data);

private:
    QList<Entry> entries;
    bool zip64 = false;
};
