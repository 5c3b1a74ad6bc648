/*
 * Runs extractVisualsArchive() on archives built in memory and judges it by the files it leaves
 * and the warnings it logs. Each test function takes its rows from the matching _data function,
 * writes the row's archive to zipPath and extracts it into docs. Qt Test calls init() and
 * cleanup() around every row, so rows share no files. The _data functions run before init(), so a
 * row carries bytes and limits, never paths. The LogCapture has to exist before the extraction, as
 * the checks read what it caught.
 */
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestLimits.h"
#include "ZipBuilder.h"
#include "archive/VisualsArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

// The archive as the reader takes it: entry data of every kind, archives
// refused whole before anything is written, and entries whose data turns
// out damaged while it is extracted.
class TestZipReader : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void entryData_data();
    void entryData();
    void archiveRefused_data();
    void archiveRefused();
    void damagedEntry_data();
    void damagedEntry();

private:
    // Replaced for each row by init() and deleted with its contents by cleanup().
    std::unique_ptr<QTemporaryDir> root;
    // Where the extraction writes. archiveRefused() may point it at another volume for one row;
    // the next init() sets it back.
    QString docs;
    QString zipPath;
};

void TestZipReader::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    // The folder is named but not made: archiveRefused() later checks that it still does not
    // exist.
    docs = root->path() + "/docs";
    zipPath = root->path() + "/Visuals.zip";
}

void TestZipReader::cleanup()
{
    // Qt Test calls this after a failed or skipped row too, so the limits that archiveRefused()
    // applied do not carry over into the next row.
    TestLimits::clear();
    root.reset();
}

void TestZipReader::entryData_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("level"); // -2 stored, else the deflate level
    QTest::addColumn<bool>("zip64");

    QByteArray noise(100 * 1024, Qt::Uninitialized);
    // A fixed start value gives the same noise on each run, so a failure can be repeated.
    quint32 state = 12345;
    for (char &byte : noise) {
        // The unsigned product wraps at 32 bits, as the generator needs. The byte is taken from
        // the top because the low bits of such a generator repeat after very few steps.
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    QByteArray words;
    // Gives "0.mp4", "1 clip", "2 clip" and so on. The sequence starts over after 977 * 7 = 6839
    // items, about 54 KB, which is further than the 32 KiB window reaches, so matches are found
    // between similar items and not between whole rounds.
    for (int i = 0; words.size() < 300 * 1024; ++i)
        words += QByteArray::number(i % 977) + (i % 7 ? " clip" : ".mp4\n");

    QTest::newRow("empty, stored") << QByteArray() << -2 << false;
    // Deflating nothing still yields a final block, so this entry has compressed bytes although
    // its data is empty.
    QTest::newRow("empty, deflated") << QByteArray() << -1 << false;
    QTest::newRow("short text, deflated (fixed codes)") << QByteArray("a.png\nb.png\n") << -1 << false;
    QTest::newRow("noise, stored") << noise << -2 << false;
    // Level 0 stores without compressing. A stored block holds at most 65535 bytes, so the 102400
    // bytes of noise need more than one.
    QTest::newRow("noise, deflated as stored blocks") << noise << 0 << false;
    QTest::newRow("words, deflated fast") << words << 1 << false;
    QTest::newRow("words, deflated best") << words << 9 << false;
    QTest::newRow("words, deflated, ZIP64") << words << 6 << true;
    QTest::newRow("noise, stored, ZIP64") << noise << -2 << true;
    // A match covers at most 258 bytes, so the 3 MiB run becomes a long chain of matches that
    // overlap their own output. The 70000 bytes of noise push the first run out of the window
    // before the second begins.
    QTest::newRow("long runs, deflated")
        << QByteArray(3 * 1024 * 1024, 'v') + noise.left(70000) + QByteArray(40000, 'v') << 6 << false;
}

// Stored entries and every kind of deflate block, with output longer than
// the 32 KiB window and matches reaching back across it.
void TestZipReader::entryData()
{
    QFETCH(QByteArray, data);
    QFETCH(int, level);
    QFETCH(bool, zip64);

    ZipBuilder zip;
    zip.setZip64(zip64);
    // Both branches store the same plain data; addRaw() is handed a finished deflate stream, with
    // 8 as ZIP's number for that method.
    if (level == -2)
        zip.addFile("Visuals/clip.bin", data, 0644, false);
    else
        zip.addRaw("Visuals/clip.bin", ZipBuilder::rawDeflate(data, level), 8, data);
    QVERIFY(zip.writeTo(zipPath));

    LogCapture log;
    extractVisualsArchive(zipPath, docs);
    QCOMPARE(log.startingWith("W "), QStringList());
    QVERIFY(TestFiles::contentOf(docs + "/Visuals/clip.bin") == data);
}

