/*
 * Tests start-up, first the parsing of the HTTP port value, then the real server binary run as a
 * child process. Those runs prepare the files beside the binary and a private home, wait for the
 * log line that announces the event loop, and then compare standard error and the documents folder
 * with what is expected. One test covers start-up with and without configuration; the other feeds
 * in archives that must be refused, in part or whole, or that lie exactly at a bound. The expected
 * log lines are compared as full text, so rewording a message in the server means changing it
 * here.
 */
#include "McpServerProcess.h"
#include "TestFiles.h"
#include "ZipBuilder.h"
#include "app/ServerMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Listening on port 0 makes the system pick an unused port. The probe closes when the function
// returns, which leaves the port for the server to bind. A result of 0 means that listening
// failed.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}
} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void httpPortFromValue_data();
    void httpPortFromValue();
    void startUp_data();
    void startUp();
    void hostileArchive_data();
    void hostileArchive();
};

void TestStartup::httpPortFromValue_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("expected");

    QTest::newRow("443") << QByteArray("443") << 443;
    QTest::newRow("1") << QByteArray("1") << 1;
    QTest::newRow("65535") << QByteArray("65535") << 65535;
    // The valid range is 1 to 65535; the values just outside it on either side fall back to 8800.
    QTest::newRow("0") << QByteArray("0") << 8800;
    QTest::newRow("65536") << QByteArray("65536") << 8800;
    QTest::newRow("-1") << QByteArray("-1") << 8800;
    QTest::newRow("abc") << QByteArray("abc") << 8800;
    // The whole value has to be a number: leading digits are not taken as port 12.
    QTest::newRow("12abc") << QByteArray("12abc") << 8800;
    QTest::newRow("empty") << QByteArray("") << 8800;
    // A null QByteArray, unlike the empty one above, is what qgetenv() returns for a variable that
    // is not set.
    QTest::newRow("unset") << QByteArray() << 8800;
}

void TestStartup::httpPortFromValue()
{
    QFETCH(QByteArray, value);
    QFETCH(int, expected);
    // The test slot has the same name as the function under test, hence the `::`.
    QCOMPARE(int(::httpPortFromValue(value)), expected);
}

void TestStartup::startUp_data()
{
    QTest::addColumn<bool>("configured");
    QTest::newRow("config.json, settings and Visuals.zip") << true;
    QTest::newRow("nothing configured") << false;
}

