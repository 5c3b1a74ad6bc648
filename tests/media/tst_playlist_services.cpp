/*
 * Checks how a playlist is chosen, confined to its folder and turned into entries, and where the
 * media folders lie. The tests write real files to temporary folders and call MediaLibrary or the
 * service of a kind directly, with no server running. Two inputs steer the result: ConfigExposer
 * holds the playlist names, and `config.json` in the overridden application folder names the
 * documents folder. `init` and `cleanup` set up and clear that state around each data row, so one
 * row's documents are gone before the next begins.
 */
#include "TestFiles.h"
#include "config/ApplicationDirectory.h"
#include "config/ConfigExposer.h"
#include "media/MediaLibrary.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using TestFiles::make;
// Lets the rows of `resolvesPlaylistLines` carry the kind in a data column.
Q_DECLARE_METATYPE(PlaylistKind)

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
    void mediaFolderIsUnderTheDocumentsPath_data();
    void mediaFolderIsUnderTheDocumentsPath();
    void playlistsReadConfigJsonOnEveryCall();
    void playlistNameStaysInItsFolder_data();
    void playlistNameStaysInItsFolder();

private:
    QString imagesFolder() const { return docs.path() + QStringLiteral("/Visuals/Images"); }
    // config.json beside the executable, naming `documents` (or nothing).
    bool pointConfigJsonAt(const QString &documents)
    {
        // Null and empty differ here: a null string writes an object without `documentsPath`, an
        // empty one writes the member with an empty value.
        const QJsonObject config =
            documents.isNull() ? QJsonObject() : QJsonObject{{"documentsPath", documents}};
        return make(appDir.filePath("config.json"), QJsonDocument(config).toJson());
    }

    QTemporaryDir home;
    QTemporaryDir docs;
    QTemporaryDir appDir;
};

void TestPlaylistServices::initTestCase()
{
    QVERIFY(home.isValid());
    TestFiles::useHome(home.path());
}

