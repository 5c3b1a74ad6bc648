/*
 * Unpacks small handmade zip files with extractVisualsArchive into a temporary documents folder
 * and checks where entries land, which modes they get, what is left alone and what is logged. The
 * row tables describe zip entries and things on disk as short text; ZipBuilder turns the first
 * into an archive, makeOnDisk and verifyOnDisk handle the second. Entries are expected to be
 * written, to be skipped while the rest goes on, or to stop the extraction, with what came before
 * it kept. init() gives each row a new tree, without the documents folder itself.
 */
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestLimits.h"
#include "ZipBuilder.h"
#include "archive/VisualsArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Owner, group and other bits of a mode such as 0750, as Qt's permissions.
QFile::Permissions permissionsOf(int mode)
{
    // Qt gives owner, user, group and other one hex digit each; this mask drops the user digit,
    // which has no place in a Unix mode.
    const QFile::Permissions ownerGroupOther(0x7077);
    // For 0750 the owner bits 0700 become 0x7000, the group bits 050 become 0x0050 and the others
    // stay 0, which gives 0x7050.
    return QFile::Permissions(((mode & 0700) << 6) | ((mode & 070) << 1) | (mode & 07)) & ownerGroupOther;
}

int modeOf(const QString &path)
{
    const int permissions = int(QFileInfo(path).permissions());
    // The reverse of permissionsOf: 0x7050 gives 0700 from the shift by 6 and 050 from the shift
    // by 1. The user digit that Qt also reports falls outside all three masks, so 0x7750 gives
    // 0750 as well.
    return ((permissions >> 6) & 0700) | ((permissions >> 1) & 070) | (permissions & 07);
}

// Things on disk as "d:<folder>:<octal mode>", "f:<file>=<content>" or
// "l:<link>-><target>", under `base`.
void makeOnDisk(const QString &base, const QStringList &things)
{
    for (const QString &thing : things) {
        const QString what = thing.mid(2);
        if (thing.startsWith("d:")) {
            const QString path = base + '/' + what.section(':', 0, 0);
            QVERIFY(QDir().mkpath(path));
            // The mode is read as octal, so the text 750 becomes 0750. Parent folders that mkpath
            // makes on the way keep their default mode.
            QVERIFY(QFile::setPermissions(path, permissionsOf(what.section(':', 1).toInt(nullptr, 8))));
        } else if (thing.startsWith("f:")) {
            const QString path = base + '/' + what.section('=', 0, 0);
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // section('=', 1) runs to the end of the text, so further equals signs belong to the
            // content.
            const QByteArray content = what.section('=', 1).toUtf8();
            QCOMPARE(file.write(content), content.size());
        } else {
            const QString path = base + '/' + what.section("->", 0, 0);
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QVERIFY(QFile::link(what.section("->", 1), path));
        }
    }
}

// The same forms checked on disk: a folder's mode, a file's bytes, a link's target.
void verifyOnDisk(const QString &base, const QStringList &things)
{
    for (const QString &thing : things) {
        const QString what = thing.mid(2);
        if (thing.startsWith("d:")) {
            const QString path = base + '/' + what.section(':', 0, 0);
            QVERIFY2(QFileInfo(path).isDir() && !QFileInfo(path).isSymLink(), qPrintable(thing));
            // Compared as octal text without a leading zero, so a row must write 750 and not 0750.
            QCOMPARE(QString::number(modeOf(path), 8), what.section(':', 1));
        } else if (thing.startsWith("f:")) {
            const QString path = base + '/' + what.section('=', 0, 0);
            QVERIFY2(QFileInfo(path).isFile(), qPrintable(thing));
            QCOMPARE(TestFiles::contentOf(path), what.section('=', 1).toUtf8());
        } else {
            const QFileInfo link(base + '/' + what.section("->", 0, 0));
            QVERIFY2(link.isSymLink(), qPrintable(thing));
            // symLinkTarget() returns an absolute path, so the relative target is first joined to
            // the link's folder: Visuals/Latest->Images is compared as Visuals/Images under docs.
            QCOMPARE(link.symLinkTarget(),
                     QFileInfo(link.absolutePath() + '/' + what.section("->", 1)).absoluteFilePath());
        }
    }
}

} // namespace

