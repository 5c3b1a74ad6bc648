/*
 * Calls tools by name through a ToolFixture and checks that the file-backed ones return what the
 * library function behind them returns, and that a DMX write changes just the file it is meant
 * for. Before each data row, init() points the application directory at a fresh temporary one,
 * builds the fixture and seeds both trees with recognisable names; cleanup() then replaces that
 * override. The data functions pair a tool with a direct read, a reading tool or an expected
 * error, and the test functions compare the two sides. The reading and writing tests also require
 * that the simulated application received no HTTP request.
 */
#include "ToolFixture.h"

#include "TestFiles.h"
#include "config/ApplicationDirectory.h"
#include "dmx/DmxShowFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <functional>

namespace {

using TestFiles::make;

QByteArray readFile(const QString &path)
{
    return TestFiles::read(path, "<missing>");
}

// One-line JSON serves two uses here: searching a result for a marker as a substring, and showing
// the whole result as the message of a failed check.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// What a tool's row calls, reached here without the registry.
using DirectRead = std::function<QJsonObject(const MediaLibrary &media)>;

// The kind is captured by value because the returned function is stored in a data row and runs
// long after this call has returned.
DirectRead playlist(PlaylistKind kind)
{
    return [kind](const MediaLibrary &media) { return media.currentPlaylist(kind); };
}

DirectRead listed(VisualsListing listing)
{
    return [listing](const MediaLibrary &media) { return media.listing(listing); };
}

// The library argument is ignored, as the DMX files are read without it; it is kept so that these
// rows share the DirectRead signature with the others.
DirectRead showFile(DmxShowFile file)
{
    return [file](const MediaLibrary &) { return readDmxShowFile(file); };
}

} // namespace

// QTest::addColumn and QFETCH need the type known to the meta-type system. The macro has to stand
// at global scope, so it comes after the anonymous namespace is closed.
Q_DECLARE_METATYPE(DirectRead)

class TestFileTools : public QObject
{
    Q_OBJECT

private slots:
    void init();
    // Qt Test runs this after each data row, so the path set by init() does not stay in force once
    // its temporary directory has been removed.
    void cleanup() { setApplicationDirectoryOverride(QString()); }

    void readingAdaptersPassResultOnWithoutHttp_data();
    void readingAdaptersPassResultOnWithoutHttp();
    void writingAdaptersReachTheirOwnFile_data();
    void writingAdaptersReachTheirOwnFile();
    void wrongArgumentTypeLeavesFileAlone_data();
    void wrongArgumentTypeLeavesFileAlone();
    void emptyFixtureListEmptiesTheFile();

private:
    // Both are rebuilt by init() for each data row. Members are destroyed in reverse order, so at
    // the end the last fixture goes before the directory.
    QScopedPointer<QTemporaryDir> appDir;
    QScopedPointer<ToolFixture> fixture;
};

// Runs before each data row, so what one row writes is not seen by the next. When a check in here
// fails, Qt Test does not run the test function for that row.
void TestFileTools::init()
{
    appDir.reset(new QTemporaryDir);
    QVERIFY(appDir->isValid());
    // Set before the fixture is built, so code running during its construction already sees the
    // temporary directory.
    setApplicationDirectoryOverride(appDir->path());
    fixture.reset(new ToolFixture);

    // Each listing and file holds a name of its own, so a tool wired to the
    // wrong operation shows.
    const QString visuals = fixture->documents.path() + "/Visuals/";
    // Only the file names matter for the listings: the rows look for the name without its
    // extension, such as imageList for imageList.txt.
    QVERIFY(make(visuals + "Images/imageList.txt", ""));
    QVERIFY(make(visuals + "Videos/videoList.txt", ""));
    QVERIFY(make(visuals + "Avatars/avatarList.txt", ""));
    QVERIFY(make(visuals + "Styles/StyleOne.json", "{}"));
    QVERIFY(make(visuals + "Logos/LogoOne.png", "png"));
    // For the DMX files the marker is in the content instead of the file name. The scenes file
    // wraps its array in an object, while the two pattern files are bare arrays.
    QVERIFY(make(appDir->path() + "/dmx_scenes/dmx_scenes.json", R"({"scenes": [{"name": "sceneFile"}]})"));
    QVERIFY(make(appDir->path() + "/dmx_movement_patterns/dmx_movement_patterns.json",
                 R"([{"name": "fixturePatternFile"}])"));
    QVERIFY(make(appDir->path() + "/dmx_movement_patterns/dmx_laser_movement_patterns.json",
                 R"([{"name": "laserPatternFile"}])"));
}

