#include "ApplicationDirectory.h"
#include "LogCapture.h"
#include "VisualsProvisioning.h"
#include "ZipBuilder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QStringList subfolders{"Videos", "Images", "Avatars", "Logos", "Styles"};

// Archive entries as "d:<folder>", "f:<file>=<content>" or "l:<link>-><target>";
// %ROOT% stands for the test's temporary root folder.
void writeArchive(const QString &zipPath, const QStringList &entries, const QString &root)
{
    ZipBuilder zip;
    for (QString entry : entries) {
        entry.replace("%ROOT%", root);
        const QChar kind = entry.at(0);
        const QString what = entry.mid(2);
        if (kind == 'd')
            zip.addDirectory(what.endsWith('/') ? what.toUtf8() : what.toUtf8() + '/');
        else if (kind == 'f')
            zip.addFile(what.section('=', 0, 0).toUtf8(), what.section('=', 1).toUtf8());
        else
            zip.addSymLink(what.section("->", 0, 0).toUtf8(), what.section("->", 1).toUtf8());
    }
    QVERIFY(zip.writeTo(zipPath));
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QString quoted(const QString &text)
{
    return '"' + text + '"';
}

} // namespace

class TestVisualsProvisioning : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void resolveDocumentsPath_data();
    void resolveDocumentsPath();
    void extractionDecision_data();
    void extractionDecision();
    void entriesStayInside_data();
    void entriesStayInside();
    void failures_data();
    void failures();
    void entryData_data();
    void entryData();
    void attributes_data();
    void attributes();
    void archiveRefused_data();
    void archiveRefused();
    void damagedEntry_data();
    void damagedEntry();

private:
    void verifySubfolders(const QString &documents);

    QTemporaryDir home;
    std::unique_ptr<QTemporaryDir> root;
    QString appDir;
    QString docs;
    QString zipPath;
};

void TestVisualsProvisioning::initTestCase()
{
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    // No user-dirs file and no override: the documents folder is $HOME/Documents.
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qunsetenv("XDG_DOCUMENTS_DIR");
}

void TestVisualsProvisioning::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    appDir = root->path() + "/app";
    docs = root->path() + "/docs";
    zipPath = appDir + "/Visuals.zip";
    QVERIFY(QDir().mkpath(appDir));
    QVERIFY(QDir().mkpath(root->path() + "/outside"));
    setApplicationDirectoryOverride(appDir);
}

void TestVisualsProvisioning::cleanup()
{
    qunsetenv("QUORVANE_MCP_TEST_LIMITS");
    setApplicationDirectoryOverride(QString());
    root.reset();
}

void TestVisualsProvisioning::verifySubfolders(const QString &documents)
{
    for (const QString &name : subfolders) {
        const QFileInfo folder(documents + "/Visuals/" + name);
        QVERIFY2(folder.isDir() && !folder.isSymLink(), qPrintable(name));
    }
}

void TestVisualsProvisioning::resolveDocumentsPath_data()
{
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("fromConfig");

    const QString fallback = home.path() + "/Documents";
    QTest::newRow("absent") << QJsonObject{{"elements", QJsonObject()}} << fallback << false;
    QTest::newRow("empty string") << QJsonObject{{"documentsPath", ""}} << fallback << false;
    QTest::newRow("number") << QJsonObject{{"documentsPath", 42}} << fallback << false;
    QTest::newRow("object") << QJsonObject{{"documentsPath", QJsonObject{{"p", "/x"}}}} << fallback << false;
    QTest::newRow("missing folder, unchanged")
        << QJsonObject{{"documentsPath", "/no/such/folder/"}} << "/no/such/folder/" << true;
    QTest::newRow("relative, unchanged")
        << QJsonObject{{"documentsPath", "media//docs"}} << "media//docs" << true;
}

void TestVisualsProvisioning::resolveDocumentsPath()
{
    QFETCH(QJsonObject, config);
    QFETCH(QString, expected);
    QFETCH(bool, fromConfig);

    LogCapture log;
    QCOMPARE(::resolveDocumentsPath(config), expected);
    const QString line =
        fromConfig ? "D [MCP] documentsPath from config.json: " : "D [MCP] Using default documents path: ";
    QCOMPARE(log.lines(), QStringList{line + quoted(expected)});
}