void TestPlaylistServices::init()
{
    QVERIFY(docs.isValid() && appDir.isValid());
    setApplicationDirectoryOverride(appDir.path());
    // Written anew each time, because some tests replace the file, remove it or point it at
    // another folder.
    QVERIFY(pointConfigJsonAt(docs.path()));
    // Every warning a test expects is announced with ignoreMessage; any other
    // one is a fault.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void TestPlaylistServices::cleanup()
{
    setApplicationDirectoryOverride(QString());
    // Removes the folder and makes it again under the same path, so `docs.path()` stays valid and
    // the next row finds an empty tree.
    QDir(docs.path()).removeRecursively();
    QDir().mkpath(docs.path());
}

void TestPlaylistServices::resolvesPlaylistLines_data()
{
    // `missingWarning` is only the start of the message; the test appends the quoted path, which
    // depends on the temporary folder.
    QTest::addColumn<PlaylistKind>("kind");
    QTest::addColumn<QString>("folderSuffix");
    QTest::addColumn<QString>("playlistName");
    QTest::addColumn<QString>("resultMember");
    QTest::addColumn<QString>("missingWarning");

    QTest::newRow("images") << PlaylistKind::Image << "/Visuals/Images"
                            << "image-list.txt"
                            << "images"
                            << "[ImageService] Image file not found:";
    QTest::newRow("videos") << PlaylistKind::Video << "/Visuals/Videos"
                            << "video-list.txt"
                            << "videos"
                            << "[VideoService] Video file not found:";
    QTest::newRow("avatars") << PlaylistKind::Avatar << "/Visuals/Avatars"
                             << "avatar-list.txt"
                             << "avatars"
                             << "[AvatarService] Avatar file not found:";
}

void TestPlaylistServices::resolvesPlaylistLines()
{
    QFETCH(PlaylistKind, kind);
    QFETCH(QString, folderSuffix);
    QFETCH(QString, playlistName);
    QFETCH(QString, resultMember);
    QFETCH(QString, missingWarning);

    const QString folder = docs.path() + folderSuffix;
    // "media" is five bytes long, the size each record must report below. `missing.png` is left
    // out on purpose.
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
    const MediaLibrary media(&exposer, docs.path());

    // Has to be announced before the call. It covers one message with exactly this text, and the
    // test also fails if the message never comes.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(missingWarning + " \"" + folder + "/missing.png\""));
    const QJsonObject result = media.currentPlaylist(kind);

    // `keys()` returns names in alphabetical order, so the expected list is sorted as well:
    // "images" comes before "success", but "videos" after it.
    QStringList expectedKeys{resultMember, "success"};
    expectedKeys.sort();
    QCOMPARE(result.keys(), expectedKeys);
    QCOMPARE(result.value("success"), QJsonValue(true));
    const QJsonArray entries = result.value(resultMember).toArray();
    QStringList filenames;
    for (const QJsonValue &entry : entries) {
        const QJsonObject record = entry.toObject();
        // Exactly these four members, again in alphabetical order.
        QCOMPARE(record.keys(), QStringList({"filename", "modified", "path", "size"}));
        filenames << record.value("filename").toString();
        // `filename` is the trimmed line as written, sub-folder included: "sub/d.png" stays whole,
        // and `path` is the media folder with that name appended.
        QCOMPARE(record.value("path").toString(), folder + "/" + filenames.last());
        QCOMPARE(record.value("size").toInteger(), 5);
    }
    // Ten lines leave five entries: two comments, two blank lines and the missing file drop out.
    // The order of the lines is kept, and `a.png` appears twice because duplicates are not merged.
    QCOMPARE(filenames, QStringList({"a.png", "x#1.png", "sub/d.png", "a.png", "b c.png"}));
}

void TestPlaylistServices::entryCarriesSizeAndLocalModificationTime()
{
    // Past 4 GiB, so a size squeezed into 32 bits would show; the file is
    // sparse and costs no disk space.
    const qint64 bigSize = (qint64(5) << 30) + 7;
    const QString mediaPath = imagesFolder() + "/big.mp4";
    QVERIFY(make(mediaPath));
    // Nothing is configured in this test, so `default.txt` is the playlist that gets read.
    QVERIFY(make(imagesFolder() + "/default.txt", "big.mp4\n"));
    {
        // The block closes the file before the service looks at it.
        QFile media(mediaPath);
        QVERIFY(media.open(QIODevice::ReadWrite));
        if (!media.resize(bigSize))
            QSKIP("The temporary file system cannot hold a sparse file this large");
        // Comes after the resize, since changing the size would move the modification time again.
        // The 456 milliseconds must not show up in the expected text.
        QVERIFY(media.setFileTime(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 456)),
                                  QFileDevice::FileModificationTime));
    }

    ConfigExposer exposer;
    const QJsonArray entries = ImageService(&exposer).resolveCurrentPlaylist();

    QCOMPARE(entries.size(), 1);
    const QJsonObject entry = entries.first().toObject();
    // The size is 5368709127 bytes; cut to 32 bits it would read 1073741831.
    QCOMPARE(entry.value("size").toInteger(), bigSize);
    QCOMPARE(entry.value("modified").toString(), QStringLiteral("2024-03-05T07:08:09"));
}

