#include "ApplicationDirectory.h"
#include "ConfigExposer.h"
#include "McpConfigServer.h"
#include "MediaFixture.h"
#include "PlaylistService.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using MediaFixture::make;
using PlaylistOperation = QJsonObject (McpConfigServer::*)() const;
Q_DECLARE_METATYPE(PlaylistOperation)

class TestPlaylistServices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void resolvesPlaylistLines_data();
    void resolvesPlaylistLines();
    void entryCarriesSizeAndLocalModificationTime();
    void choosesPlaylistFromStartupConfiguration_data();
    void choosesPlaylistFromStartupConfiguration();
    void mediaFolderFollowsConfigJson_data();
    void mediaFolderFollowsConfigJson();
    void documentsPathChangeIsSeenOnNextCall();

private:
    void writeConfigJson(const QJsonObject &content);
    QString imagesFolder() const { return docs.path() + QStringLiteral("/Visuals/Images"); }

    QTemporaryDir home;
    QTemporaryDir appDir;
    QTemporaryDir docs;
};

void TestPlaylistServices::initTestCase()
{
    QVERIFY(home.isValid());
    MediaFixture::useHome(home.path());
}

void TestPlaylistServices::init()
{
    QVERIFY(appDir.isValid());
    QVERIFY(docs.isValid());
    setApplicationDirectoryOverride(appDir.path());
    writeConfigJson({{"documentsPath", docs.path()}});
    // Every warning a test expects is announced with ignoreMessage; any other
    // one is a fault.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void TestPlaylistServices::cleanup()
{
    setApplicationDirectoryOverride(QString());
    QDir(docs.path()).removeRecursively();
    QDir().mkpath(docs.path());
}

void TestPlaylistServices::writeConfigJson(const QJsonObject &content)
{
    QVERIFY(make(appDir.filePath("config.json"), QJsonDocument(content).toJson()));
}

void TestPlaylistServices::resolvesPlaylistLines_data()
{
    QTest::addColumn<PlaylistOperation>("operation");
    QTest::addColumn<QString>("folderSuffix");
    QTest::addColumn<QString>("playlistName");
    QTest::addColumn<QString>("resultMember");
    QTest::addColumn<QString>("missingWarning");

    QTest::newRow("images") << &McpConfigServer::getPlaylistImages << "/Visuals/Images"
                            << "image-list.txt"
                            << "images"
                            << "[ImageService] Image file not found:";
    QTest::newRow("videos") << &McpConfigServer::getPlaylistVideos << "/Visuals/Videos"
                            << "video-list.txt"
                            << "videos"
                            << "[VideoService] Video file not found:";
    QTest::newRow("avatars") << &McpConfigServer::getPlaylistAvatars << "/Visuals/Avatars"
                             << "avatar-list.txt"
                             << "avatars"
                             << "[AvatarService] Avatar file not found:";
}

void TestPlaylistServices::resolvesPlaylistLines()
{
    QFETCH(PlaylistOperation, operation);
    QFETCH(QString, folderSuffix);
    QFETCH(QString, playlistName);
    QFETCH(QString, resultMember);
    QFETCH(QString, missingWarning);

    const QString folder = docs.path() + folderSuffix;
    for (const char *name : {"a.png", "x#1.png", "sub/d.png", "b c.png"})
        QVERIFY(make(folder + "/" + name, "media"));
    // CRLF endings, comments (also indented ones), blank and space-only
    // lines, padding, a "#" inside a name, a missing file, a duplicate and a
    // last line without an ending.
    QVERIFY(make(folder + "/" + playlistName, "# comment\r\n"
                                              "\r\n"
                                              "   \r\n"
                                              "  a.png  \r\n"
                                              "\t# indented comment\r\n"
                                              "x#1.png\r\n"
                                              "sub/d.png\r\n"
                                              "missing.png\r\n"
                                              "a.png\r\n"
                                              "b c.png"));

    ConfigExposer exposer;
    exposer.updateConfigFromJson({{"visualization", QJsonObject{{"currentImageFile", "image-list.txt"},
                                                                {"currentVideoFile", "video-list.txt"},
                                                                {"currentAvatarFile", "avatar-list.txt"}}}});
    // The facade's own documents path is for the listings only.
    McpConfigServer server(&exposer, appDir.filePath("elsewhere"));

    QTest::ignoreMessage(QtWarningMsg, qPrintable(missingWarning + " \"" + folder + "/missing.png\""));
    const QJsonObject result = (server.*operation)();

    QStringList expectedKeys{resultMember, "success"};
    expectedKeys.sort();
    QCOMPARE(result.keys(), expectedKeys);
    QCOMPARE(result.value("success"), QJsonValue(true));
    const QJsonArray entries = result.value(resultMember).toArray();
    QStringList filenames;
    for (const QJsonValue &entry : entries) {
        const QJsonObject record = entry.toObject();
        QCOMPARE(record.keys(), QStringList({"filename", "modified", "path", "size"}));
        filenames << record.value("filename").toString();
        QCOMPARE(record.value("path").toString(), folder + "/" + filenames.last());
        QCOMPARE(record.value("size").toInteger(), 5);
    }
    QCOMPARE(filenames, QStringList({"a.png", "x#1.png", "sub/d.png", "a.png", "b c.png"}));
}

void TestPlaylistServices::entryCarriesSizeAndLocalModificationTime()
{
    // Past 4 GiB, so a size squeezed into 32 bits would show; the file is
    // sparse and costs no disk space.
    const qint64 bigSize = (qint64(5) << 30) + 7;
    const QString mediaPath = imagesFolder() + "/big.mp4";
    QVERIFY(make(mediaPath));
    QVERIFY(make(imagesFolder() + "/default.txt", "big.mp4\n"));
    {
        QFile media(mediaPath);
        QVERIFY(media.open(QIODevice::ReadWrite));
        if (!media.resize(bigSize))
            QSKIP("The temporary file system cannot hold a sparse file this large");
        QVERIFY(media.setFileTime(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 456)),
                                  QFileDevice::FileModificationTime));
    }

    ConfigExposer exposer;
    const QJsonArray entries = ImageService(&exposer).resolveCurrentPlaylist();

    QCOMPARE(entries.size(), 1);
    const QJsonObject entry = entries.first().toObject();
    QCOMPARE(entry.value("size").toInteger(), bigSize);
    QCOMPARE(entry.value("modified").toString(), QStringLiteral("2024-03-05T07:08:09"));
}