void TestVisualsProvisioning::extractionDecision_data()
{
    QTest::addColumn<QString>("visuals");
    QTest::addColumn<bool>("archive");
    QTest::addColumn<bool>("extract");

    QTest::newRow("missing") << "missing" << true << true;
    QTest::newRow("missing, documents folder too") << "no documents folder" << true << true;
    QTest::newRow("empty") << "empty" << true << true;
    QTest::newRow("only hidden entries") << "hidden" << true << true;
    QTest::newRow("one empty sub-folder") << "subfolder" << true << false;
    QTest::newRow("one file") << "file" << true << false;
    QTest::newRow("archive absent") << "missing" << false << false;
    QTest::newRow("archive absent, folder holds files") << "file" << false << false;
}

void TestVisualsProvisioning::extractionDecision()
{
    QFETCH(QString, visuals);
    QFETCH(bool, archive);
    QFETCH(bool, extract);

    const QString documents = visuals == "no documents folder" ? docs + "/not/yet" : docs;
    const QString visualsPath = documents + "/Visuals";
    if (visuals != "missing" && visuals != "no documents folder")
        QVERIFY(QDir().mkpath(visualsPath));
    if (visuals == "hidden") {
        QVERIFY(QDir().mkpath(visualsPath + "/.cache"));
        QFile(visualsPath + "/.DS_Store").open(QIODevice::WriteOnly);
    } else if (visuals == "subfolder") {
        QVERIFY(QDir().mkpath(visualsPath + "/Logos"));
    } else if (visuals == "file") {
        QFile(visualsPath + "/mine.txt").open(QIODevice::WriteOnly);
    }
    if (archive)
        writeArchive(zipPath,
                     {"d:Visuals/", "d:Visuals/Images/", "f:Visuals/Images/party.txt=a.png\nb.png\n"},
                     root->path());

    LogCapture log;
    provisionVisuals(documents);

    QStringList expectedLog{"D [MCP] Visuals base path: " + quoted(documents)};
    if (!archive) {
        expectedLog << "D [MCP] Visuals.zip not found at: " + quoted(zipPath);
    } else {
        const bool existed = visuals != "missing" && visuals != "no documents folder";
        expectedLog << "D [MCP] Visuals zip path exists: " + quoted(zipPath)
                    << QString("D [MCP] Visuals directory exists: %1").arg(existed ? "true" : "false")
                    << QString("D [MCP] Should extract visuals: %1").arg(extract ? "true" : "false");
        if (extract)
            expectedLog << "D [MCP] Visuals directory is empty or doesn't exist, extracting Visuals.zip..."
                        << "D [MCP] Successfully extracted Visuals.zip to " + quoted(documents);
        else
            expectedLog << "D [MCP] Visuals directory already contains files, skipping extraction";
    }
    QCOMPARE(log.lines(), expectedLog);

    const QString extracted = visualsPath + "/Images/party.txt";
    QCOMPARE(QFileInfo::exists(extracted), extract);
    if (extract)
        QCOMPARE(contentOf(extracted), QByteArray("a.png\nb.png\n"));
    if (visuals == "hidden")
        QVERIFY(QFileInfo::exists(visualsPath + "/.DS_Store"));
    if (visuals == "file")
        QVERIFY(QFileInfo::exists(visualsPath + "/mine.txt"));
    verifySubfolders(documents);

    // The folders just made keep a later start from extracting again.
    if (archive) {
        LogCapture again;
        provisionVisuals(documents);
        QVERIFY(again.lines().contains("D [MCP] Should extract visuals: false"));
    }
}