void TestFileTools::readingAdaptersPassResultOnWithoutHttp_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<DirectRead>("read");
    // Text that must occur in the result. Rows for which init() seeds no name leave it empty and
    // rest on the comparison with the direct read alone.
    QTest::addColumn<QString>("marker");

    QTest::newRow("styles") << "get_available_styles" << listed(VisualsListing::Styles) << "StyleOne";
    QTest::newRow("image list") << "get_image_playlists" << listed(VisualsListing::ImagePlaylists)
                                << "imageList";
    QTest::newRow("video list") << "get_video_playlists" << listed(VisualsListing::VideoPlaylists)
                                << "videoList";
    QTest::newRow("avatar list") << "get_avatar_playlists" << listed(VisualsListing::AvatarPlaylists)
                                 << "avatarList";
    QTest::newRow("logos") << "get_logo_images" << listed(VisualsListing::Logos) << "LogoOne";
    QTest::newRow("images") << "get_playlist_images" << playlist(PlaylistKind::Image) << "";
    QTest::newRow("videos") << "get_playlist_videos" << playlist(PlaylistKind::Video) << "";
    QTest::newRow("avatars") << "get_playlist_avatars" << playlist(PlaylistKind::Avatar) << "";
    QTest::newRow("fixtures") << "get_dmx_fixtures" << showFile(DmxShowFile::Fixtures) << "";
    QTest::newRow("scenes") << "get_dmx_scenes" << showFile(DmxShowFile::Scenes) << "sceneFile";
    QTest::newRow("fixture patterns")
        << "get_dmx_patterns_fixtures" << showFile(DmxShowFile::MovementPatterns) << "fixturePatternFile";
    QTest::newRow("laser patterns") << "get_dmx_patterns_laser" << showFile(DmxShowFile::LaserPatterns)
                                    << "laserPatternFile";
}

void TestFileTools::readingAdaptersPassResultOnWithoutHttp()
{
    QFETCH(QString, tool);
    QFETCH(DirectRead, read);
    QFETCH(QString, marker);

    // The argument is one that no row's tool uses; the result must still equal the direct read, so
    // extra arguments are ignored.
    const QJsonObject result = fixture->call(tool, {{"anything", QJsonArray{1, 2}}});
    QCOMPARE(result, read(fixture->configServer.mediaLibrary()));
    // Either value passes. What counts is that the flag is present as a real boolean.
    QVERIFY(result.value("success").isBool());
    if (!marker.isEmpty())
        QVERIFY2(compact(result).contains(marker.toUtf8()), compact(result).constData());
    QVERIFY(fixture->sim.requests().isEmpty());
}

void TestFileTools::writingAdaptersReachTheirOwnFile_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("readTool");

    // Both shapes contain the text "written", as a value in the array and as a key in the object,
    // so one substring check fits either.
    const QJsonArray array{QJsonObject{{"name", "written"}}};
    const QJsonObject object{{"written", QJsonObject{{"steps", 4}}}};
    QTest::newRow("scenes array") << "set_dmx_scenes" << QJsonObject{{"scenes", array}} << "get_dmx_scenes";
    QTest::newRow("scenes object") << "set_dmx_scenes" << QJsonObject{{"scenes", object}} << "get_dmx_scenes";
    QTest::newRow("fixture patterns array")
        << "set_dmx_patterns_fixtures" << QJsonObject{{"patterns", array}} << "get_dmx_patterns_fixtures";
    QTest::newRow("fixture patterns object")
        << "set_dmx_patterns_fixtures" << QJsonObject{{"patterns", object}} << "get_dmx_patterns_fixtures";
    QTest::newRow("laser patterns array")
        << "set_dmx_patterns_laser" << QJsonObject{{"patterns", array}} << "get_dmx_patterns_laser";
    QTest::newRow("laser patterns object")
        << "set_dmx_patterns_laser" << QJsonObject{{"patterns", object}} << "get_dmx_patterns_laser";
}