void TestPlaylistServices::choosesPlaylistFromStartupConfiguration_data()
{
    QTest::addColumn<QJsonObject>("configuration");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<QString>("playlistName"); // as it appears in the warning

    const QStringList fromDefault{"d.png"};
    const auto visualization = [](const QJsonObject &members) {
        return QJsonObject{{"visualization", members}};
    };
    QTest::newRow("empty configuration") << QJsonObject() << fromDefault << false << "";
    QTest::newRow("no visualization") << QJsonObject{{"artist", "Nova"}} << fromDefault << false << "";
    QTest::newRow("visualization not an object")
        << QJsonObject{{"visualization", "chosen.txt"}} << fromDefault << false << "";
    QTest::newRow("member of another kind only")
        << visualization({{"currentVideoFile", "chosen.txt"}}) << fromDefault << false << "";
    QTest::newRow("member null") << visualization({{"currentImageFile", QJsonValue()}}) << fromDefault
                                 << false << "";
    QTest::newRow("member names a playlist")
        << visualization({{"currentImageFile", "chosen.txt"}}) << QStringList{"c.png"} << false << "";
    // A number reads as an empty name, which leaves only the folder itself.
    QTest::newRow("member a number") << visualization({{"currentImageFile", 5}}) << QStringList() << true
                                     << "";
    QTest::newRow("member names a missing playlist")
        << visualization({{"currentImageFile", "gone.txt"}}) << QStringList() << true << "gone.txt";
    // The listings give names without ".txt"; such a name finds that playlist.
    QTest::newRow("name as listed") << visualization({{"currentImageFile", "chosen"}}) << QStringList{"c.png"}
                                    << false << "";
    QTest::newRow("member names a folder")
        << visualization({{"currentImageFile", "sub"}}) << QStringList() << true << "sub";
}