// Where extraction puts what: inside the documents folder only, never over
// what is already there, and with a reason whenever it stops.
class TestVisualsExtraction : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void entriesStayInside_data();
    void entriesStayInside();
    void attributes_data();
    void attributes();
    void existingKept_data();
    void existingKept();
    void stopReasons_data();
    void stopReasons();
    void deepEntries();

private:
    std::unique_ptr<QTemporaryDir> root;
    QString docs;
    QString zipPath;
};

void TestVisualsExtraction::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    docs = root->path() + "/docs";
    zipPath = root->path() + "/app/Visuals.zip";
    QVERIFY(QDir().mkpath(root->path() + "/app"));
    // Sits beside docs and starts empty; anything that turns up in it has left the documents
    // folder.
    QVERIFY(QDir().mkpath(root->path() + "/outside"));
}

// stopReasons() may lower a limit, so the limits are cleared after each row.
void TestVisualsExtraction::cleanup()
{
    TestLimits::clear();
    root.reset();
}

// refused holds the names that must be skipped with a warning, in archive order; %ROOT% becomes
// the temporary root when the test runs.
void TestVisualsExtraction::entriesStayInside_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<QStringList>("writtenInside"); // "<path under docs>=<content>", or "<link>-><target>"
    QTest::addColumn<QStringList>("absent");        // paths under the temporary root

    const QString ok = "f:Visuals/Images/ok.txt=ok";
    // From docs, Visuals/../.. is the temporary root, so the file would land beside docs.
    QTest::newRow("climbs out") << ""
                                << QStringList{"d:Visuals/", "d:Visuals/Images/", ok,
                                               "f:Visuals/../../escape.txt=bad"}
                                << QStringList{"Visuals/../../escape.txt"}
                                << QStringList{"Visuals/Images/ok.txt=ok"} << QStringList{"escape.txt"};
    // Checked in two places: the entry must neither climb out nor be written in docs with its ".."
    // dropped.
    QTest::newRow("climbs out from the start")
        << "" << QStringList{ok, "f:../escape.txt=bad"} << QStringList{"../escape.txt"}
        << QStringList{"Visuals/Images/ok.txt=ok"} << QStringList{"escape.txt", "docs/escape.txt"};
    // The second absent path is what dropping the leading slash would give; an absolute name is
    // refused, not made relative.
    QTest::newRow("absolute") << "" << QStringList{ok, "f:%ROOT%/outside/abs.txt=bad"}
                              << QStringList{"%ROOT%/outside/abs.txt"}
                              << QStringList{"Visuals/Images/ok.txt=ok"}
                              << QStringList{"outside/abs.txt", "docs/%ROOTREL%/outside/abs.txt"};
    // A ".." alone is no reason to refuse: the name comes to Visuals/Images/back.txt, which is
    // inside.
    QTest::newRow("climbs out and back in")
        << "" << QStringList{"f:Visuals/../Visuals/Images/back.txt=in"} << QStringList()
        << QStringList{"Visuals/Images/back.txt=in"} << QStringList();
    QTest::newRow("link pointing out")
        << "" << QStringList{ok, "l:Visuals/out->%ROOT%/outside"} << QStringList{"Visuals/out"}
        << QStringList{"Visuals/Images/ok.txt=ok"} << QStringList{"docs/Visuals/out"};
    // A link is resolved from its own folder: from docs/Visuals, ../.. is the temporary root and
    // the target is its outside folder.
    QTest::newRow("relative link climbing out")
        << "" << QStringList{ok, "l:Visuals/up->../../outside"} << QStringList{"Visuals/up"}
        << QStringList{"Visuals/Images/ok.txt=ok"} << QStringList{"docs/Visuals/up"};
    QTest::newRow("link inside") << "" << QStringList{"d:Visuals/Images/", "l:Visuals/Latest->Images"}
                                 << QStringList() << QStringList{"Visuals/Latest->Images"} << QStringList();
    // The refused link leaves its name free, so the next entry gets a real folder Visuals/out and
    // its file stays inside.
    QTest::newRow("file behind a refused link")
        << "" << QStringList{"l:Visuals/out->%ROOT%/outside", "f:Visuals/out/through.txt=t"}
        << QStringList{"Visuals/out"} << QStringList{"Visuals/out/through.txt=t"}
        << QStringList{"outside/through.txt"};
    // The link is on disk before the extraction starts, so knowing the archive's own links is not
    // enough; the folders on disk have to be looked at.
    QTest::newRow("hidden link already in place")
        << "hidden link" << QStringList{ok, "f:Visuals/.cache/x.txt=bad"}
        << QStringList{"Visuals/.cache/x.txt"} << QStringList{"Visuals/Images/ok.txt=ok"}
        << QStringList{"outside/x.txt"};
    // The link's target does not exist, so an existence check that follows links sees nothing
    // there, while opening the name for writing would create outside/planted.txt.
    QTest::newRow("dangling hidden link already in place")
        << "dangling hidden link" << QStringList{ok, "f:Visuals/.planted=bad"}
        << QStringList{"Visuals/.planted"} << QStringList{"Visuals/Images/ok.txt=ok"}
        << QStringList{"outside/planted.txt"};
    // Each link alone looks harmless as text; on disk the second leads out.
    QTest::newRow("chained links") << ""
                                   << QStringList{"d:Visuals/", "l:Visuals/c->..",
                                                  "l:Visuals/Images->c/../outside"}
                                   << QStringList{"Visuals/Images"} << QStringList{"Visuals/c->.."}
                                   << QStringList();
    // At the top, c->.. leads straight to the temporary root and is refused. Images is refused
    // too, although c is then not on disk and c/../outside, read as text, would be docs/outside.
    QTest::newRow("chained links at the top")
        << "" << QStringList{"l:c->..", "l:Images->c/../outside"} << QStringList{"c", "Images"}
        << QStringList() << QStringList{"docs/c", "docs/Images"};
    // The folder before ".." does not exist yet when the first link is made;
    // the second link would make it one that leads out.
    QTest::newRow("link through a folder made later")
        << "" << QStringList{"d:Visuals/", "l:Visuals/a->b/../../outside", "l:Visuals/b->.."}
        << QStringList{"Visuals/a"} << QStringList{"Visuals/b->.."} << QStringList{"docs/Visuals/a"};
    // The ".." parts of an entry's name are worked out as text, so Visuals/c/../../escape.txt is
    // docs/escape.txt. Followed through the link, c would be docs and the two steps up would end
    // above the temporary root.
    QTest::newRow("file climbing through a link")
        << "" << QStringList{"d:Visuals/", "l:Visuals/c->..", "f:Visuals/c/../../escape.txt=x"}
        << QStringList() << QStringList{"Visuals/c->..", "escape.txt=x"} << QStringList{"escape.txt"};
    // A leading ./ is dropped, but a dot that begins a name belongs to it and stays.
    QTest::newRow("names as stored") << ""
                                     << QStringList{"d:./Visuals/", "f:.visuals-version=2",
                                                    "f:./Visuals/.order=a"}
                                     << QStringList() << QStringList{".visuals-version=2", "Visuals/.order=a"}
                                     << QStringList();
    QTest::newRow("file through a link inside")
        << ""
        << QStringList{"d:Visuals/", "d:Visuals/Images/", "l:Visuals/Latest->Images",
                       "f:Visuals/Latest/new.txt=n"}
        << QStringList() << QStringList{"Visuals/Latest->Images", "Visuals/Images/new.txt=n"}
        << QStringList();
    // Folders a link passes through are looked at once and remembered; a
    // link made later in the same place must still be seen.
    QTest::newRow("folder looked at, then a link leading out")
        << ""
        << QStringList{"d:Visuals/", "f:Visuals/a/first.txt=1", "l:Visuals/b->%ROOT%/outside",
                       "f:Visuals/b/x.txt=bad", "f:Visuals/a/second.txt=2"}
        << QStringList{"Visuals/b"}
        << QStringList{"Visuals/a/first.txt=1", "Visuals/a/second.txt=2", "Visuals/b/x.txt=bad"}
        << QStringList{"outside/x.txt"};
    // The link itself is accepted, as its target would be inside. The file is refused because
    // Pending is not there, and extraction does not create the target folder for it.
    QTest::newRow("file through a link to a folder never made")
        << "" << QStringList{"l:Visuals/later->Pending", "f:Visuals/later/x.txt=x", ok}
        << QStringList{"Visuals/later/x.txt"}
        << QStringList{"Visuals/later->Pending", "Visuals/Images/ok.txt=ok"}
        << QStringList{"docs/Visuals/Pending"};
    // The link comes before its target; the second entry creates Images, so by the third entry New
    // leads to a real folder.
    QTest::newRow("link to a folder inside, used by later files")
        << "" << QStringList{"l:Visuals/New->Images", "f:Visuals/Images/a.txt=a", "f:Visuals/New/b.txt=b"}
        << QStringList()
        << QStringList{"Visuals/New->Images", "Visuals/Images/a.txt=a", "Visuals/Images/b.txt=b"}
        << QStringList();
}

