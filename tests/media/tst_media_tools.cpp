/*
 * Checks that the media tools answer with what MediaLibrary computes, first by calling them
 * in-process through ToolLayer, then in a separate server process over standard input and output
 * and over HTTP. Both tests build the same Visuals tree and select `show.txt` for images, videos
 * and avatars. `initTestCase` has to come first: it moves the home folder to a temporary one and
 * puts the address of a closed port into the environment, which the second test also hands to its
 * server process.
 */
#include "McpServerProcess.h"
#include "TestFiles.h"
#include "ToolLayer.h"
#include "config/ApplicationDirectory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using TestFiles::make;
using MediaQuery = std::function<QJsonObject(const MediaLibrary &)>;
// Lets a test data column carry the function, so that QFETCH can take it out again by this type
// name.
Q_DECLARE_METATYPE(MediaQuery)

namespace {

// A loopback port that nothing listens on once the probe is closed.
quint16 unusedPort()
{
    // Port 0 lets the system choose a free port. The number is read while the probe still listens;
    // its destructor closes it on return. A result of 0 means that listening failed.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// A Visuals tree where every listing and every playlist has something to say.
bool buildVisuals(const QString &docs)
{
    const QString visuals = docs + "/Visuals";
    bool ok = true;
    for (const char *kind : {"Images", "Videos", "Avatars"}) {
        const QString folder = visuals + "/" + kind;
        // `show.txt` yields one entry, as its first line is a comment, and `clip.bin` holds three
        // bytes, the size the transport test expects. `other.txt` adds a second playlist to each
        // folder. Once a file fails, `ok &&` skips the remaining ones.
        ok = ok && make(folder + "/show.txt", "# show\nclip.bin\n") && make(folder + "/clip.bin", "abc") &&
             make(folder + "/other.txt");
    }
    // The logos differ only in their extension. The listing drops it and keeps both, so the
    // expected answer is "logo" twice.
    return ok && make(visuals + "/Styles/Neon.theme.json", "{}") && make(visuals + "/Logos/logo.png") &&
           make(visuals + "/Logos/logo.jpg");
}

// One name serves the three members because `buildVisuals` puts a `show.txt` into each of the
// three media folders.
const QJsonObject showPlaylists{{"visualization", QJsonObject{{"currentImageFile", "show.txt"},
                                                              {"currentVideoFile", "show.txt"},
                                                              {"currentAvatarFile", "show.txt"}}}};

} // namespace

class TestMediaTools : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void toolsReturnTheLibraryResult_data();
    void toolsReturnTheLibraryResult();
    void toolsAnswerOverStdioAndHttp();

private:
    QTemporaryDir home;
    QByteArray unreachableApi;
};

void TestMediaTools::initTestCase()
{
    QVERIFY(home.isValid());
    TestFiles::useHome(home.path());
    const quint16 closedPort = unusedPort();
    QVERIFY(closedPort != 0);
    unreachableApi = "http://127.0.0.1:" + QByteArray::number(closedPort);
    qputenv("QUORVANE_HTTP_URL", unreachableApi);
}

// Each row pairs a tool with the library call whose answer it must equal, and names the array that
// must not be empty in that answer.
void TestMediaTools::toolsReturnTheLibraryResult_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<MediaQuery>("query");
    QTest::addColumn<QString>("resultMember");

    // `kind` is captured by value because the returned function runs later, in the test itself,
    // when this call is long over.
    const auto playlist = [](PlaylistKind kind) {
        return MediaQuery([kind](const MediaLibrary &media) { return media.currentPlaylist(kind); });
    };
    const auto listed = [](VisualsListing listing) {
        return MediaQuery([listing](const MediaLibrary &media) { return media.listing(listing); });
    };
    QTest::newRow("get_playlist_images")
        << "get_playlist_images" << playlist(PlaylistKind::Image) << "images";
    QTest::newRow("get_playlist_videos")
        << "get_playlist_videos" << playlist(PlaylistKind::Video) << "videos";
    QTest::newRow("get_playlist_avatars")
        << "get_playlist_avatars" << playlist(PlaylistKind::Avatar) << "avatars";
    QTest::newRow("get_image_playlists")
        << "get_image_playlists" << listed(VisualsListing::ImagePlaylists) << "playlists";
    QTest::newRow("get_video_playlists")
        << "get_video_playlists" << listed(VisualsListing::VideoPlaylists) << "playlists";
    QTest::newRow("get_avatar_playlists")
        << "get_avatar_playlists" << listed(VisualsListing::AvatarPlaylists) << "playlists";
    QTest::newRow("get_available_styles")
        << "get_available_styles" << listed(VisualsListing::Styles) << "styles";
    QTest::newRow("get_logo_images") << "get_logo_images" << listed(VisualsListing::Logos) << "logos";
}