void TestVisualsProvisioning::entriesStayInside_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<QStringList>("writtenInside"); // "<path under docs>=<content>", or "<link>-><target>"
    QTest::addColumn<QStringList>("absent");        // paths under the temporary root

    const QString ok = "f:Visuals/Images/ok.txt=ok";
    QTest::newRow("climbs out") << ""
                                << QStringList{"d:Visuals/", "d:Visuals/Images/", ok,
                                               "f:Visuals/../../escape.txt=bad"}
                                << QStringList{"Visuals/../../escape.txt"}
                                << QStringList{"Visuals/Images/ok.txt=ok"} << QStringList{"escape.txt"};
    QTest::newRow("climbs out from the start")
        << "" << QStringList{ok, "f:../escape.txt=bad"} << QStringList{"../escape.txt"}
        << QStringList{"Visuals/Images/ok.txt=ok"} << QStringList{"escape.txt", "docs/escape.txt"};
    QTest::newRow("absolute") << "" << QStringList{ok, "f:%ROOT%/outside/abs.txt=bad"}
                              << QStringList{"%ROOT%/outside/abs.txt"}
                              << QStringList{"Visuals/Images/ok.txt=ok"}
                              << QStringList{"outside/abs.txt", "docs/%ROOTREL%/outside/abs.txt"};
    QTest::newRow("climbs out and back in")
        << "" << QStringList{"f:Visuals/../Visuals/Images/back.txt=in"} << QStringList()
        << QStringList{"Visuals/Images/back.txt=in"} << QStringList();
    QTest::newRow("link pointing out")
        << "" << QStringList{ok, "l:Visuals/out->%ROOT%/outside"} << QStringList{"Visuals/out"}
        << QStringList{"Visuals/Images/ok.txt=ok"} << QStringList{"docs/Visuals/out"};
    QTest::newRow("relative link climbing out")
        << "" << QStringList{ok, "l:Visuals/up->../../outside"} << QStringList{"Visuals/up"}
        << QStringList{"Visuals/Images/ok.txt=ok"} << QStringList{"docs/Visuals/up"};
    QTest::newRow("link inside") << "" << QStringList{"d:Visuals/Images/", "l:Visuals/Latest->Images"}
                                 << QStringList() << QStringList{"Visuals/Latest->Images"} << QStringList();
    QTest::newRow("file behind a refused link")
        << "" << QStringList{"l:Visuals/out->%ROOT%/outside", "f:Visuals/out/through.txt=t"}
        << QStringList{"Visuals/out"} << QStringList{"Visuals/out/through.txt=t"}
        << QStringList{"outside/through.txt"};
    QTest::newRow("hidden link already in place")
        << "hidden link" << QStringList{ok, "f:Visuals/.cache/x.txt=bad"}
        << QStringList{"Visuals/.cache/x.txt"} << QStringList{"Visuals/Images/ok.txt=ok"}
        << QStringList{"outside/x.txt"};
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
    QTest::newRow("chained links at the top")
        << "" << QStringList{"l:c->..", "l:Images->c/../outside"} << QStringList{"c", "Images"}
        << QStringList() << QStringList{"docs/c", "docs/Images"};
    // The folder before ".." does not exist yet when the first link is made;
    // the second link would make it one that leads out.
    QTest::newRow("link through a folder made later")
        << "" << QStringList{"d:Visuals/", "l:Visuals/a->b/../../outside", "l:Visuals/b->.."}
        << QStringList{"Visuals/a"} << QStringList{"Visuals/b->.."} << QStringList{"docs/Visuals/a"};
    QTest::newRow("file climbing through a link")
        << "" << QStringList{"d:Visuals/", "l:Visuals/c->..", "f:Visuals/c/../../escape.txt=x"}
        << QStringList() << QStringList{"Visuals/c->..", "escape.txt=x"} << QStringList{"escape.txt"};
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
}