void TestVisualsExtraction::entriesStayInside()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, refused);
    QFETCH(QStringList, writtenInside);
    QFETCH(QStringList, absent);

    const QString rootPath = root->path();
    QVERIFY(QDir().mkpath(docs + "/Visuals"));
    if (setup == "hidden link")
        QVERIFY(QFile::link(rootPath + "/outside", docs + "/Visuals/.cache"));
    else if (setup == "dangling hidden link")
        QVERIFY(QFile::link(rootPath + "/outside/planted.txt", docs + "/Visuals/.planted"));
    QVERIFY(ZipBuilder::fromSpec(entries.replaceInStrings("%ROOT%", rootPath)).writeTo(zipPath));

    LogCapture log;
    extractVisualsArchive(zipPath, docs);

    QStringList expectedWarnings;
    for (const QString &name : refused)
        expectedWarnings << "W [MCP] Skipping Visuals.zip entry outside the documents folder: " +
                                quoted(QString(name).replace("%ROOT%", rootPath));
    QCOMPARE(log.startingWith("W "), expectedWarnings);
    // Refused entries do not turn the run into a failure: the success line is still expected.
    QVERIFY(log.lines().contains("D [MCP] Successfully extracted Visuals.zip to " + quoted(docs)));

    for (const QString &written : writtenInside) {
        if (written.contains("->")) {
            const QFileInfo link(docs + '/' + written.section("->", 0, 0));
            QVERIFY2(link.isSymLink(), qPrintable(written));
            QCOMPARE(link.symLinkTarget(),
                     QFileInfo(link.absolutePath() + '/' + written.section("->", 1)).absoluteFilePath());
        } else {
            QCOMPARE(TestFiles::contentOf(docs + '/' + written.section('=', 0, 0)),
                     written.section('=', 1).toUtf8());
        }
    }
    QString rootRelative = rootPath;
    while (rootRelative.startsWith('/'))
        rootRelative.remove(0, 1);
    for (QString path : absent) {
        path.replace("%ROOTREL%", rootRelative);
        // exists() is false for a link whose target is missing, so isSymLink() is needed to catch
        // a dangling link.
        QVERIFY2(!QFileInfo::exists(rootPath + '/' + path) && !QFileInfo(rootPath + '/' + path).isSymLink(),
                 qPrintable(path));
    }
    // Catches a stray file under a name that no row foresaw, hidden ones included.
    QCOMPARE(QDir(rootPath + "/outside").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

void TestVisualsExtraction::attributes_data()
{
    // The system that made the entry, which decides how the attributes are read.
    QTest::addColumn<int>("host");
    QTest::addColumn<quint32>("attributes");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");

    // Unix hosts keep type and mode in the upper 16 bits: 0100750 is a regular file with mode
    // 0750.
    QTest::newRow("unix file 0750") << 3 << (quint32(0100750) << 16) << "file" << 0750;
    QTest::newRow("unix file 0600") << 3 << (quint32(0100600) << 16) << "file" << 0600;
    QTest::newRow("unix mode without a type") << 3 << (quint32(0644) << 16) << "file" << 0644;
    QTest::newRow("unix folder 0700") << 3 << (quint32(0040700) << 16) << "folder" << 0700;
    QTest::newRow("unix folder 0500") << 3 << (quint32(0040500) << 16) << "folder" << 0500;
    // DOS attributes carry no mode. An ordinary file is expected with 0666, and 0x21, which adds
    // the read-only bit, with 0444.
    QTest::newRow("dos file") << 0 << quint32(0x20) << "file" << 0666;
    QTest::newRow("dos read-only file") << 0 << quint32(0x21) << "file" << 0444;
    QTest::newRow("ntfs folder") << 11 << quint32(0x10) << "folder" << 0777;
    // Nothing is made for this host, even though the attributes alone would read as a plain Unix
    // file with mode 0644.
    QTest::newRow("unknown host") << 19 << (quint32(0100644) << 16) << "nothing" << 0;
}

// A folder gets its mode once everything is in it, so a folder the archive
// makes read-only still receives the files it holds.
void TestVisualsExtraction::attributes()
{
    QFETCH(int, host);
    QFETCH(quint32, attributes);
    QFETCH(QString, kind);
    QFETCH(int, mode);

    ZipBuilder zip;
    zip.addDirectory("Visuals/");
    ZipBuilder::Entry &entry = zip.addFile("Visuals/entry", QByteArray("x"));
    // The host goes in the high byte: host 3 gives 3 * 256 + 20 = 788.
    entry.madeBy = quint16(host << 8 | 20);
    entry.externalAttributes = attributes;
    // The entry's name has no trailing slash, so only the attributes can make it a folder. The
    // file below it shows that the folder could still be filled.
    if (kind == "folder")
        zip.addFile("Visuals/entry/inside.txt", "in");
    QVERIFY(zip.writeTo(zipPath));

    LogCapture log;
    extractVisualsArchive(zipPath, docs);
    QVERIFY(log.lines().contains("D [MCP] Successfully extracted Visuals.zip to " + quoted(docs)));

    const QFileInfo made(docs + "/Visuals/entry");
    QCOMPARE(made.isFile(), kind == "file");
    QCOMPARE(made.isDir(), kind == "folder");
    if (kind == "nothing") {
        QVERIFY(!made.exists());
        return;
    }
    if (kind == "folder")
        QCOMPARE(TestFiles::contentOf(made.filePath() + "/inside.txt"), QByteArray("in"));
    const QFile::Permissions ownerGroupOther(0x7077);
    QCOMPARE(made.permissions() & ownerGroupOther, permissionsOf(mode));
}

void TestVisualsExtraction::existingKept_data()
{
    QTest::addColumn<QStringList>("present"); // under the documents folder, before
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("kept");  // entries logged as already there
    QTest::addColumn<QStringList>("after"); // under the documents folder, after

    // The length is given because of the zero byte, at which a plain string constructor would
    // stop. As Latin-1 text, byte 0xff becomes one character, which makeOnDisk writes as two UTF-8
    // bytes; the check encodes the same way, so the file's 9 bytes are compared exactly.
    const QByteArray binary("mine\0\xff\r\n", 8);
    QTest::newRow("file") << QStringList{"f:Visuals/.order=" + QString::fromLatin1(binary)}
                          << QStringList{"f:Visuals/.order=theirs", "f:Visuals/new.txt=n"}
                          << QStringList{"Visuals/.order"}
                          << QStringList{"f:Visuals/.order=" + QString::fromLatin1(binary),
                                         "f:Visuals/new.txt=n"};
    QTest::newRow("file at the top of the documents folder")
        << QStringList{"f:notes.txt=mine"} << QStringList{"f:notes.txt=theirs", "d:Visuals/"}
        << QStringList{"notes.txt"} << QStringList{"f:notes.txt=mine"};
    // Only folders the archive makes get the archive's mode.
    QTest::newRow("folder keeps its mode")
        << QStringList{"d:Visuals:750", "d:Visuals/.cache:700"}
        << QStringList{"d:Visuals/", "d:Visuals/.cache/", "d:Visuals/Logos/", "f:Visuals/.cache/a=a"}
        << QStringList()
        << QStringList{"d:Visuals:750", "d:Visuals/.cache:700", "d:Visuals/Logos:755",
                       "f:Visuals/.cache/a=a"};
    // A folder that was there before only causes a skip. The same clash within the archive stops
    // the extraction, as the row "a folder, then a file of the same name" expects.
    QTest::newRow("folder where the archive has a file")
        << QStringList{"d:Visuals/.thumbs:711"} << QStringList{"f:Visuals/.thumbs=x", "f:Visuals/a.txt=a"}
        << QStringList{"Visuals/.thumbs"} << QStringList{"d:Visuals/.thumbs:711", "f:Visuals/a.txt=a"};
    QTest::newRow("link") << QStringList{"d:Visuals/Images:755", "l:Visuals/.latest->Images"}
                          << QStringList{"l:Visuals/.latest->Logos", "f:Visuals/Logos/a.txt=a"}
                          << QStringList{"Visuals/.latest"}
                          << QStringList{"l:Visuals/.latest->Images", "f:Visuals/Logos/a.txt=a"};
    QTest::newRow("file where the archive has a link")
        << QStringList{"f:Visuals/.latest=mine"}
        << QStringList{"d:Visuals/Images/", "l:Visuals/.latest->Images"} << QStringList{"Visuals/.latest"}
        << QStringList{"f:Visuals/.latest=mine", "d:Visuals/Images:755"};
    // Reached through the link, the entry is .real/clip.txt, which exists. The log names the entry
    // as the archive spells it, not the real path.
    QTest::newRow("file behind a link inside")
        << QStringList{"f:Visuals/.real/clip.txt=mine", "l:Visuals/.alias->.real"}
        << QStringList{"f:Visuals/.alias/clip.txt=theirs"} << QStringList{"Visuals/.alias/clip.txt"}
        << QStringList{"f:Visuals/.real/clip.txt=mine"};
    // The first entry is on disk when the second comes, so the second counts as already there.
    QTest::newRow("same file twice in the archive")
        << QStringList() << QStringList{"f:Visuals/a.txt=first", "f:Visuals/a.txt=second"}
        << QStringList{"Visuals/a.txt"} << QStringList{"f:Visuals/a.txt=first"};
}

// What is already in the documents folder stays exactly as it was; the rest
// of the archive is still extracted.
void TestVisualsExtraction::existingKept()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, after);

    QVERIFY(QDir().mkpath(docs));
    makeOnDisk(docs, present);
    QVERIFY(ZipBuilder::fromSpec(entries).writeTo(zipPath));

    LogCapture log;
    extractVisualsArchive(zipPath, docs);

    QCOMPARE(log.startingWith("W "), QStringList());
    QStringList expected;
    for (const QString &name : kept)
        expected << "D [MCP] Skipping Visuals.zip entry already in the documents folder: " + quoted(name);
    expected << "D [MCP] Successfully extracted Visuals.zip to " + quoted(docs);
    // All lines are compared, so a skip must be logged once per entry, in archive order, before
    // the success line.
    QCOMPARE(log.lines(), expected);
    verifyOnDisk(docs, after);
}