void TestPlaylistServices::choosesPlaylistFromStartupConfiguration_data()
{
    QTest::addColumn<QJsonObject>("configuration");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<QString>("playlistName"); // as it appears in the warning

    // The media file tells which playlist was read: `default.txt` lists only `d.png`, and
    // `chosen.txt` only `c.png`.
    const QStringList fromDefault{"d.png"};
    const auto visualization = [](const QJsonObject &members) {
        return QJsonObject{{"visualization", members}};
    };
    QTest::newRow("empty configuration") << QJsonObject() << fromDefault << false << "";
    QTest::newRow("no visualization") << QJsonObject{{"artist", "Nova"}} << fromDefault << false << "";
    QTest::newRow("visualization not an object")
        << QJsonObject{{"visualization", "chosen.txt"}} << fromDefault << false << "";
    // Each kind looks at its own member, so a video playlist leaves the images on their default.
    QTest::newRow("member of another kind only")
        << visualization({{"currentVideoFile", "chosen.txt"}}) << fromDefault << false << "";
    // Null counts as not set and falls back to the default, unlike the number below.
    QTest::newRow("member null") << visualization({{"currentImageFile", QJsonValue()}}) << fromDefault
                                 << false << "";
    QTest::newRow("member names a playlist")
        << visualization({{"currentImageFile", "chosen.txt"}}) << QStringList{"c.png"} << false << "";
    // A number reads as an empty name, which leaves only the folder itself.
    QTest::newRow("member a number") << visualization({{"currentImageFile", 5}}) << QStringList() << true
                                     << "";
    // A name that is set but cannot be opened does not fall back to `default.txt`: the list is
    // empty and a warning names the file.
    QTest::newRow("member names a missing playlist")
        << visualization({{"currentImageFile", "gone.txt"}}) << QStringList() << true << "gone.txt";
    // The listings give names without ".txt"; such a name finds that playlist.
    QTest::newRow("name as listed") << visualization({{"currentImageFile", "chosen"}}) << QStringList{"c.png"}
                                    << false << "";
    // The folder exists, but it cannot be opened as a list, so this ends like a missing playlist.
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
    // The trailing slash makes a folder, used by the row that names `sub`.
    QVERIFY(make(imagesFolder() + "/sub/"));

    ConfigExposer exposer;
    if (!configuration.isEmpty())
        exposer.updateConfigFromJson(configuration);
    // Rows without this announcement must stay silent, because `init` turns an unexpected warning
    // into a failure.
    if (openFails)
        QTest::ignoreMessage(QtWarningMsg, qPrintable("[ImageService] Failed to open image list file: \"" +
                                                      imagesFolder() + "/" + playlistName + "\""));

    const QJsonObject result = MediaLibrary(&exposer, docs.path()).currentPlaylist(PlaylistKind::Image);

    // Holds for the rows that cannot open their list too: the call still succeeds, with an empty
    // array, and only the warning tells of the problem.
    QCOMPARE(result.value("success"), QJsonValue(true));
    QStringList filenames;
    for (const QJsonValue &entry : result.value("images").toArray())
        filenames << entry.toObject().value("filename").toString();
    QCOMPARE(filenames, expected);
}

void TestPlaylistServices::mediaFolderIsUnderTheDocumentsPath_data()
{
    QTest::addColumn<QString>("configJson"); // null: no file
    QTest::addColumn<QString>("root");

    // The folder need not exist, as only the path is put together and compared.
    QTest::newRow("documents path given") << R"({"documentsPath": "/media/show/docs"})"
                                          << "/media/show/docs";
    // `initTestCase` moved the home folder, so the platform's documents folder lies inside the
    // temporary one and not in the real home of whoever runs the test.
    const QString platform = home.path() + "/Documents";
    QTest::newRow("no config.json: platform documents") << QString() << platform;
    // This row and the next two must fall back without a warning: none is announced, and an
    // unannounced one would fail them.
    QTest::newRow("config.json not JSON") << "{nope" << platform;
    QTest::newRow("documentsPath empty") << R"({"documentsPath": ""})" << platform;
    QTest::newRow("documentsPath a number") << R"({"documentsPath": 7})" << platform;
}

void TestPlaylistServices::mediaFolderIsUnderTheDocumentsPath()
{
    QFETCH(QString, configJson);
    QFETCH(QString, root);

    // `init` has already written a valid file, which would otherwise hide the row without one.
    QFile::remove(appDir.filePath("config.json"));
    if (!configJson.isNull())
        QVERIFY(make(appDir.filePath("config.json"), configJson.toUtf8()));
    ConfigExposer exposer;
    // The services get no documents folder passed in; they work it out from `config.json`. The
    // three kinds share the root and differ only in the last folder.
    QCOMPARE(ImageService(&exposer).mediaFolder(), root + "/Visuals/Images");
    QCOMPARE(VideoService(&exposer).mediaFolder(), root + "/Visuals/Videos");
    QCOMPARE(AvatarService(&exposer).mediaFolder(), root + "/Visuals/Avatars");
}