void TestZipReader::archiveRefused_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QByteArray>("limits");
    QTest::addColumn<QString>("reason");

    // Most bounds below are set just under what this archive has: 3 entries, 600 + 600 = 1200
    // declared bytes, a longest name of 13 bytes ("Visuals/a.txt") and at most 2 name parts.
    ZipBuilder plain;
    plain.addDirectory("Visuals/");
    plain.addFile("Visuals/a.txt", QByteArray(600, 'a'));
    plain.addFile("Visuals/b.txt", QByteArray(600, 'b'));
    const QByteArray plainBytes = plain.build();

    QTest::newRow("not a zip") << QByteArray("Visuals\n") << QByteArray() << "not a zip archive";
    QTest::newRow("empty file") << QByteArray() << QByteArray() << "not a zip archive";
    // The end record is 22 bytes long without a comment. Ten bytes fewer leave its signature in
    // place but not a whole record.
    QTest::newRow("end cut off") << plainBytes.chopped(10) << QByteArray() << "not a zip archive";
    // The end record survives, but the file is now 40 + 22 = 62 bytes long. The three local
    // headers with their names alone took 38 + 43 + 43 = 124 bytes, so the recorded directory
    // offset points past the end.
    QTest::newRow("middle cut out")
        << plainBytes.left(40) + plainBytes.right(22) << QByteArray()
        << "the archive is damaged or truncated: its directory lies beyond its end";

    ZipBuilder bomb;
    bomb.addFile("Visuals/a.txt", QByteArray(100000, 'a'));
    bomb.addAlias("Visuals/b.txt", 0);
    QTest::newRow("entries share data")
        << bomb.build() << QByteArray()
        << "entries Visuals/a.txt and Visuals/b.txt share compressed data, the mark of a zip bomb";

    ZipBuilder intoDirectory;
    // The entry is returned by reference, so a field can be falsified before build() writes it.
    // The directory follows this entry's data directly, and 50 extra bytes reach into it.
    intoDirectory.addFile("Visuals/a.txt", QByteArray(1000, 'a')).compressedSize += 50;
    QTest::newRow("data runs into the directory")
        << intoDirectory.build() << QByteArray()
        << "the archive is damaged or truncated: the data of entry Visuals/a.txt runs into its directory";

    QTest::newRow("total size over the bound")
        << plainBytes << TestLimits::text({{ResourceLimits::maxArchiveUncompressedBytes, 1000}})
        << "its entries declare 1200 bytes in all, more than the bound of 1000";
    QTest::newRow("too many entries")
        << plainBytes << TestLimits::text({{ResourceLimits::maxArchiveEntries, 2}})
        << "it holds 3 entries, more than the bound of 2";
    QTest::newRow("name too long") << plainBytes
                                   << TestLimits::text({{ResourceLimits::maxArchivePathBytes, 12}})
                                   << "an entry name is longer than 12 bytes";

    // 65 parts at the real bound; separators of either kind, empty parts not counted.
    ZipBuilder deep;
    // Visuals, 31 times d, 32 times e and f.txt make 1 + 31 + 32 + 1 = 65 parts.
    deep.addFile("Visuals/" + QByteArray("d/").repeated(31) + QByteArray("e\\").repeated(32) + "//f.txt",
                 "x");
    QTest::newRow("entry too deep") << deep.build() << QByteArray()
                                    << "an entry has 65 name parts, more than the bound of 64";
    QTest::newRow("entry too deep, bound made small")
        << plainBytes << TestLimits::text({{ResourceLimits::maxArchiveEntryDepth, 1}})
        << "an entry has 2 name parts, more than the bound of 1";

    // Listed or not, each folder counts once, as its cleaned path names it.
    const ZipBuilder folders = ZipBuilder::fromSpec(
        {"d:Visuals/", "f:Visuals/a/x=x", "f:Visuals//a/./y=y", "f:Visuals/b/../a/z=z", "f:Visuals/b/c/w=w"});
    // The cleaned paths give four folders: Visuals, Visuals/a, Visuals/b and Visuals/b/c. The
    // files x, y and z all lie in Visuals/a.
    QTest::newRow("too many folders")
        << folders.build() << TestLimits::text({{ResourceLimits::maxArchiveFolders, 3}})
        << "its entries' paths make more than 3 folders";

    ZipBuilder method;
    method.addRaw("Visuals/a.bz2", "BZh9", 12, "x");
    QTest::newRow("unknown method")
        << method.build() << QByteArray()
        << "entry Visuals/a.bz2 uses compression method 12; only stored and deflated "
           "are supported";

    ZipBuilder encrypted;
    // Bit 0 of the flags marks an entry as encrypted. The data itself stays plain, so the flag
    // alone must cause the refusal.
    encrypted.addFile("Visuals/a.txt", "secret").flags |= 1;
    QTest::newRow("encrypted") << encrypted.build() << QByteArray() << "entry Visuals/a.txt is encrypted";

    // Declared sizes only; the compressed data is a few bytes each.
    ZipBuilder huge;
    // 15 * 4294967294 = 64424509410 bytes, just under 60 GiB. Each size stays one below
    // 0xffffffff, the value that would send a reader to a ZIP64 field.
    for (int i = 0; i < 15; ++i)
        huge.addRaw("Visuals/huge" + QByteArray::number(i), ZipBuilder::rawDeflate("x"), 8, "x")
            .uncompressedSize = 0xfffffffe;
    QTest::newRow("more than the free space")
        << huge.build() << QByteArray() << "its entries declare 64424509410 bytes in all, more than the";
}