void TestMediaTools::toolsReturnTheLibraryResult()
{
    QFETCH(QString, tool);
    QFETCH(MediaQuery, query);
    QFETCH(QString, resultMember);

    ToolLayer tools;
    QVERIFY(buildVisuals(tools.documents.path()));
    tools.exposer.updateConfigFromJson(showPlaylists);
    // The playlists find the documents folder in config.json beside the executable.
    QTemporaryDir appDir;
    QVERIFY(make(appDir.filePath("config.json"),
                 QJsonDocument(QJsonObject{{"documentsPath", tools.documents.path()}}).toJson()));
    // Set once `config.json` is in place and before the query, since the playlists look the file
    // up while they are being resolved.
    setApplicationDirectoryOverride(appDir.path());
    // Declared after `appDir`, so it runs before that folder is deleted, and also when a failed
    // check leaves the function early.
    const auto restore = qScopeGuard([] { setApplicationDirectoryOverride(QString()); });

    const QJsonObject expected = query(tools.configServer.mediaLibrary());
    // Without this, a tool and a library that both found nothing would compare equal.
    QVERIFY(!expected.value(resultMember).toArray().isEmpty());
    // Arguments are not read by these tools.
    QCOMPARE(tools.call(tool, {{"folder", "/etc"}, {"limit", 1}}), expected);
}

void TestMediaTools::toolsAnswerOverStdioAndHttp()
{
    QTemporaryDir docs;
    QVERIFY(docs.isValid());
    QVERIFY(buildVisuals(docs.path()));
    McpServerProcess serverProcess(QStringLiteral(QV_SERVER_BINARY));
    QJsonObject configJson = showPlaylists;
    configJson.insert("documentsPath", docs.path());
    // Written before the process starts. It carries both settings the playlists need: the file
    // names under `visualization` and the documents folder.
    QVERIFY(make(serverProcess.applicationDir() + "/config.json", QJsonDocument(configJson).toJson()));
    serverProcess.setEnvironmentValue("QUORVANE_HTTP_URL", QString::fromLatin1(unreachableApi));
    QString error;
    QVERIFY2(serverProcess.start(&error), qPrintable(error));
    const quint16 httpPort = serverProcess.httpPort();

    // The whole object is compared, so an extra member fails too. `modified` is local time in
    // whole seconds, without a zone.
    const QJsonObject expectedImages{
        {"success", true},
        {"images", QJsonArray{QJsonObject{
                       {"filename", "clip.bin"},
                       {"path", docs.path() + "/Visuals/Images/clip.bin"},
                       {"size", 3},
                       {"modified", QFileInfo(docs.path() + "/Visuals/Images/clip.bin")
                                        .lastModified()
                                        .toString("yyyy-MM-ddTHH:mm:ss")},
                   }}},
    };
    const QJsonObject expectedLogos{{"success", true}, {"logos", QJsonArray{"logo", "logo"}}};
    // Unwraps the tool's answer, which travels as JSON text in the single `content` item. With
    // `isError` present or another number of items it returns an object that equals neither
    // expected result and carries the full response.
    const auto toolResult = [](const QJsonObject &response) {
        const QJsonObject result = response.value("result").toObject();
        const QJsonArray content = result.value("content").toArray();
        if (result.contains("isError") || content.size() != 1)
            return QJsonObject{{"unexpected response", response}};
        return QJsonDocument::fromJson(content.at(0).toObject().value("text").toString().toUtf8()).object();
    };

    // Standard input and output first: once it answers, the HTTP listener is up too.
    const QJsonObject stdioResponse = serverProcess.request(
        {{"jsonrpc", "2.0"},
         {"id", 1},
         {"method", "tools/call"},
         {"params", QJsonObject{{"name", "get_playlist_images"}, {"arguments", QJsonObject()}}}});
    QCOMPARE(stdioResponse.value("id"), QJsonValue(1));
    QCOMPARE(toolResult(stdioResponse), expectedImages);

    // Here the id is a string and `arguments` is left out, where the call above sent a number and
    // an empty object. Both forms have to work.
    const QByteArray body = R"({"jsonrpc":"2.0","id":"logos","method":"tools/call",)"
                            R"("params":{"name":"get_logo_images"}})";
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, httpPort);
    QVERIFY(socket.waitForConnected(5000));
    // Content-Length counts the bytes of `body` alone; the empty line before it ends the headers.
    socket.write(
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
        QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray reply;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { reply += socket.readAll(); });
    // The reply counts as complete when the server closes the connection, so a connection kept
    // open fails after 15 seconds. The macro keeps the event loop running meanwhile, which lets
    // the `readyRead` handler collect the data.
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 15000);
    reply += socket.readAll();
    QVERIFY2(reply.startsWith("HTTP/1.1 200"), reply.constData());
    // The JSON starts four bytes after the position found, past the CR LF CR LF that ends the
    // headers.
    const QJsonObject httpResponse =
        QJsonDocument::fromJson(reply.mid(reply.indexOf("\r\n\r\n") + 4)).object();
    QCOMPARE(httpResponse.value("id"), QJsonValue("logos"));
    QCOMPARE(toolResult(httpResponse), expectedLogos);
}

QTEST_GUILESS_MAIN(TestMediaTools)
#include "tst_media_tools.moc"