void TestVisualsExtraction::stopReasons_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("limits");
    QTest::addColumn<QString>("reason"); // %DOCS% is the documents folder's real path
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("absent");

    const QString longPart(300, 'x');
    QTest::newRow("folder name part over 255 bytes")
        << QStringList() << QStringList{"f:Visuals/first.txt=1", "f:Visuals/" + longPart + "/clip.txt=c"}
        << QByteArray()
        << "entry Visuals/" + longPart +
               "/clip.txt: a name part of 300 bytes is longer than the file system allows"
        << QStringList{"f:Visuals/first.txt=1"} << QStringList();
    // 256 letters plus .txt make the 260 bytes in the message.
    QTest::newRow("file name part over 255 bytes")
        << QStringList() << QStringList{"f:Visuals/" + QString(256, 'y') + ".txt=c", "f:Visuals/late.txt=z"}
        << QByteArray()
        << "entry Visuals/" + QString(256, 'y') +
               ".txt could not be written: a name part of 260 bytes is longer than the file system allows"
        << QStringList() << QStringList{"Visuals/late.txt"};
    // Under 4,096 bytes as a name, over the system's limit below the documents folder.
    const QString longPath = "Visuals/" + (QString(250, 'p') + '/').repeated(16) + QString(60, 'q') + ".txt";
    // The name is 8 + 16 * 251 + 64 = 4,088 bytes and its longest part has 250, so each part is
    // within bounds. Only with the documents folder in front does the path become too long.
    QTest::newRow("path over the system's limit")
        << QStringList() << QStringList{"f:" + longPath + "=c"} << QByteArray()
        << "entry " + longPath +
               " could not be written: its path of %LENGTH% bytes is longer than the system allows"
        << QStringList() << QStringList();
    // Extraction ends at the clash, so late.txt is never reached, while blocker stays as the file
    // it was made.
    QTest::newRow("a file, then a folder of the same name")
        << QStringList()
        << QStringList{"f:Visuals/blocker=x", "f:Visuals/blocker/inner.txt=y", "f:Visuals/late.txt=z"}
        << QByteArray()
        << "entry Visuals/blocker/inner.txt needs the folder Visuals/blocker, but a file of that name is "
           "there"
        << QStringList{"f:Visuals/blocker=x"} << QStringList{"Visuals/late.txt"};
    // Both entries come from the archive, so this is a contradiction within it and not something
    // of the user's to keep.
    QTest::newRow("a folder, then a file of the same name")
        << QStringList() << QStringList{"d:Visuals/blocker/", "f:Visuals/blocker=x"} << QByteArray()
        << "entry Visuals/blocker is a file, but the archive also makes it a folder"
        << QStringList{"d:Visuals/blocker:755"} << QStringList();
    QTest::newRow("a folder, then a link of the same name")
        << QStringList() << QStringList{"d:Visuals/Images/", "d:Visuals/x/", "l:Visuals/x->Images"}
        << QByteArray() << "entry Visuals/x is a link, but the archive also makes it a folder"
        << QStringList{"d:Visuals/x:755"} << QStringList();
    // Unlike a file in place of a file, this stops the extraction: the entry has no folder to go
    // into.
    QTest::newRow("a file already there where a folder must go")
        << QStringList{"f:notes=mine"} << QStringList{"f:notes/a.txt=a"} << QByteArray()
        << "entry notes/a.txt needs the folder notes, but a file of that name is there"
        << QStringList{"f:notes=mine"} << QStringList();
    QTest::newRow("a folder entry where a file is already there")
        << QStringList{"f:Visuals/Logos=mine"} << QStringList{"d:Visuals/Logos/"} << QByteArray()
        << "entry Visuals/Logos/ needs the folder Visuals/Logos, but a file of that name is there"
        << QStringList{"f:Visuals/Logos=mine"} << QStringList();
    QTest::newRow("link with an empty target")
        << QStringList() << QStringList{"l:Visuals/empty->"} << QByteArray()
        << "link entry Visuals/empty has an empty target" << QStringList() << QStringList{"Visuals/empty"};
    // The bound is lowered to 4 so that the five parts a/b/c/d/e go over it.
    QTest::newRow("link target too deep")
        << QStringList() << QStringList{"l:Visuals/deep->a/b/c/d/e"}
        << TestLimits::text({{ResourceLimits::maxArchiveEntryDepth, 4}})
        << "link entry Visuals/deep has a target of 5 name parts, more than the bound of 4" << QStringList()
        << QStringList{"Visuals/deep"};
}