void TestVisualsProvisioning::entriesStayInside()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, refused);
    QFETCH(QStringList, writtenInside);
    QFETCH(QStringList, absent);

    const QString rootPath = root->path();
    if (setup == "hidden link") {
        QVERIFY(QDir().mkpath(docs + "/Visuals"));
        QVERIFY(QFile::link(rootPath + "/outside", docs + "/Visuals/.cache"));
    } else if (setup == "dangling hidden link") {
        QVERIFY(QDir().mkpath(docs + "/Visuals"));
        QVERIFY(QFile::link(rootPath + "/outside/planted.txt", docs + "/Visuals/.planted"));
    }
    writeArchive(zipPath, entries, rootPath);

    LogCapture log;
    provisionVisuals(docs);

    QStringList expectedWarnings;
    for (const QString &name : refused)
        expectedWarnings << "W [MCP] Skipping Visuals.zip entry outside the documents folder: " +
                                quoted(QString(name).replace("%ROOT%", rootPath));
    QCOMPARE(log.startingWith("W "), expectedWarnings);
    QVERIFY(log.lines().contains("D [MCP] Successfully extracted Visuals.zip to " + quoted(docs)));

    for (const QString &written : writtenInside) {
        if (written.contains("->")) {
            const QFileInfo link(docs + '/' + written.section("->", 0, 0));
            QVERIFY2(link.isSymLink(), qPrintable(written));
            QCOMPARE(link.symLinkTarget(),
                     QFileInfo(link.absolutePath() + '/' + written.section("->", 1)).absoluteFilePath());
        } else {
            QCOMPARE(contentOf(docs + '/' + written.section('=', 0, 0)), written.section('=', 1).toUtf8());
        }
    }
    QString rootRelative = rootPath;
    while (rootRelative.startsWith('/'))
        rootRelative.remove(0, 1);
    for (QString path : absent) {
        path.replace("%ROOTREL%", rootRelative);
        QVERIFY2(!QFileInfo(rootPath + '/' + path).exists() && !QFileInfo(rootPath + '/' + path).isSymLink(),
                 qPrintable(path));
    }
    QCOMPARE(QDir(rootPath + "/outside").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    verifySubfolders(docs);
}

void TestVisualsProvisioning::failures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("expectedWarnings");
    QTest::addColumn<QStringList>("missingSubfolders");

    QTest::newRow("archive cannot be opened")
        << "archive is a folder" << QStringList{"W [MCP] Error opening Visuals.zip: 2"} << QStringList();
    QTest::newRow("entry cannot be written")
        << "file where a folder must go" << QStringList{"W [MCP] Error extracting Visuals.zip: 0"}
        << QStringList();
    QTest::newRow("sub-folder cannot be made")
        << "file in place of Videos"
        << QStringList{"W [MCP] Could not create directory: \"%DOCS%/Visuals/Videos\""}
        << QStringList{"Videos"};
    QTest::newRow("Visuals is a file")
        << "file in place of Visuals"
        << QStringList{"W [MCP] Could not create directory: \"%DOCS%/Visuals/Videos\"",
                       "W [MCP] Could not create directory: \"%DOCS%/Visuals/Images\"",
                       "W [MCP] Could not create directory: \"%DOCS%/Visuals/Avatars\"",
                       "W [MCP] Could not create directory: \"%DOCS%/Visuals/Logos\"",
                       "W [MCP] Could not create directory: \"%DOCS%/Visuals/Styles\""}
        << subfolders;
}

void TestVisualsProvisioning::failures()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, expectedWarnings);
    QFETCH(QStringList, missingSubfolders);

    if (setup == "archive is a folder") {
        QVERIFY(QDir().mkpath(zipPath));
    } else if (setup == "file where a folder must go") {
        writeArchive(zipPath,
                     {"f:Visuals/blocker=x", "f:Visuals/blocker/inner.txt=y", "f:Visuals/late.txt=z"},
                     root->path());
    } else if (setup == "file in place of Videos") {
        QVERIFY(QDir().mkpath(docs + "/Visuals"));
        QVERIFY(QFile(docs + "/Visuals/Videos").open(QIODevice::WriteOnly));
    } else if (setup == "file in place of Visuals") {
        QVERIFY(QDir().mkpath(docs));
        QVERIFY(QFile(docs + "/Visuals").open(QIODevice::WriteOnly));
    }

    LogCapture log;
    provisionVisuals(docs);

    expectedWarnings.replaceInStrings("%DOCS%", docs);
    QCOMPARE(log.startingWith("W "), expectedWarnings);
    for (const QString &name : subfolders)
        QCOMPARE(QFileInfo(docs + "/Visuals/" + name).isDir(), !missingSubfolders.contains(name));
}