// The real binary, copied beside its own config.json and Visuals.zip, with a
// private home and settings store.
void TestStartup::startUp()
{
    QFETCH(bool, configured);
#if !defined(Q_OS_UNIX) || defined(Q_OS_DARWIN)
    QSKIP("The main application's settings store follows XDG_CONFIG_HOME only on Linux and other XDG "
          "systems; elsewhere the server would read the user's real store");
#endif

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString appDir = tmp.path() + "/app";
    const QString home = tmp.path() + "/home";
    const QString configHome = tmp.path() + "/xdg";
    QVERIFY(QDir().mkpath(appDir));
    QVERIFY(QDir().mkpath(home));
    QVERIFY(QDir().mkpath(configHome));
    const QString binary = appDir + "/quorvane-mcp";
    QVERIFY(QFile::copy(QV_SERVER_BINARY, binary));

    const QByteArray configJson = R"({"elements":{"maskView":{"enabled":false}},"layerOrder":["maskView"]})";
    if (configured) {
        QFile file(appDir + "/config.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(configJson);
        file.close();

        QSettings store(configHome + "/Bellanox/Quorvane.conf", QSettings::IniFormat);
        store.setValue("config/elements", R"({"maskView":{"opacity":0.5}})");
        store.sync();
        // sync() returns nothing, so status() is the way to learn that the store was really
        // written.
        QCOMPARE(store.status(), QSettings::NoError);

        ZipBuilder zip;
        zip.addDirectory("Visuals/", 0700);
        zip.addDirectory("Visuals/Logos/", 0700);
        zip.addFile("Visuals/Logos/brand.png", "png", 0700);
        QVERIFY(zip.writeTo(appDir + "/Visuals.zip"));
    }

    const quint16 port = freePort();
    QVERIFY(port != 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", configHome);
    // Values inherited from the developer's environment must not affect the run: the expected
    // lines assume the default documents path under the private home, and logging rules could
    // suppress some of them.
    env.remove("XDG_DOCUMENTS_DIR");
    env.remove("QT_LOGGING_RULES");
    env.insert("QUORVANE_MCP_HTTP_PORT", QString::number(port));
    QProcess server;
    server.setProcessEnvironment(env);
    server.setWorkingDirectory(tmp.path());
    server.start(binary, {});
    QVERIFY(server.waitForStarted());

    QByteArray err;
    // The macro evaluates its condition repeatedly. Each pass appends the newly arrived output to
    // `err`, so nothing read is lost and the text may arrive in pieces.
    QTRY_VERIFY_WITH_TIMEOUT((err += server.readAllStandardError()).contains("event loop starting..."),
                             60000);
    // In MCP's stdio transport, standard output is reserved for protocol messages. No request was
    // sent, so it must be empty; a log line that strayed there would break a client.
    const QByteArray out = server.readAllStandardOutput();
    server.kill();
    server.waitForFinished();
    QCOMPARE(out, QByteArray());

    // The server logs its folder with symbolic links resolved, and the temporary folder may be
    // reached through one, so the expected lines need the canonical path.
    const QString realAppDir = QFileInfo(appDir).canonicalFilePath();
    const QString docs = home + "/Documents";
    QStringList expected{"[MCP] Quorvane MCP server starting...",
                         "[MCP] Application dir: \"" + realAppDir + "\"",
                         "[MCP] Looking for config.json at \"" + realAppDir + "/config.json\""};
    if (configured) {
        // The merged configuration has both keys, elements from file and settings and layerOrder
        // from the file alone. The line about the settings store therefore lists just elements.
        const QString keys = R"(QList("elements", "layerOrder"))";
        expected << QString("[MCP] Loaded config.json, size (bytes): %1").arg(configJson.size())
                 << R"([MCP] Loaded config from Settings (main app), keys: QList("elements"))"
                 << "[ConfigExposer] updateConfigFromJson() incoming keys: " + keys
                 << "[ConfigExposer] updateConfigFromJson() diff keys: " + keys
                 << "[MCP] Initial configuration loaded (config.json + Settings), top-level keys: " + keys
                 << "[MCP] Using default documents path: \"" + docs + "\""
                 << "[MCP] Visuals base path: \"" + docs + "\""
                 << "[MCP] Visuals zip path exists: \"" + realAppDir + "/Visuals.zip\""
                 << "[MCP] Visuals directory exists: false"
                 << "[MCP] Should extract visuals: true"
                 << "[MCP] Visuals directory is empty or doesn't exist, extracting Visuals.zip..."
                 << "[MCP] Successfully extracted Visuals.zip to \"" + docs + "\"";
    } else {
        expected << "[MCP] Could not open config.json, starting with empty configuration."
                 << "[MCP] No initial configuration loaded."
                 << "[MCP] Using default documents path: \"" + docs + "\""
                 << "[MCP] Visuals base path: \"" + docs + "\""
                 << "[MCP] Visuals.zip not found at: \"" + realAppDir + "/Visuals.zip\"";
    }
    expected << "[MCP] Quorvane MCP server event loop starting...";

    // In this order, with lines of other components allowed in between.
    const QStringList lines = QString::fromUtf8(err).split('\n');
    qsizetype at = 0;
    for (const QString &line : expected) {
        const qsizetype found = lines.indexOf(line, at);
        QVERIFY2(found >= 0, qPrintable("missing or out of order: " + line + "\nstderr:\n" + err));
        // The next search begins behind this match, which enforces the order: after a match at
        // index 4, the next expected line has to be at 5 or later.
        at = found + 1;
    }
    // With neither source present, the exposer is not updated at start-up and so logs nothing.
    if (!configured)
        QVERIFY(!err.contains("[ConfigExposer]"));

    // The five folders must exist in both rows, although the archive contains just Logos and the
    // second row has no archive.
    for (const char *name : {"Videos", "Images", "Avatars", "Logos", "Styles"})
        QVERIFY2(QFileInfo(docs + "/Visuals/" + name).isDir(), name);
    QCOMPARE(QFileInfo::exists(docs + "/Visuals/Logos/brand.png"), configured);
}

void TestStartup::hostileArchive_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QStringList>("madeInVisuals"); // besides the five sub-folders

    // "c" points at the documents folder, so "c/../outside" is beside it.
    ZipBuilder chained;
    chained.addDirectory("Visuals/");
    // This link stays within the documents folder, so it is extracted and expected in Visuals. The
    // entry after it would lead through it to the outside, so it is skipped, and Images has to end
    // up as a real folder.
    chained.addSymLink("Visuals/c", "..");
    chained.addSymLink("Visuals/Images", "c/../outside");
    QTest::newRow("chained links")
        << chained.build()
        << QStringList{"[MCP] Skipping Visuals.zip entry outside the documents folder: "
                       "\"Visuals/Images\""}
        << QStringList{"c"};

    ZipBuilder shared;
    shared.addFile("Visuals/Videos/a.mp4", QByteArray(200000, 'v'));
    // The aliases reuse the data of the first entry. The first of them, copy0, already causes the
    // refusal, so the message names it together with a.mp4.
    for (int i = 0; i < 20; ++i)
        shared.addAlias("Visuals/Videos/copy" + QByteArray::number(i) + ".mp4", 0);
    QTest::newRow("entries sharing data")
        << shared.build()
        << QStringList{"[MCP] Visuals.zip refused: \"entries Visuals/Videos/a.mp4 and "
                       "Visuals/Videos/copy0.mp4 share "
                       "compressed data, the mark of a zip bomb\"",
                       "[MCP] Error opening Visuals.zip: 4"}
        << QStringList();

    // Deep paths sharing nothing: refused at the depth bound before start-up
    // goes on, instead of a walk of every path again for each entry.
    const auto deep = [](int entries, int folders) {
        ZipBuilder zip;
        for (int i = 0; i < entries; ++i)
            zip.addFile("Visuals/e" + QByteArray::number(i) + '/' + QByteArray("d/").repeated(folders) +
                            "clip.txt",
                        QByteArray::number(i));
        return zip.build();
    };
    // The parts are Visuals, the e folder, 1,000 times d and clip.txt, which makes 1,003. With
    // 2,000 folders in the next row it is 2,003.
    QTest::newRow("800 entries 1,000 folders deep")
        << deep(800, 1000)
        << QStringList{"[MCP] Visuals.zip refused: \"an entry has 1003 name parts, more than the bound of "
                       "64\"",
                       "[MCP] Error opening Visuals.zip: 4"}
        << QStringList();
    QTest::newRow("150 entries 2,000 folders deep")
        << deep(150, 2000)
        << QStringList{"[MCP] Visuals.zip refused: \"an entry has 2003 name parts, more than the bound of "
                       "64\"",
                       "[MCP] Error opening Visuals.zip: 4"}
        << QStringList();
    // Visuals, deep, the c folder, 60 times d and clip.txt make exactly 64 parts, so this archive
    // must still be extracted. One more folder would put it over the bound.
    ZipBuilder atBound;
    for (int i = 0; i < 40; ++i)
        atBound.addFile("Visuals/deep/c" + QByteArray::number(i) + '/' + QByteArray("d/").repeated(60) +
                            "clip.txt",
                        QByteArray::number(i));
    QTest::newRow("40 entries as deep as the bound")
        << atBound.build() << QStringList{"[MCP] Successfully extracted Visuals.zip to \"%DOCS%\""}
        << QStringList{"deep"};
}

// The real binary with a hostile Visuals.zip beside it: nothing lands outside
// the documents folder, and the server starts and answers.
void TestStartup::hostileArchive()
{
    QFETCH(QByteArray, archive);
    QFETCH(QStringList, warnings);
    QFETCH(QStringList, madeInVisuals);

    McpServerProcess server(QV_SERVER_BINARY);
    // This is where c/../outside leads from within Visuals. The folder is made beforehand so that
    // anything written through the links would have a place to land and be found.
    const QString outside = server.homeDir() + "/outside";
    QVERIFY(QDir().mkpath(outside));
    QFile zip(server.applicationDir() + "/Visuals.zip");
    QVERIFY(zip.open(QIODevice::WriteOnly));
    QCOMPARE(zip.write(archive), archive.size());
    // The archive must be completely on disk before the server starts, because it is read during
    // start-up.
    zip.close();

    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY(server.waitForStandardError("[MCP] Quorvane MCP server event loop starting..."));
    bool ok = false;
    // Seeing the event loop line is not enough: a real request shows that the server still answers
    // after dealing with the archive.
    const QJsonObject answer = server.request(
        QJsonObject{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}, {"params", QJsonObject()}}, &ok);
    QVERIFY(ok);
    QVERIFY(answer.value("result").toObject().value("tools").isArray());

    const QStringList lines = QString::fromUtf8(server.standardError()).split('\n');
    // The home folder is known only once the process object exists, so the data rows carry a
    // placeholder for it.
    warnings.replaceInStrings("%DOCS%", server.homeDir() + "/Documents");
    for (const QString &warning : warnings)
        QVERIFY2(lines.contains(warning), qPrintable(warning + "\nstderr:\n" + lines.join('\n')));
    // Hidden entries are listed too, so that nothing put here goes unnoticed.
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    const QString visuals = server.homeDir() + "/Documents/Visuals";
    QStringList expected = madeInVisuals;
    for (const char *name : {"Videos", "Images", "Avatars", "Logos", "Styles"}) {
        expected << name;
        const QFileInfo folder(visuals + '/' + name);
        // isDir() follows links, so a link to a folder would pass it; the second condition makes
        // sure that the folder itself is real.
        QVERIFY2(folder.isDir() && !folder.isSymLink(), name);
    }
    // The listing comes sorted by name, so the expected names, collected in another order, have to
    // be sorted as well.
    expected.sort();
    QCOMPARE(QDir(visuals).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
             expected);
    // Videos must be empty in every row. For the archive with shared data this shows that the
    // refusal covers all of it, including a.mp4, which comes before the first alias.
    QCOMPARE(QDir(visuals + "/Videos").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // The entries run from c0 to c39, each holding its own number, so finding 39 at the full depth
    // shows that the last one was extracted with the right content.
    if (madeInVisuals.contains("deep"))
        QCOMPARE(TestFiles::contentOf(visuals + "/deep/c39/" + QString("d/").repeated(60) + "clip.txt"),
                 QByteArray("39"));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