// Each stop names its entry and its reason, before the status line that
// earlier versions logged alone; what came before the stop stays.
void TestVisualsExtraction::stopReasons()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, limits);
    QFETCH(QString, reason);
    QFETCH(QStringList, after);
    QFETCH(QStringList, absent);

    QVERIFY(QDir().mkpath(docs));
    makeOnDisk(docs, present);
    QVERIFY(ZipBuilder::fromSpec(entries).writeTo(zipPath));
    if (!limits.isEmpty())
        TestLimits::apply(limits);
    // canonicalFilePath() is empty for a path that does not exist, so docs must have been made by
    // now. It also resolves links in the temporary path, which would change the length.
    const QString realDocs = QFileInfo(docs).canonicalFilePath();
    // The last entry's name, without its two-character kind and its content. Only the row with
    // %LENGTH% uses the result.
    const QString longest = entries.constLast().mid(2).section('=', 0, 0);
    reason.replace("%LENGTH%", QString::number((realDocs + '/' + longest).toUtf8().size()));

    LogCapture log;
    extractVisualsArchive(zipPath, docs);

    QCOMPARE(log.startingWith("W "), QStringList({"W [MCP] Visuals.zip extraction stopped: " + quoted(reason),
                                                  "W [MCP] Error extracting Visuals.zip: 0"}));
    verifyOnDisk(docs, after);
    for (const QString &path : absent)
        QVERIFY2(!QFileInfo::exists(docs + '/' + path) && !QFileInfo(docs + '/' + path).isSymLink(),
                 qPrintable(path));
}