// Refused before anything is written: not even the documents folder is made.
void TestZipReader::archiveRefused()
{
    QFETCH(QByteArray, archive);
    QFETCH(QByteArray, limits);
    QFETCH(QString, reason);

    // The documents folder goes on a volume with less room than the archive
    // declares; /dev/shm is a small one on most Linux machines.
    const bool fullVolume = QByteArray(QTest::currentDataTag()) == "more than the free space";
    // Declared outside the branch so that the folder lasts until the last check on docs.
    std::unique_ptr<QTemporaryDir> smallVolume;
    if (fullVolume && QStorageInfo(root->path()).bytesAvailable() >= 64424509410LL) {
        if (QStorageInfo("/dev/shm").bytesAvailable() >= 64424509410LL)
            QSKIP("no volume here has less room than the archive declares");
        smallVolume = std::make_unique<QTemporaryDir>("/dev/shm/tst_zip_reader-XXXXXX");
        QVERIFY(smallVolume->isValid());
        docs = smallVolume->path() + "/docs";
    }
    if (!limits.isEmpty())
        TestLimits::apply(limits);
    QVERIFY(TestFiles::make(zipPath, archive));

    LogCapture log;
    extractVisualsArchive(zipPath, docs);

    // The count is checked first, since a failed QCOMPARE returns before at() could go out of
    // range. For the free space row the closing quote is cut from the expected text, because the
    // number of free bytes follows there.
    const QStringList warnings = log.startingWith("W ");
    QCOMPARE(warnings.size(), 2);
    // The free space is only known at run time.
    QVERIFY2(warnings.at(0).startsWith("W [MCP] Visuals.zip refused: " +
                                       quoted(reason).chopped(fullVolume ? 1 : 0)),
             qPrintable(warnings.at(0)));
    QCOMPARE(warnings.at(1), QString("W [MCP] Error opening Visuals.zip: 4"));
    QVERIFY(!QFileInfo::exists(docs));
}

