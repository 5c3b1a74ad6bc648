/*
 * Runs the start-up provisioning of the Visuals folder against a real temporary folder tree and
 * checks both the files on disk and the exact log lines. Each data row gets a new root from
 * init(), with an app folder where Visuals.zip may be placed and a documents path that does not
 * exist until a test or the provisioning makes it. The tests first put the disk in a named state,
 * then call provisionVisuals, then compare. HOME is redirected once for the whole run, before the
 * row tables are built, as one table reads it.
 */
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestLimits.h"
#include "ZipBuilder.h"
#include "app/VisualsProvisioning.h"
#include "config/ApplicationDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The expected folders, in the order in which provisioning tries them: the row "Visuals is a file"
// lists its warnings in this order.
const QStringList subfolders{"Videos", "Images", "Avatars", "Logos", "Styles"};

// Archive entries as ZipBuilder::fromSpec takes them; %ROOT% stands for the
// test's temporary root folder.
void writeArchive(const QString &zipPath, QStringList entries, const QString &root)
{
    // replaceInStrings changes the list in place, which is why entries is taken by value.
    QVERIFY(ZipBuilder::fromSpec(entries.replaceInStrings("%ROOT%", root)).writeTo(zipPath));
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
    void failures_data();
    void failures();

private:
    void verifySubfolders(const QString &documents);

    QTemporaryDir home;
    // Replaced for each row; resetting it deletes the whole tree, so no row sees files of another.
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

// Runs after failed rows too, so neither the limits nor the override reach the next row.
void TestVisualsProvisioning::cleanup()
{
    TestLimits::clear();
    setApplicationDirectoryOverride(QString());
    root.reset();
}

void TestVisualsProvisioning::verifySubfolders(const QString &documents)
{
    for (const QString &name : subfolders) {
        const QFileInfo folder(documents + "/Visuals/" + name);
        // isDir() follows links, so a link to a folder would pass without the second check.
        QVERIFY2(folder.isDir() && !folder.isSymLink(), qPrintable(name));
    }
}

void TestVisualsProvisioning::resolveDocumentsPath_data()
{
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("fromConfig");

    // initTestCase() has already run when Qt Test calls this, so the path is under the redirected
    // HOME.
    const QString fallback = home.path() + "/Documents";
    QTest::newRow("absent") << QJsonObject{{"elements", QJsonObject()}} << fallback << false;
    // An empty string and values of another type count as no setting at all.
    QTest::newRow("empty string") << QJsonObject{{"documentsPath", ""}} << fallback << false;
    QTest::newRow("number") << QJsonObject{{"documentsPath", 42}} << fallback << false;
    QTest::newRow("object") << QJsonObject{{"documentsPath", QJsonObject{{"p", "/x"}}}} << fallback << false;
    // A non-empty string is taken as it stands: the folder need not exist, and the trailing slash
    // stays.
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
    // The leading :: is needed, as the test slot of the same name hides the free function here.
    QCOMPARE(::resolveDocumentsPath(config), expected);
    const QString line =
        fromConfig ? "D [MCP] documentsPath from config.json: " : "D [MCP] Using default documents path: ";
    QCOMPARE(log.lines(), QStringList{line + quoted(expected)});
}

// Each row names a state of the Visuals folder, says whether the archive is present, and whether
// extraction is expected. Both rows without the archive expect false, with and without files in
// the folder.
void TestVisualsProvisioning::extractionDecision_data()
{
    QTest::addColumn<QString>("visuals");
    QTest::addColumn<bool>("archive");
    QTest::addColumn<bool>("extract");

    QTest::newRow("missing") << "missing" << true << true;
    QTest::newRow("missing, documents folder too") << "no documents folder" << true << true;
    QTest::newRow("empty") << "empty" << true << true;
    QTest::newRow("only hidden entries") << "hidden" << true << true;
    // Folders hold nothing to keep: a first start without the archive makes
    // the five sub-folders, and a later start with it must still fill them.
    QTest::newRow("one empty sub-folder") << "subfolder" << true << true;
    QTest::newRow("sub-folders of a start without the archive") << "first start without" << true << true;
    QTest::newRow("only hidden entries in a sub-folder") << "hidden below" << true << true;
    // The file has no bytes, but its presence is enough to count as content.
    QTest::newRow("one file") << "file" << true << false;
    QTest::newRow("one file in a nested sub-folder") << "file below" << true << false;
    // The link counts although the folder it points to is empty.
    QTest::newRow("one link") << "link" << true << false;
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
        // Opening for writing creates an empty file, and the temporary QFile closes it at the end
        // of the statement.
        QFile(visualsPath + "/.DS_Store").open(QIODevice::WriteOnly);
    } else if (visuals == "subfolder") {
        QVERIFY(QDir().mkpath(visualsPath + "/Logos"));
    } else if (visuals == "first start without") {
        // The archive is written further down, so this first run finds none. Its log lines go to a
        // capture of their own.
        LogCapture firstStart;
        provisionVisuals(documents);
    } else if (visuals == "hidden below") {
        QVERIFY(QDir().mkpath(visualsPath + "/Logos"));
        QFile(visualsPath + "/Logos/.hidden").open(QIODevice::WriteOnly);
    } else if (visuals == "file") {
        QFile(visualsPath + "/mine.txt").open(QIODevice::WriteOnly);
    } else if (visuals == "file below") {
        QVERIFY(QDir().mkpath(visualsPath + "/Logos/old"));
        QFile(visualsPath + "/Logos/old/mine.png").open(QIODevice::WriteOnly);
    } else if (visuals == "link") {
        QVERIFY(QFile::link(root->path() + "/outside", visualsPath + "/Shared"));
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
        // For the row "first start without" this is true, since the folder was made before the run
        // under test.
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
    // Checked in both directions: without an extraction the file must not be there either.
    QCOMPARE(QFileInfo::exists(extracted), extract);
    if (extract)
        QCOMPARE(TestFiles::contentOf(extracted), QByteArray("a.png\nb.png\n"));
    if (visuals == "hidden")
        QVERIFY(QFileInfo::exists(visualsPath + "/.DS_Store"));
    if (visuals == "file")
        QVERIFY(QFileInfo::exists(visualsPath + "/mine.txt"));
    verifySubfolders(documents);

    // The folders just made keep a later start from extracting again.
    if (archive) {
        LogCapture again;
        provisionVisuals(documents);
        // After an extraction party.txt is what counts as content; in the other rows it is the
        // user's own file or link. Empty sub-folders alone would lead to another extraction.
        QVERIFY(again.lines().contains("D [MCP] Should extract visuals: false"));
    }
}

// The last column names sub-folders expected to be missing afterwards; an empty list means that
// provisioning went on after the failure and made all five.
void TestVisualsProvisioning::failures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("expectedWarnings");
    QTest::addColumn<QStringList>("missingSubfolders");

    QTest::newRow("archive cannot be opened")
        << "archive is a folder" << QStringList{"W [MCP] Error opening Visuals.zip: 2"} << QStringList();
    // A stopped extraction gives two warnings, first the reason and then the status line.
    QTest::newRow("entry cannot be written")
        << "file where a folder must go"
        << QStringList{"W [MCP] Visuals.zip extraction stopped: \"entry Visuals/blocker/inner.txt needs the "
                       "folder Visuals/blocker, but a file of that name is there\"",
                       "W [MCP] Error extracting Visuals.zip: 0"}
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
        // Makes a folder with the archive's name: the path exists, but cannot be opened as a zip
        // file.
        QVERIFY(QDir().mkpath(zipPath));
    } else if (setup == "file where a folder must go") {
        writeArchive(zipPath,
                     {"f:Visuals/blocker=x", "f:Visuals/blocker/inner.txt=y", "f:Visuals/late.txt=z"},
                     root->path());
    } else if (setup == "file in place of Videos") {
        // No archive in this case and the next, so the warnings come from making folders alone.
        QVERIFY(QDir().mkpath(docs + "/Visuals"));
        QVERIFY(QFile(docs + "/Visuals/Videos").open(QIODevice::WriteOnly));
    } else if (setup == "file in place of Visuals") {
        QVERIFY(QDir().mkpath(docs));
        QVERIFY(QFile(docs + "/Visuals").open(QIODevice::WriteOnly));
    }

    LogCapture log;
    provisionVisuals(docs);

    // The row table is built before init() sets docs, so the path is filled in here.
    expectedWarnings.replaceInStrings("%DOCS%", docs);
    QCOMPARE(log.startingWith("W "), expectedWarnings);
    for (const QString &name : subfolders)
        QCOMPARE(QFileInfo(docs + "/Visuals/" + name).isDir(), !missingSubfolders.contains(name));
}

QTEST_GUILESS_MAIN(TestVisualsProvisioning)
#include "tst_visuals_provisioning.moc"
