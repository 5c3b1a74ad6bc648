/*
 * Installs the built server with `cmake --install` into a temporary prefix, then drives the
 * installed executable with requests to see where its files end up. The test slots run in
 * declaration order and share one prefix: the first installs, the second saves scenes through the
 * server, the third installs again on top and compares the scene file byte for byte. The third
 * therefore depends on the file the second leaves behind.
 */
#include "McpMessages.h"
#include "McpServerProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace McpMessages;

// What a user gets from `cmake --install`: the server in a folder of its own,
// which is also where its show files go, whatever folder it is started from.
class TestInstalledServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answersAndWritesShowFilesBesideItself();
    void reinstallKeepsWhatTheUserSaved();

private:
    bool install(QString *output);
    QString installFolder() const { return prefix.filePath(QStringLiteral(QV_INSTALL_FOLDER)); }
    QString installedBinary() const { return installFolder() + "/" + QV_SERVER_FILE_NAME; }
    QString scenesFile() const { return installFolder() + "/dmx_scenes/dmx_scenes.json"; }

    // Both folders live as long as the test object, so what one slot leaves on disk is there for
    // the next.
    QTemporaryDir prefix;
    QTemporaryDir elsewhere;
};

bool TestInstalledServer::install(QString *output)
{
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QV_CMAKE_COMMAND, {"--install", QV_BUILD_DIR, "--prefix", prefix.path()});
    // Two minutes at most. On a timeout or a failed start this is false, and whatever cmake
    // printed until then still reaches the caller.
    const bool finished = cmake.waitForFinished(120000);
    *output = QString::fromLocal8Bit(cmake.readAll());
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return finished && cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0;
}

void TestInstalledServer::initTestCase()
{
    QVERIFY(prefix.isValid());
    QVERIFY(elsewhere.isValid());
    QString output;
    QVERIFY2(install(&output), qPrintable(output));
    // The executable alone: nothing that could overwrite a user's files.
    QCOMPARE(QDir(installFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QV_SERVER_FILE_NAME});
}

void TestInstalledServer::answersAndWritesShowFilesBesideItself()
{
    McpServerProcess server(installedBinary());
    server.runInPlace(elsewhere.path());
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    bool ok = false;
    const QJsonObject initialized = server.request(
        rpc(1, "initialize", {{"protocolVersion", "2025-03-26"}, {"capabilities", QJsonObject()}}), &ok);
    QVERIFY2(ok, server.standardError().right(400).constData());
    QCOMPARE(initialized.value("result").toObject().value("protocolVersion").toString(),
             QStringLiteral("2025-03-26"));

    const QJsonArray scenes{QJsonObject{{"name", "Opening"}, {"steps", QJsonArray{1, 2}}}};
    const QJsonObject saved =
        toolResult(server.request(toolCall(2, "set_dmx_scenes", {{"scenes", scenes}}), &ok));
    QVERIFY(ok);
    QVERIFY2(saved.value("success").toBool(), QJsonDocument(saved).toJson().constData());

    QVERIFY(QFile::exists(scenesFile()));
    // `elsewhere` was handed to `runInPlace` and must stay empty: a show file written there as
    // well would fail here.
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    const QJsonObject read = toolResult(server.request(toolCall(3, "get_dmx_scenes"), &ok));
    // The file holds {"scenes": [...]}, handed back whole.
    QCOMPARE(read.value("scenes").toObject().value("scenes").toArray(), scenes);
}

// Runs after the show file was written: installing again replaces the
// executable and leaves the show alone.
void TestInstalledServer::reinstallKeepsWhatTheUserSaved()
{
    QFile file(scenesFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // Two empty files would compare equal and prove nothing.
    QVERIFY(!before.isEmpty());

    QString output;
    QVERIFY2(install(&output), qPrintable(output));
    // Opened anew by path, so the comparison reads what is on disk after the second install.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

QTEST_GUILESS_MAIN(TestInstalledServer)
#include "tst_installed_server.moc"