// Entries as deep as the bound allows, many sharing their folders and many
// not, all land where they belong; one more level refuses the archive.
void TestVisualsExtraction::deepEntries()
{
    const int folders = 62; // with "Visuals" and the file's name: the bound of 64
    ZipBuilder zip;
    QByteArray shared = "Visuals/";
    // Builds s0/s1/.../s61/, one chain of folders that all 100 files share.
    for (int level = 0; level < folders; ++level)
        shared += "s" + QByteArray::number(level) + '/';
    for (int i = 0; i < 100; ++i)
        zip.addFile(shared + "clip" + QByteArray::number(i) + ".txt", QByteArray::number(i));
    // Each of these 8 files has a chain of its own, such as c3/c3/c3/..., with the same name at
    // each level.
    for (int i = 0; i < 8; ++i)
        zip.addFile("Visuals/" + QByteArray("c").append(QByteArray::number(i)).append('/').repeated(folders) +
                        "own.txt",
                    QByteArray::number(-i));
    QVERIFY(zip.writeTo(zipPath));

    LogCapture log;
    extractVisualsArchive(zipPath, docs);
    QCOMPARE(log.startingWith("W "), QStringList());
    for (int i = 0; i < 100; ++i)
        QCOMPARE(TestFiles::contentOf(docs + '/' + shared + "clip" + QString::number(i) + ".txt"),
                 QByteArray::number(i));
    for (int i = 0; i < 8; ++i)
        QCOMPARE(
            TestFiles::contentOf(docs + "/Visuals/" + QString("c%1/").arg(i).repeated(folders) + "own.txt"),
            QByteArray::number(-i));

    ZipBuilder deeper;
    // One folder more: Visuals, 62 folders, one-more and clip.txt make 65 parts.
    deeper.addFile(shared + "one-more/clip.txt", "x");
    QVERIFY(deeper.writeTo(zipPath));
    LogCapture refused;
    extractVisualsArchive(zipPath, docs + "2");
    // Refusal comes at opening, with its own code, and not as a stopped extraction.
    QCOMPARE(
        refused.startingWith("W "),
        QStringList({"W [MCP] Visuals.zip refused: \"an entry has 65 name parts, more than the bound of 64\"",
                     "W [MCP] Error opening Visuals.zip: 4"}));
}

QTEST_GUILESS_MAIN(TestVisualsExtraction)
#include "tst_visuals_extraction.moc"