// The playlists find their folder from config.json on every call, so a
// documents folder changed while the server runs is seen by the next call;
// the listings keep the folder start-up resolved.
void TestPlaylistServices::playlistsReadConfigJsonOnEveryCall()
{
    QTemporaryDir otherDocs;
    QVERIFY(otherDocs.isValid());
    for (const QString &root : {docs.path(), otherDocs.path()}) {
        // The temporary folder's own name serves as file name, so each result tells its root: a
        // folder ending in `abc` gets a playlist naming `abc.png` and a style `abc.json`.
        const QString own = QFileInfo(root).fileName();
        QVERIFY(make(root + "/Visuals/Images/default.txt", own.toUtf8() + ".png\n"));
        QVERIFY(make(root + "/Visuals/Images/" + own + ".png"));
        QVERIFY(make(root + "/Visuals/Styles/" + own + ".json", "{}"));
    }
    ConfigExposer exposer;
    // Created once and kept through both changes of `config.json`, as a running server would do.
    const MediaLibrary media(&exposer, docs.path());
    // Cuts the root out of the single image's path: "/tmp/abc/Visuals/Images/abc.png" gives
    // "/tmp/abc". With no image or several it returns a null string, which matches neither root.
    const auto playlistRoot = [&media] {
        const QJsonArray images = media.currentPlaylist(PlaylistKind::Image).value("images").toArray();
        return images.size() == 1
                   ? images.at(0).toObject().value("path").toString().section("/Visuals/", 0, 0)
                   : QString();
    };
    const QJsonObject startupListing{{"success", true},
                                     {"styles", QJsonArray{QFileInfo(docs.path()).fileName()}}};

    QCOMPARE(playlistRoot(), docs.path());
    QVERIFY(pointConfigJsonAt(otherDocs.path()));
    QCOMPARE(playlistRoot(), otherDocs.path());
    // `config.json` names the other folder by now, yet the listing still shows the style from the
    // folder given to the constructor.
    QCOMPARE(media.listing(VisualsListing::Styles), startupListing);
    // Switching back shows that the playlist follows the file each time and does not settle on the
    // first change.
    QVERIFY(pointConfigJsonAt(docs.path()));
    QCOMPARE(playlistRoot(), docs.path());
}

void TestPlaylistServices::playlistNameStaysInItsFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("read");

    // Seen from `Visuals/Images`, two steps up lead to the documents folder itself, where the test
    // puts `secret.txt`.
    QTest::newRow("climbs to a file beside Visuals") << "../../secret.txt" << false;
    // Still inside Visuals, but in another kind's folder, which is refused just the same.
    QTest::newRow("climbs out and back in elsewhere") << "../Videos/list.txt" << false;
    QTest::newRow("absolute: joined below the folder") << "/sub/list.txt" << true;
    QTest::newRow("into a sub-folder") << "sub/list.txt" << true;
    // Contains ".." and is still accepted, because the path ends up inside the folder. What counts
    // is where a name leads, not how it is spelled.
    QTest::newRow("down and up again") << "sub/../sub/list.txt" << true;
}

void TestPlaylistServices::playlistNameStaysInItsFolder()
{
    QFETCH(QString, name);
    QFETCH(bool, read);

    // Every file the names could reach lists the same existing media file, so
    // only the confinement decides what is read.
    const QByteArray list = "shared.png\n";
    for (const QString &file : {docs.path() + "/secret.txt", docs.path() + "/Visuals/Videos/list.txt",
                                imagesFolder() + "/sub/list.txt"})
        QVERIFY(make(file, list));
    // There is no `shared.png` in `sub`, yet `sub/list.txt` has to give one entry: the lines of a
    // playlist are looked up from the media folder, not from the folder the playlist lies in.
    QVERIFY(make(imagesFolder() + "/shared.png"));
    QVERIFY(make(docs.path() + "/Visuals/Videos/shared.png"));
    QVERIFY(make(docs.path() + "/shared.png"));

    ConfigExposer exposer;
    exposer.updateConfigFromJson({{"visualization", QJsonObject{{"currentImageFile", name}}}});
    // A refusal must be reported, and the warning quotes the name as configured, not the resolved
    // path. The rows that are read must give no warning.
    if (!read)
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable("[ImageService] Image list outside the Visuals/Images folder, not read: \"" + name +
                       "\""));
    const QJsonArray images = ImageService(&exposer).resolveCurrentPlaylist();
    // A refused name gives an empty list and does not fall back to another playlist.
    QCOMPARE(images.size(), read ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestPlaylistServices)
#include "tst_playlist_services.moc"
