/*
 * Makes writes of the four DMX show files fail in three ways and checks that what was on disk is
 * still there, byte for byte, with no stray file beside it. The failures are a write cut off by a
 * file size limit, a folder in the place of the file, and a file in the place of the folder.
 * writtenFile() gives each test the paths, the expected error prefix and a call that writes a
 * large file, and DmxTestDirectory must exist before that call so that it lands in a temporary
 * directory.
 */
#include "DmxTestDirectory.h"
#include "dmx/DmxShowFiles.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <functional>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// Every DMX show file, with the words its failures use.
struct WrittenFile
{
    QString folder;
    QString file;
    // Both messages are prefixes: the tests append the full path of the file here, and that of the
    // folder in the next one.
    QString cannotWrite;
    QString cannotCreateDirectory;
    // A function and not a result, so that a test can first prepare the directory and lower the
    // limit, and can repeat the write afterwards.
    std::function<QJsonObject()> writeLarge;
};

// Well beyond the file size limit below once written out.
QJsonArray largeArray()
{
    // As compact text the 400 items take about 14,700 bytes, which would still fit under the limit
    // of 16,384. Indented by four spaces they take over 26,000, so fewer or shorter items could
    // let the interrupted write succeed.
    QJsonArray items;
    for (int i = 0; i < 400; ++i)
        items.append(QJsonObject{{"name", QStringLiteral("Item %1").arg(i)}, {"channelCount", 8}});
    return items;
}

WrittenFile writtenFile(const QString &name)
{
    if (name == "fixtures")
        return {"dmx_fixtures", "dmx_fixtures/dmx_fixtures.json",
                "Cannot write fixtures file: ", "Cannot create directory for fixtures file: ", [] {
                    return writeDmxShowFile(DmxShowFile::Fixtures, largeArray());
                }};
    if (name == "scenes")
        return {"dmx_scenes", "dmx_scenes/dmx_scenes.json",
                "Cannot open DMX scenes file for writing: ", "Cannot create directory for DMX scenes file: ",
                [] { return writeDmxShowFile(DmxShowFile::Scenes, largeArray()); }};
    if (name == "patterns")
        return {"dmx_movement_patterns", "dmx_movement_patterns/dmx_movement_patterns.json",
                "Cannot open movement patterns file for writing: ",
                "Cannot create directory for movement patterns file: ", [] {
                    return writeDmxShowFile(DmxShowFile::MovementPatterns, largeArray());
                }};
    // Reached by "laser" and by any name not matched above, so a new row needs a branch of its own
    // before this.
    return {"dmx_movement_patterns", "dmx_movement_patterns/dmx_laser_movement_patterns.json",
            "Cannot open laser patterns file for writing: ",
            "Cannot create directory for laser patterns file: ", [] {
                return writeDmxShowFile(DmxShowFile::LaserPatterns, QJsonObject{{"all", largeArray()}});
            }};
}

#ifdef Q_OS_UNIX
// Makes every write past a few kilobytes fail with EFBIG, as a full disk would
// fail it part-way, even for root. Only this test process is affected.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Must come before the limit is lowered: the default action of SIGXFSZ ends the process,
        // while ignoring it makes the write return an error.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        // Lowers the soft limit alone. The hard limit stays, so the destructor may raise the soft
        // one again without privileges.
        limited.rlim_cur = bytes;
        active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit goes back first. With the old handler restored before it, a large write in
        // between could end the process.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    bool isActive() const { return active; }

private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
    bool active = false;
};
#endif

// The whole object a failed write returns; comparing with it also rejects any further member.
QJsonObject failure(const QString &message)
{
    return {{"success", false}, {"error", message}};
}

} // namespace

class TestDmxAtomicWrites : public QObject
{
    Q_OBJECT

private slots:
    void interruptedWriteKeepsOldFile_data();
    void interruptedWriteKeepsOldFile();
    void targetIsFolder_data();
    void targetIsFolder();
    void folderCannotBeCreated_data();
    void folderCannotBeCreated();
};

static void addFileRows()
{
    QTest::addColumn<QString>("name");
    // The row names double as the keys that writtenFile() looks up.
    for (const char *name : {"fixtures", "scenes", "patterns", "laser"})
        QTest::newRow(name) << QString(name);
}

void TestDmxAtomicWrites::interruptedWriteKeepsOldFile_data()
{
    addFileRows();
}

void TestDmxAtomicWrites::interruptedWriteKeepsOldFile()
{
#ifndef Q_OS_UNIX
    QSKIP("Interrupts the write with a POSIX file size limit");
#else
    QFETCH(QString, name);
    const WrittenFile target = writtenFile(name);
    DmxTestDirectory dir;
    // On a single line, unlike the indented text the writer produces, so even a rewrite of the
    // same values would show.
    const QByteArray old = R"({"fixtures": [], "scenes": [], "note": "the show as it was"})";
    QVERIFY(dir.write(target.file, old));
    const QStringList entriesBefore = dir.entries(target.folder);

    QJsonObject result;
    {
        // Lives in a block of its own so that the limit is lifted before the checks read files and
        // the test prints its results.
        FileSizeLimit limit(16 * 1024);
        QVERIFY(limit.isActive());
        result = target.writeLarge();
    }
    QCOMPARE(result, failure(target.cannotWrite + dir.path(target.file)));
    QCOMPARE(dir.read(target.file), old);
    QCOMPARE(dir.entries(target.folder), entriesBefore);

    // Without the limit the same write goes through and replaces the file.
    const QJsonObject retried = target.writeLarge();
    QVERIFY2(retried.value("success").toBool(), qPrintable(retried.value("error").toString()));
    // Proves that the write above really had to cross the limit.
    QVERIFY(dir.read(target.file).size() > 16 * 1024);
    QCOMPARE(dir.entries(target.folder), entriesBefore);
#endif
}

void TestDmxAtomicWrites::targetIsFolder_data()
{
    addFileRows();
}

void TestDmxAtomicWrites::targetIsFolder()
{
    QFETCH(QString, name);
    const WrittenFile target = writtenFile(name);
    DmxTestDirectory dir;
    // Puts a folder where the file belongs. The file inside shows that the folder is not emptied
    // or replaced to make way.
    QVERIFY(dir.write(target.file + "/inside.json", "kept"));

    QCOMPARE(target.writeLarge(), failure(target.cannotWrite + dir.path(target.file)));
    QCOMPARE(dir.read(target.file + "/inside.json"), QByteArray("kept"));
    QCOMPARE(dir.entries(target.folder), QStringList{QFileInfo(target.file).fileName()});
}

void TestDmxAtomicWrites::folderCannotBeCreated_data()
{
    addFileRows();
}

void TestDmxAtomicWrites::folderCannotBeCreated()
{
    QFETCH(QString, name);
    const WrittenFile target = writtenFile(name);
    DmxTestDirectory dir;
    QVERIFY(dir.write(target.folder, "a file where the folder belongs"));

    // The message names the folder, not the file, since the failure comes before the file is
    // reached.
    QCOMPARE(target.writeLarge(), failure(target.cannotCreateDirectory + dir.path(target.folder)));
    QCOMPARE(dir.read(target.folder), QByteArray("a file where the folder belongs"));
}

QTEST_GUILESS_MAIN(TestDmxAtomicWrites)
#include "tst_dmx_atomic_writes.moc"