void TestZipReader::damagedEntry_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("reason");

    const QByteArray text = "a.png\nb.png\n";
    // Multiplying by 7919 modulo the prime 10007 visits every number below 10007 once before
    // repeating, so the text compresses but still leaves a long stream to damage.
    QByteArray media;
    for (int i = 0; media.size() < 100 * 1024; ++i)
        media += QByteArray::number(i * 7919 % 10007) + ' ';

    // The good entry goes in ahead of the bad one, because damagedEntry() expects first.txt to be
    // extracted before the stop.
    const auto archive = [](const std::function<void(ZipBuilder &)> &addBad) {
        ZipBuilder zip;
        zip.addDirectory("Visuals/");
        zip.addFile("Visuals/first.txt", "fine");
        addBad(zip);
        return zip.build();
    };
    const QString bad = "entry Visuals/bad.txt";

    QTest::newRow("CRC mismatch, stored")
        << archive([&](ZipBuilder &zip) { zip.addFile("Visuals/bad.txt", text, 0644, false).crc ^= 1; })
        << bad + " fails its CRC-32 check";
    // Flips the highest bit where the row above flips the lowest, so both ends of the checksum
    // must be compared.
    QTest::newRow("CRC mismatch, deflated")
        << archive([&](ZipBuilder &zip) { zip.addFile("Visuals/bad.txt", media).crc ^= 0x80000000u; })
        << bad + " fails its CRC-32 check";
    // The expected size is computed from media.size(), as the loop above ends a little past 102400
    // bytes on a whole number.
    QTest::newRow("declared size smaller than the data")
        << archive([&](ZipBuilder &zip) { zip.addFile("Visuals/bad.txt", media).uncompressedSize -= 40000; })
        << bad + QString(" holds more data than its declared %1 bytes").arg(media.size() - 40000);
    QTest::newRow("declared size larger than the data")
        << archive([&](ZipBuilder &zip) { zip.addFile("Visuals/bad.txt", text).uncompressedSize += 1; })
        << bad + " holds 12 bytes, not its declared 13";
    // 0x07 sets the three lowest bits: the final flag, then block type 3, which deflate reserves.
    QTest::newRow("deflate block of the reserved type")
        << archive([&](ZipBuilder &zip) { zip.addRaw("Visuals/bad.txt", "\x07", 8, text); })
        << bad + ": compressed data is invalid";
    // A final stored block of length 5 whose check field is 0; it should be the complement,
    // 0xfffa. The length 10 is passed because the bytes contain zeros, and the literal is split so
    // that "abcde" is not read as part of the hex escape.
    QTest::newRow("stored block with a wrong length check") << archive([&](ZipBuilder &zip) {
        zip.addRaw("Visuals/bad.txt",
                   QByteArray("\x01\x05\x00\x00\x00"
                              "abcde",
                              10),
                   8, "abcde");
    }) << bad + ": compressed data is invalid";
    // A match of distance 1 before any byte was written.
    QTest::newRow("match reaching before the start") << archive([&](ZipBuilder &zip) {
        // Read from the lowest bit: final flag 1, fixed codes, the code 0000001 for length 3, then
        // five zero bits for distance 1.
        zip.addRaw("Visuals/bad.txt", QByteArray("\x03\x02\x00", 3), 8, "aaa");
    }) << bad + ": compressed data is invalid";
    QTest::newRow("compressed data cut short") << archive([&](ZipBuilder &zip) {
        const QByteArray deflated = ZipBuilder::rawDeflate(media);
        zip.addRaw("Visuals/bad.txt", deflated.left(deflated.size() / 2), 8, media);
    }) << bad + ": compressed data ends early";
    // The five bytes come out complete with a valid length check, so the missing final block is
    // the sole sign of damage.
    QTest::newRow("compressed data cut short at a block's end") << archive([&](ZipBuilder &zip) {
        // A complete stored block that is not marked final, and nothing after it.
        zip.addRaw("Visuals/bad.txt",
                   QByteArray("\x00\x05\x00\xfa\xff"
                              "abcde",
                              10),
                   8, "abcde");
    }) << bad + ": compressed data ends early";
}

// Extraction stops at the damaged entry: what came before stays, the damaged
// file is not left behind half-written.
void TestZipReader::damagedEntry()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, reason);

    QVERIFY(TestFiles::make(zipPath, archive));

    LogCapture log;
    extractVisualsArchive(zipPath, docs);

    // Comparing the whole list also rules out any further warning.
    QCOMPARE(log.startingWith("W "), QStringList({"W [MCP] Visuals.zip extraction stopped: " + quoted(reason),
                                                  "W [MCP] Error extracting Visuals.zip: 4"}));
    QCOMPARE(TestFiles::contentOf(docs + "/Visuals/first.txt"), QByteArray("fine"));
    // Hidden files are listed too, so a leftover under a dotted name would fail the comparison.
    QCOMPARE(
        QDir(docs + "/Visuals").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
        QStringList{"first.txt"});
}

// Starts the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestZipReader)
#include "tst_zip_reader.moc"