void TestVisualsProvisioning::entryData_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("level"); // -2 stored, else the deflate level
    QTest::addColumn<bool>("zip64");

    QByteArray noise(100 * 1024, Qt::Uninitialized);
    quint32 state = 12345;
    for (char &byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    QByteArray words;
    for (int i = 0; words.size() < 300 * 1024; ++i)
        words += QByteArray::number(i % 977) + (i % 7 ? " clip" : ".mp4\n");

    QTest::newRow("empty, stored") << QByteArray() << -2 << false;
    QTest::newRow("empty, deflated") << QByteArray() << -1 << false;
    QTest::newRow("short text, deflated (fixed codes)") << QByteArray("a.png\nb.png\n") << -1 << false;
    QTest::newRow("noise, stored") << noise << -2 << false;
    QTest::newRow("noise, deflated as stored blocks") << noise << 0 << false;
    QTest::newRow("words, deflated fast") << words << 1 << false;
    QTest::newRow("words, deflated best") << words << 9 << false;
    QTest::newRow("words, deflated, ZIP64") << words << 6 << true;
    QTest::newRow("noise, stored, ZIP64") << noise << -2 << true;
    QTest::newRow("long runs, deflated")
        << QByteArray(3 * 1024 * 1024, 'v') + noise.left(70000) + QByteArray(40000, 'v') << 6 << false;
}

// Stored entries and every kind of deflate block, with output longer than
// the 32 KiB window and matches reaching back across it.
void TestVisualsProvisioning::entryData()
{
    QFETCH(QByteArray, data);
    QFETCH(int, level);
    QFETCH(bool, zip64);

    ZipBuilder zip;
    zip.setZip64(zip64);
    if (level == -2)
        zip.addFile("Visuals/clip.bin", data, 0644, false);
    else
        zip.addRaw("Visuals/clip.bin", ZipBuilder::rawDeflate(data, level), 8, data);
    QVERIFY(zip.writeTo(zipPath));

    LogCapture log;
    provisionVisuals(docs);
    QCOMPARE(log.startingWith("W "), QStringList());
    QVERIFY(contentOf(docs + "/Visuals/clip.bin") == data);
}

void TestVisualsProvisioning::attributes_data()
{
    QTest::addColumn<int>("host");
    QTest::addColumn<quint32>("attributes");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");

    QTest::newRow("unix file 0750") << 3 << (quint32(0100750) << 16) << "file" << 0750;
    QTest::newRow("unix file 0600") << 3 << (quint32(0100600) << 16) << "file" << 0600;
    QTest::newRow("unix mode without a type") << 3 << (quint32(0644) << 16) << "file" << 0644;
    QTest::newRow("unix folder 0700") << 3 << (quint32(0040700) << 16) << "folder" << 0700;
    QTest::newRow("dos file") << 0 << quint32(0x20) << "file" << 0666;
    QTest::newRow("dos read-only file") << 0 << quint32(0x21) << "file" << 0444;
    QTest::newRow("ntfs folder") << 11 << quint32(0x10) << "folder" << 0777;
    QTest::newRow("unknown host") << 19 << (quint32(0100644) << 16) << "nothing" << 0;
}

void TestVisualsProvisioning::attributes()
{
    QFETCH(int, host);
    QFETCH(quint32, attributes);
    QFETCH(QString, kind);
    QFETCH(int, mode);

    ZipBuilder zip;
    zip.addDirectory("Visuals/");
    ZipBuilder::Entry &entry = zip.addFile("Visuals/entry", QByteArray("x"));
    entry.madeBy = quint16(host << 8 | 20);
    entry.externalAttributes = attributes;
    QVERIFY(zip.writeTo(zipPath));

    LogCapture log;
    provisionVisuals(docs);
    QVERIFY(log.lines().contains("D [MCP] Successfully extracted Visuals.zip to " + quoted(docs)));

    const QFileInfo made(docs + "/Visuals/entry");
    QCOMPARE(made.isFile(), kind == "file");
    QCOMPARE(made.isDir(), kind == "folder");
    if (kind == "nothing") {
        QVERIFY(!made.exists());
        return;
    }
    const QFile::Permissions ownerGroupOther(0x7077);
    QCOMPARE(made.permissions() & ownerGroupOther,
             QFile::Permissions(((mode & 0700) << 6) | ((mode & 070) << 1) | (mode & 07)) & ownerGroupOther);
}