void TestFileTools::writingAdaptersReachTheirOwnFile()
{
    QFETCH(QString, tool);
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, readTool);

    const QStringList readTools{"get_dmx_scenes", "get_dmx_patterns_fixtures", "get_dmx_patterns_laser"};
    QMap<QString, QJsonObject> before;
    // All three reads are recorded before the write, so a write that lands in the wrong file shows
    // up as a change in one of the other two.
    for (const QString &read : readTools)
        before[read] = fixture->call(read);

    const QJsonObject result = fixture->call(tool, arguments);
    QVERIFY2(result.value("success").toBool(), compact(result).constData());

    for (const QString &read : readTools) {
        const QJsonObject now = fixture->call(read);
        // After set_dmx_scenes, for example, get_dmx_scenes must contain "written" and both
        // pattern reads must equal their snapshots. None of the seeded names contains that text,
        // so a match can only come from the write.
        if (read == readTool)
            QVERIFY2(compact(now).contains("written"), compact(now).constData());
        else
            QCOMPARE(now, before[read]);
    }
    QVERIFY(fixture->sim.requests().isEmpty());
}

void TestFileTools::wrongArgumentTypeLeavesFileAlone_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");

    const QString scenes = "dmx_scenes/dmx_scenes.json";
    const QString laser = "dmx_movement_patterns/dmx_laser_movement_patterns.json";
    const QString fixtures = "dmx_fixtures/dmx_fixtures.json";
    QTest::newRow("scenes absent") << "set_dmx_scenes" << QJsonObject() << scenes
                                   << "scenes must be object or array";
    // The string holds a valid JSON array, yet it is refused: the argument's own type decides and
    // its text is not parsed.
    QTest::newRow("scenes a string") << "set_dmx_scenes" << QJsonObject{{"scenes", "[]"}} << scenes
                                     << "scenes must be object or array";
    QTest::newRow("laser null") << "set_dmx_patterns_laser" << QJsonObject{{"patterns", QJsonValue::Null}}
                                << laser << "patterns must be object or array";
    QTest::newRow("fixture patterns number") << "set_dmx_patterns_fixtures" << QJsonObject{{"patterns", 3}}
                                             << "dmx_movement_patterns/dmx_movement_patterns.json"
                                             << "patterns must be object or array";
    QTest::newRow("fixtures absent") << "set_dmx_fixtures" << QJsonObject() << fixtures
                                     << "fixtures must be array";
    QTest::newRow("fixtures an object")
        << "set_dmx_fixtures" << QJsonObject{{"fixtures", QJsonObject{{"a", 1}}}} << fixtures
        << "fixtures must be array";
}

void TestFileTools::wrongArgumentTypeLeavesFileAlone()
{
    QFETCH(QString, tool);
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, file);
    QFETCH(QString, error);

    const QString path = appDir->path() + "/" + file;
    // init() seeds the scenes and pattern files but no fixtures file. Creating one here gives the
    // fixtures rows existing content that the refused call must leave untouched.
    if (!QFile::exists(path))
        QVERIFY(make(path, R"([{"name": "keep me"}])"));
    const QByteArray before = readFile(path);

    QCOMPARE(fixture->call(tool, arguments), failure(error));
    QCOMPARE(readFile(path), before);
}

void TestFileTools::emptyFixtureListEmptiesTheFile()
{
    // One fixture is stored first, so the empty list seen at the end is the effect of the second
    // write and not the starting state.
    const QJsonArray one{QJsonObject{{"name", "Par 1"}, {"startChannel", 1}, {"channelCount", 3}}};
    QVERIFY(fixture->call("set_dmx_fixtures", {{"fixtures", one}}).value("success").toBool());
    QCOMPARE(fixture->call("get_dmx_fixtures").value("fixtures").toArray().size(), 1);

    QVERIFY(fixture->call("set_dmx_fixtures", {{"fixtures", QJsonArray()}}).value("success").toBool());
    QCOMPARE(fixture->call("get_dmx_fixtures"), readDmxShowFile(DmxShowFile::Fixtures));
    // The member must be present as an empty array. If it were absent, value() would give an
    // undefined QJsonValue, which does not equal an empty array.
    QCOMPARE(fixture->call("get_dmx_fixtures").value("fixtures"), QJsonValue(QJsonArray()));
}

QTEST_GUILESS_MAIN(TestFileTools)
#include "tst_file_tools.moc"