void TestPlaylistServices::choosesPlaylistFromStartupConfiguration()
{
    QFETCH(QJsonObject, configuration);
    QFETCH(QStringList, expected);
    QFETCH(bool, openFails);
    QFETCH(QString, playlistName);

    QVERIFY(make(imagesFolder() + "/default.txt", "d.png\n"));
    QVERIFY(make(imagesFolder() + "/chosen.txt", "c.png\n"));
    QVERIFY(make(imagesFolder() + "/d.png"));
    QVERIFY(make(imagesFolder() + "/c.png"));
    QVERIFY(make(imagesFolder() + "/sub/"));

    ConfigExposer exposer;
    if (!configuration.isEmpty())
        exposer.updateConfigFromJson(configuration);
    if (openFails)
        QTest::ignoreMessage(QtWarningMsg, qPrintable("[ImageService] Failed to open image list file: \"" +
                                                      imagesFolder() + "/" + playlistName + "\""));

    const QJsonObject result = McpConfigServer(&exposer, docs.path()).getPlaylistImages();

    QCOMPARE(result.value("success"), QJsonValue(true));
    QStringList filenames;
    for (const QJsonValue &entry : result.value("images").toArray())
        filenames << entry.toObject().value("filename").toString();
    QCOMPARE(filenames, expected);
}

void TestPlaylistServices::mediaFolderFollowsConfigJson_data()
{
    QTest::addColumn<QByteArray>("configJson"); // null: no file
    QTest::addColumn<bool>("usesConfigured");

    const QByteArray configured = "{\"documentsPath\": \"/media/show/docs\"}";
    QTest::newRow("documentsPath set") << configured << true;
    QTest::newRow("no config.json") << QByteArray() << false;
    QTest::newRow("not JSON") << QByteArray("{documentsPath: /media/show/docs") << false;
    QTest::newRow("JSON array") << QByteArray("[\"/media/show/docs\"]") << false;
    QTest::newRow("no documentsPath") << QByteArray("{\"artist\": \"Nova\"}") << false;
    QTest::newRow("documentsPath empty") << QByteArray("{\"documentsPath\": \"\"}") << false;
    QTest::newRow("documentsPath null") << QByteArray("{\"documentsPath\": null}") << false;
    QTest::newRow("documentsPath a number") << QByteArray("{\"documentsPath\": 42}") << false;
}

void TestPlaylistServices::mediaFolderFollowsConfigJson()
{
    QFETCH(QByteArray, configJson);
    QFETCH(bool, usesConfigured);

    QFile::remove(appDir.filePath("config.json"));
    if (!configJson.isNull())
        QVERIFY(make(appDir.filePath("config.json"), configJson));

    const QString root = usesConfigured ? QStringLiteral("/media/show/docs") : home.path() + "/Documents";
    ConfigExposer exposer;
    QCOMPARE(ImageService(&exposer).mediaFolder(), root + "/Visuals/Images");
    QCOMPARE(VideoService(&exposer).mediaFolder(), root + "/Visuals/Videos");
    QCOMPARE(AvatarService(&exposer).mediaFolder(), root + "/Visuals/Avatars");
}

void TestPlaylistServices::documentsPathChangeIsSeenOnNextCall()
{
    QTemporaryDir otherDocs;
    QVERIFY(otherDocs.isValid());
    QVERIFY(make(imagesFolder() + "/default.txt", "one.png\n"));
    QVERIFY(make(imagesFolder() + "/one.png"));
    QVERIFY(make(otherDocs.path() + "/Visuals/Images/default.txt", "two.png\n"));
    QVERIFY(make(otherDocs.path() + "/Visuals/Images/two.png"));

    ConfigExposer exposer;
    McpConfigServer server(&exposer, docs.path());

    QCOMPARE(server.getPlaylistImages().value("images").toArray().at(0).toObject().value("path").toString(),
             imagesFolder() + "/one.png");
    writeConfigJson({{"documentsPath", otherDocs.path()}});
    QCOMPARE(server.getPlaylistImages().value("images").toArray().at(0).toObject().value("path").toString(),
             otherDocs.path() + "/Visuals/Images/two.png");
}

QTEST_GUILESS_MAIN(TestPlaylistServices)
#include "tst_playlist_services.moc"