void TestVisualsProvisioning::archiveRefused_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QByteArray>("limits");
    QTest::addColumn<QString>("reason");

    ZipBuilder plain;
    plain.addDirectory("Visuals/");
    plain.addFile("Visuals/a.txt", QByteArray(600, 'a'));
    plain.addFile("Visuals/b.txt", QByteArray(600, 'b'));
    const QByteArray plainBytes = plain.build();

    QTest::newRow("not a zip") << QByteArray("Visuals\n") << QByteArray() << "not a zip archive";
    QTest::newRow("empty file") << QByteArray() << QByteArray() << "not a zip archive";
    QTest::newRow("end cut off") << plainBytes.chopped(10) << QByteArray() << "not a zip archive";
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
    intoDirectory.addFile("Visuals/a.txt", QByteArray(1000, 'a')).compressedSize += 50;
    QTest::newRow("data runs into the directory")
        << intoDirectory.build() << QByteArray()
        << "the archive is damaged or truncated: the data of entry Visuals/a.txt runs into its directory";

    QTest::newRow("total size over the bound")
        << plainBytes << QByteArray("maxArchiveUncompressedBytes=1000")
        << "its entries declare 1200 bytes in all, more than the bound of 1000";
    QTest::newRow("too many entries")
        << plainBytes << QByteArray("maxArchiveEntries=2") << "it holds 3 entries, more than the bound of 2";
    QTest::newRow("name too long") << plainBytes << QByteArray("maxArchivePathBytes=12")
                                   << "an entry name is longer than 12 bytes";

    ZipBuilder method;
    method.addRaw("Visuals/a.bz2", "BZh9", 12, "x");
    QTest::newRow("unknown method")
        << method.build() << QByteArray()
        << "entry Visuals/a.bz2 uses compression method 12; only stored and deflated "
           "are supported";

    ZipBuilder encrypted;
    encrypted.addFile("Visuals/a.txt", "secret").flags |= 1;
    QTest::newRow("encrypted") << encrypted.build() << QByteArray() << "entry Visuals/a.txt is encrypted";

    // Declared sizes only; the compressed data is a few bytes each.
    ZipBuilder huge;
    for (int i = 0; i < 15; ++i)
        huge.addRaw("Visuals/huge" + QByteArray::number(i), ZipBuilder::rawDeflate("x"), 8, "x")
            .uncompressedSize = 0xfffffffe;
    QTest::newRow("more than the free space")
        << huge.build() << QByteArray() << "its entries declare 64424509410 bytes in all, more than the";
}

// Refused before anything is written: the documents folder ends up with
// nothing but the empty Visuals sub-folders.
void TestVisualsProvisioning::archiveRefused()
{
    QFETCH(QByteArray, archive);
    QFETCH(QByteArray, limits);
    QFETCH(QString, reason);

    // The documents folder goes on a volume with less room than the archive
    // declares; /dev/shm is a small one on most Linux machines.
    const bool fullVolume = QByteArray(QTest::currentDataTag()) == "more than the free space";
    std::unique_ptr<QTemporaryDir> smallVolume;
    if (fullVolume && QStorageInfo(root->path()).bytesAvailable() >= 64424509410LL) {
        if (QStorageInfo("/dev/shm").bytesAvailable() >= 64424509410LL)
            QSKIP("no volume here has less room than the archive declares");
        smallVolume = std::make_unique<QTemporaryDir>("/dev/shm/tst_visuals_provisioning-XXXXXX");
        QVERIFY(smallVolume->isValid());
        docs = smallVolume->path() + "/docs";
    }
    if (!limits.isEmpty())
        qputenv("QUORVANE_MCP_TEST_LIMITS", limits);
    writeBytes(zipPath, archive);

    LogCapture log;
    provisionVisuals(docs);

    const QStringList warnings = log.startingWith("W ");
    QCOMPARE(warnings.size(), 2);
    // The free space is only known at run time.
    QVERIFY2(warnings.at(0).startsWith("W [MCP] Visuals.zip refused: " +
                                       quoted(reason).chopped(fullVolume ? 1 : 0)),
             qPrintable(warnings.at(0)));
    QCOMPARE(warnings.at(1), QString("W [MCP] Error opening Visuals.zip: 4"));

    QDirIterator everything(docs, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
    QStringList made;
    while (everything.hasNext())
        made << QDir(docs).relativeFilePath(everything.next());
    made.sort();
    QStringList expected{"Visuals"};
    for (const QString &name : subfolders)
        expected << "Visuals/" + name;
    expected.sort();
    QCOMPARE(made, expected);
}

void TestVisualsProvisioning::damagedEntry_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("reason");

    const QByteArray text = "a.png\nb.png\n";
    QByteArray media;
    for (int i = 0; media.size() < 100 * 1024; ++i)
        media += QByteArray::number(i * 7919 % 10007) + ' ';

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
    QTest::newRow("CRC mismatch, deflated")
        << archive([&](ZipBuilder &zip) { zip.addFile("Visuals/bad.txt", media).crc ^= 0x80000000u; })
        << bad + " fails its CRC-32 check";
    QTest::newRow("declared size smaller than the data")
        << archive([&](ZipBuilder &zip) { zip.addFile("Visuals/bad.txt", media).uncompressedSize -= 40000; })
        << bad + QString(" holds more data than its declared %1 bytes").arg(media.size() - 40000);
    QTest::newRow("declared size larger than the data")
        << archive([&](ZipBuilder &zip) { zip.addFile("Visuals/bad.txt", text).uncompressedSize += 1; })
        << bad + " holds 12 bytes, not its declared 13";
    QTest::newRow("deflate block of the reserved type")
        << archive([&](ZipBuilder &zip) { zip.addRaw("Visuals/bad.txt", "\x07", 8, text); })
        << bad + ": compressed data is invalid";
    QTest::newRow("stored block with a wrong length check") << archive([&](ZipBuilder &zip) {
        zip.addRaw("Visuals/bad.txt",
                   QByteArray("\x01\x05\x00\x00\x00"
                              "abcde",
                              10),
                   8, "abcde");
    }) << bad + ": compressed data is invalid";
    // A match of distance 1 before any byte was written.
    QTest::newRow("match reaching before the start") << archive([&](ZipBuilder &zip) {
        zip.addRaw("Visuals/bad.txt", QByteArray("\x03\x02\x00", 3), 8, "aaa");
    }) << bad + ": compressed data is invalid";
    QTest::newRow("compressed data cut short") << archive([&](ZipBuilder &zip) {
        const QByteArray deflated = ZipBuilder::rawDeflate(media);
        zip.addRaw("Visuals/bad.txt", deflated.left(deflated.size() / 2), 8, media);
    }) << bad + ": compressed data ends early";
}

// Extraction stops at the damaged entry: what came before stays, the damaged
// file is not left behind half-written.
void TestVisualsProvisioning::damagedEntry()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, reason);

    writeBytes(zipPath, archive);

    LogCapture log;
    provisionVisuals(docs);

    QCOMPARE(log.startingWith("W "), QStringList({"W [MCP] Visuals.zip extraction stopped: " + quoted(reason),
                                                  "W [MCP] Error extracting Visuals.zip: 4"}));
    QCOMPARE(contentOf(docs + "/Visuals/first.txt"), QByteArray("fine"));
    QStringList expected = subfolders;
    expected << "first.txt";
    expected.sort();
    QCOMPARE(
        QDir(docs + "/Visuals").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
        expected);
}

QTEST_GUILESS_MAIN(TestVisualsProvisioning)
#include "tst_visuals_provisioning.moc"
