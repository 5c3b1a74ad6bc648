/*
 * Checks how DMX fixtures are loaded and saved, which file a given path leads to, and what is
 * reported on failure. The tests set up a DmxTestDirectory, lay out files in it, call the loader,
 * the saver or the show file functions, and compare the answer or the bytes left on disk.
 * Table-driven tests have a _data partner that Qt Test runs first; its rows are then run one by
 * one, with new directories for each. Where relative paths matter, PathCase adds a separate
 * working directory, so that a file taken from the wrong place is noticed.
 */
#include "DmxTestDirectory.h"
#include "dmx/DmxFixtureNormalizer.h"
#include "dmx/DmxFixturesFile.h"
#include "dmx/DmxShowFiles.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>
#include <QtTest>

namespace {

// Relative to the application directory. Joined to it by dir.path(), this is where an empty path
// leads, for loading as well as for saving.
const QString fixturesFile = QStringLiteral("dmx_fixtures/dmx_fixtures.json");

// Keeps the order and length of the list: an element without a name adds an empty string, so a
// surplus fixture still makes a comparison fail.
QStringList namesOf(const QVariantList &fixtures)
{
    QStringList names;
    for (const QVariant &fixture : fixtures)
        names << fixture.toMap().value("name").toString();
    return names;
}

// Restores the working directory when a test moved it.
class CurrentDirectory
{
public:
    // The old directory is read in the initialiser list, before the body changes it.
    explicit CurrentDirectory(const QString &path) : previous(QDir::currentPath()) { QDir::setCurrent(path); }
    ~CurrentDirectory() { QDir::setCurrent(previous); }

private:
    QString previous;
};

// An application directory and a working directory of their own, the second
// made current; in paths, %A stands for the first and %W for the second.
struct PathCase
{
    // The text is taken by value because QString::replace edits in place. The path of "." is
    // expected to end in "/.", which chopped(2) cuts off, so "%A/rig.json" becomes the application
    // directory followed by "/rig.json".
    QString expand(QString text) const
    {
        return text.replace("%A", dir.path(".").chopped(2)).replace("%W", working.path());
    }

    DmxTestDirectory dir;
    QTemporaryDir working;
    // The order of the members matters. cwd needs the path of working when it is built, and as the
    // last member it is destroyed first, so the process has left the temporary directory before
    // that is removed.
    CurrentDirectory cwd{working.path()};
};

} // namespace

class TestDmxFixturesFile : public QObject
{
    Q_OBJECT

private slots:
    void defaultPathIsBesideExecutable();
    void readsBothLayouts_data();
    void readsBothLayouts();
    void loadFailures_data();
    void loadFailures();
    void loadPaths_data();
    void loadPaths();
    void savesObjectLayoutIndented();
    void savePaths_data();
    void savePaths();
    void saveFailures();
    void objectFunctionsAgreeWithVariantOnes();
    void showFileRead();
    void showFileWrite();
    void showFileWriteFailure();
};

void TestDmxFixturesFile::defaultPathIsBesideExecutable()
{
    DmxTestDirectory dir;
    QCOMPARE(defaultDmxFixturesPath(), dir.path(fixturesFile));
}

// A row holds the bytes of the file and the fixture names expected from them, in file order.
void TestDmxFixturesFile::readsBothLayouts_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("array, non-objects skipped")
        << QByteArray(R"([{"name": "A"}, 1, {"name": "B"}, "x", null])") << QStringList{"A", "B"};
    // The inner array is skipped like other non-objects, but the empty object counts as a fixture
    // and receives the default name.
    QTest::newRow("object with fixtures")
        << QByteArray(R"({"version": 2, "fixtures": [{"name": "A"}, [], {}]})")
        << QStringList{"A", "Dispositivo DMX"};
    // Well-formed JSON whose "fixtures" is absent or not an array loads as an empty list; it is
    // not an error.
    QTest::newRow("object without fixtures") << QByteArray(R"({"other": [{"name": "A"}]})") << QStringList();
    QTest::newRow("fixtures an object") << QByteArray(R"({"fixtures": {"name": "A"}})") << QStringList();
    QTest::newRow("empty array") << QByteArray("[]") << QStringList();
}

void TestDmxFixturesFile::readsBothLayouts()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, names);

    DmxTestDirectory dir;
    QVERIFY(dir.write(fixturesFile, content));

    // Both outputs start with leftovers, so the test shows that a successful load replaces the
    // list and clears the error text.
    QVariantList fixtures{QVariant("stale")};
    QString error = "stale";
    QVERIFY(loadDmxFixtures(QString(), &fixtures, &error));
    QCOMPARE(error, QString());
    QCOMPARE(namesOf(fixtures), names);
    // Loaded fixtures are already normalised, so normalising them again must change nothing. This
    // can hold only because the load has given them an id; a record without one would get a
    // different id on each pass.
    for (const QVariant &fixture : fixtures)
        QCOMPARE(fixture.toMap(), normalizeDmxFixture(fixture.toMap()));

    // Loading never writes back.
    QCOMPARE(dir.read(fixturesFile), content);
}

void TestDmxFixturesFile::loadFailures_data()
{
    QTest::addColumn<QString>("relative"); // what lies at the default path; empty: nothing
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expectedPrefix");
    QTest::addColumn<bool>("messageEndsWithPath");

    QTest::newRow("missing") << QString() << QByteArray() << "Fixtures file not found: " << true;
    // An empty file exists and can be opened, so it fails in the parser and not as a missing file.
    QTest::newRow("empty file") << fixturesFile << QByteArray() << "Error parsing fixtures JSON: " << false;
    QTest::newRow("truncated") << fixturesFile << QByteArray(R"({"fixtures": [)")
                               << "Error parsing fixtures JSON: " << false;
    // Writing inner.txt below the default path turns dmx_fixtures.json itself into a folder. It
    // exists, so the loader gets past the not-found check and fails on opening.
    QTest::newRow("path is a folder") << (fixturesFile + "/inner.txt") << QByteArray("x")
                                      << "Cannot open fixtures file for reading: " << true;
}

void TestDmxFixturesFile::loadFailures()
{
    QFETCH(QString, relative);
    QFETCH(QByteArray, content);
    QFETCH(QString, expectedPrefix);
    QFETCH(bool, messageEndsWithPath);

    DmxTestDirectory dir;
    if (!relative.isEmpty())
        QVERIFY(dir.write(relative, content));

    // The list starts filled because a failed load must empty it, not leave the earlier fixtures
    // in place.
    QVariantList fixtures{QVariantMap{{"name", "stale"}}};
    QString error;
    QVERIFY(!loadDmxFixtures(QString(), &fixtures, &error));
    QVERIFY(fixtures.isEmpty());
    // Messages about the file end with its full path, while parse messages end with the parser's
    // own text for the same bytes.
    const QString detail = messageEndsWithPath ? dir.path(fixturesFile) : jsonParseErrorText(content);
    QCOMPARE(error, expectedPrefix + detail);

    // Without an error slot the failure is still a plain false.
    QVERIFY(!loadDmxFixtures(QString(), &fixtures));
}

void TestDmxFixturesFile::loadPaths_data()
{
    QTest::addColumn<QString>("path"); // given to the loader; %A is the application dir, %W the working dir
    QTest::addColumn<QStringList>(
        "present"); // files written, each holding a fixture named after its location
    QTest::addColumn<QString>("expectedName"); // empty: the load fails with not-found for expectedMissing
    QTest::addColumn<QString>("expectedMissing");

    QTest::newRow("empty means default")
        << "" << QStringList{"%A/" + fixturesFile} << "%A/" + fixturesFile << "";
    QTest::newRow("blank means default")
        << " \t " << QStringList{"%A/" + fixturesFile} << "%A/" + fixturesFile << "";
    // The space in this URL is not escaped, while the next row writes it as %20; both must lead to
    // the same file.
    QTest::newRow("file URL") << "file://%W/show one.json" << QStringList{"%W/show one.json"}
                              << "%W/show one.json"
                              << "";
    QTest::newRow("file URL with escapes")
        << "file://%W/show%20one.json" << QStringList{"%W/show one.json"} << "%W/show one.json"
        << "";
    // Both places hold a rig.json, and the one in the working directory wins. The next row removes
    // it, which leaves the file beside the executable as the fallback.
    QTest::newRow("relative found in working dir")
        << "rig.json" << QStringList{"%W/rig.json", "%A/rig.json"} << "%W/rig.json"
        << "";
    QTest::newRow("relative found beside executable")
        << "rig.json" << QStringList{"%A/rig.json"} << "%A/rig.json"
        << "";
    // The message repeats the relative path as it was given, not one of the places that were
    // searched.
    QTest::newRow("relative found nowhere") << "rig.json" << QStringList() << ""
                                            << "rig.json";
    // An absolute path names one file only: the rig.json beside the executable must not stand in
    // for it.
    QTest::newRow("absolute not looked up elsewhere")
        << "%W/missing/rig.json" << QStringList{"%A/rig.json"} << ""
        << "%W/missing/rig.json";
}

void TestDmxFixturesFile::loadPaths()
{
    QFETCH(QString, path);
    QFETCH(QStringList, present);
    QFETCH(QString, expectedName);
    QFETCH(QString, expectedMissing);

    PathCase paths;
    QVERIFY(paths.working.isValid());
    const auto expand = [&](const QString &text) { return paths.expand(text); };

    for (const QString &file : present) {
        const QString target = expand(file);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile out(target);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The fixture is named after the full path of its own file, so the name that comes back
        // tells which of several candidates was read. The file is closed at the end of each round,
        // before the loader runs.
        out.write(QJsonDocument(QJsonArray{QJsonObject{{"name", target}}}).toJson());
    }

    QVariantList fixtures;
    QString error;
    const bool loaded = loadDmxFixtures(expand(path), &fixtures, &error);
    // An empty expectedName marks the rows in which the load must fail.
    if (expectedName.isEmpty()) {
        QVERIFY(!loaded);
        QCOMPARE(error, "Fixtures file not found: " + expand(expectedMissing));
    } else {
        QVERIFY2(loaded, qPrintable(error));
        QCOMPARE(namesOf(fixtures), QStringList{expand(expectedName)});
    }
}

void TestDmxFixturesFile::savesObjectLayoutIndented()
{
    DmxTestDirectory dir;
    QVERIFY(dir.write(fixturesFile, R"([{"name": "old"}])"));

    // The id is given so that normalising this map a second time, for the comparison below, yields
    // the same record. The number 5 stands for an element that is not a map.
    const QVariantList fixtures{QVariantMap{{"name", "A"}, {"id", "a"}, {"channelCount", 1}}, QVariant(5)};
    QString error = "stale";
    QVERIFY(saveDmxFixtures(QString(), fixtures, &error));
    QCOMPARE(error, QString());

    const QJsonDocument written = dir.readJson(fixturesFile);
    QVERIFY(written.isObject());
    // The array layout of the old file is not kept: saving writes an object with "fixtures" as its
    // single member.
    QCOMPARE(written.object().keys(), QStringList{"fixtures"});
    QCOMPARE(dir.read(fixturesFile), written.toJson(QJsonDocument::Indented));

    const QJsonArray saved = written.object().value("fixtures").toArray();
    QCOMPARE(saved.size(), 2);
    QCOMPARE(saved.at(0).toObject(),
             QJsonObject::fromVariantMap(normalizeDmxFixture(fixtures.at(0).toMap())));
    // A non-map element is saved as a fully defaulted fixture.
    QCOMPARE(saved.at(1).toObject().value("name"), QJsonValue("Dispositivo DMX"));
    // Three channels are what a record without a channelCount receives.
    QCOMPARE(saved.at(1).toObject().value("channels").toArray().size(), 3);
}

void TestDmxFixturesFile::savePaths_data()
{
    QTest::addColumn<QString>("path"); // %A application dir, %W working dir
    QTest::addColumn<QString>("expectedFile");

    QTest::newRow("empty means default, folder created") << ""
                                                         << "%A/" + fixturesFile;
    QTest::newRow("blank means default") << "   "
                                         << "%A/" + fixturesFile;
    // Saving differs from loading here: a relative path goes to the application directory without
    // a look at the working directory first.
    QTest::newRow("relative goes beside executable") << "sub/rig.json"
                                                     << "%A/sub/rig.json";
    QTest::newRow("file URL") << "file://%W/a b/rig.json"
                              << "%W/a b/rig.json";
    QTest::newRow("absolute") << "%W/rig.json"
                              << "%W/rig.json";
}

void TestDmxFixturesFile::savePaths()
{
    QFETCH(QString, path);
    QFETCH(QString, expectedFile);

    PathCase paths;
    QVERIFY(paths.working.isValid());
    const auto expand = [&](const QString &text) { return paths.expand(text); };
    // A file of the same relative name in the working directory does not
    // draw the writer there.
    QVERIFY(QDir(paths.working.path()).mkpath("sub"));
    // The empty decoy has the relative name used by the "sub/rig.json" row. If the saver resolved
    // that path against the working directory, the decoy would grow and the size check at the end
    // would fail.
    QFile decoy(paths.working.path() + "/sub/rig.json");
    QVERIFY(decoy.open(QIODevice::WriteOnly));
    decoy.close();

    QString error;
    QVERIFY2(saveDmxFixtures(expand(path), {QVariantMap{{"name", "N"}}}, &error), qPrintable(error));
    QFile written(expand(expectedFile));
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QJsonArray fixtures =
        QJsonDocument::fromJson(written.readAll()).object().value("fixtures").toArray();
    QCOMPARE(fixtures.size(), 1);
    QCOMPARE(fixtures.at(0).toObject().value("name"), QJsonValue("N"));
    QCOMPARE(decoy.size(), 0);
}

// Both cases check the message and also that the obstacle in the way keeps its content.
void TestDmxFixturesFile::saveFailures()
{
    DmxTestDirectory dir;
    QString error;

    // The parent of the file's folder is a file: the folder cannot be made.
    QVERIFY(dir.write("blocker", "keep"));
    QVERIFY(!saveDmxFixtures(dir.path("blocker/dmx/rig.json"), {}, &error));
    QCOMPARE(error, "Cannot create directory for fixtures file: " + dir.path("blocker/dmx"));
    QCOMPARE(dir.read("blocker"), QByteArray("keep"));

    // The target is a folder: nothing can replace it.
    QVERIFY(dir.write("rig.json/inside", "keep"));
    // The same error string is used again, so the comparison also shows that the message of the
    // first failure has been replaced.
    QVERIFY(!saveDmxFixtures(dir.path("rig.json"), {}, &error));
    QCOMPARE(error, "Cannot write fixtures file: " + dir.path("rig.json"));
    QCOMPARE(dir.read("rig.json/inside"), QByteArray("keep"));
}

// The show files work on JSON objects directly; the public variant functions must
// produce the same files and the same records.
void TestDmxFixturesFile::objectFunctionsAgreeWithVariantOnes()
{
    DmxTestDirectory dir;
    // Both records carry a usable id, "a" and 7. Without one, the two saves would generate
    // different ids and the files could not be equal byte for byte. The other values mix text
    // numbers, padded text and wrong types to give the normaliser work.
    const QJsonArray given = QJsonDocument::fromJson(R"([
        {"id": "a", "name": "Spot", "channelCount": "2", "channels": [{"role": " Pan "}, 4],
         "movement": {"speed": 2.5}, "subfixtures": [{"id": " p ", "roles": ["r", " "]}],
         "pixelLayout": {"dimensions": [2, 2], "mapping": [{"pixelIndex": 1, "coord": [1, 1]}]}},
        {"id": 7, "universe": "3", "screenZone": 12, "extra": {"k": [true]}}
    ])")
                                 .array();

    QVariantList variants;
    for (const QJsonValue &value : given)
        variants.append(value.toVariant());
    // These relative names are saved in the application directory, where dir.read() finds them.
    QVERIFY(saveDmxFixtures("variant.json", variants));
    QVERIFY(saveDmxFixtureObjects("object.json", given));
    QCOMPARE(dir.read("object.json"), dir.read("variant.json"));

    QVariantList loadedVariants;
    QJsonArray loadedObjects;
    // The full path is given because a relative one would be looked up in the working directory
    // first. Both loaders read the same file, so a difference can come only from the loading.
    QVERIFY(loadDmxFixtures(dir.path("variant.json"), &loadedVariants));
    QVERIFY(loadDmxFixtureObjects(dir.path("variant.json"), &loadedObjects));
    QCOMPARE(loadedVariants.size(), 2);
    QCOMPARE(QJsonArray::fromVariantList(loadedVariants), loadedObjects);
}

void TestDmxFixturesFile::showFileRead()
{
    DmxTestDirectory dir;

    QCOMPARE(
        readDmxShowFile(DmxShowFile::Fixtures),
        QJsonObject({{"success", false}, {"error", "Fixtures file not found: " + dir.path(fixturesFile)}}));

    // A "fixtures" member of the wrong type still counts as success and gives an empty list.
    QVERIFY(dir.write(fixturesFile, R"({"fixtures": {"name": "not a list"}})"));
    QCOMPARE(readDmxShowFile(DmxShowFile::Fixtures),
             QJsonObject({{"success", true}, {"fixtures", QJsonArray()}}));

    QVERIFY(dir.write(fixturesFile, ""));
    QCOMPARE(readDmxShowFile(DmxShowFile::Fixtures),
             QJsonObject(
                 {{"success", false}, {"error", "Error parsing fixtures JSON: " + jsonParseErrorText("")}}));

    // A record without an id gets a new one on every load until it is saved.
    QVERIFY(dir.write(fixturesFile, R"([{"name": "A"}])"));
    const QJsonObject first = readDmxShowFile(DmxShowFile::Fixtures);
    const QJsonObject second = readDmxShowFile(DmxShowFile::Fixtures);
    QCOMPARE(first.value("success"), QJsonValue(true));
    QCOMPARE(first.value("fixtures").toArray().size(), 1);
    const QJsonValue firstId = first.value("fixtures").toArray().at(0).toObject().value("id");
    QCOMPARE(firstId.toString().size(), 36);
    // The file was not touched between the two reads, so the differing ids show that reading does
    // not store the id it generates.
    QVERIFY(firstId != second.value("fixtures").toArray().at(0).toObject().value("id"));
}

void TestDmxFixturesFile::showFileWrite()
{
    DmxTestDirectory dir;

    // The folder does not exist yet; an empty list empties the file.
    QCOMPARE(writeDmxShowFile(DmxShowFile::Fixtures, QJsonArray()),
             QJsonObject({{"success", true}, {"fixtures", QJsonArray()}}));
    QCOMPARE(dir.readJson(fixturesFile).object(), QJsonObject({{"fixtures", QJsonArray()}}));

    // Non-objects are dropped; the answer holds what the file now holds,
    // generated id included.
    const QJsonObject result = writeDmxShowFile(DmxShowFile::Fixtures, QJsonArray{1, QJsonObject()});
    // QJsonObject sorts its keys, so this list is in alphabetical order. It also proves that a
    // success carries no "error" member.
    QCOMPARE(result.keys(), QStringList({"fixtures", "success"}));
    QCOMPARE(result.value("success"), QJsonValue(true));
    const QJsonArray onDisk = dir.readJson(fixturesFile).object().value("fixtures").toArray();
    QCOMPARE(onDisk.size(), 1);
    // Ids are generated at random, so the answer can match the file only if both come from the
    // same normalised records.
    QCOMPARE(result.value("fixtures").toArray(), onDisk);
    QCOMPARE(onDisk.at(0).toObject().value("name"), QJsonValue("Dispositivo DMX"));
    QCOMPARE(onDisk.at(0).toObject().value("id").toString().size(), 36);
    // With the id now stored, a later read returns the same record instead of a new id.
    QCOMPARE(readDmxShowFile(DmxShowFile::Fixtures).value("fixtures").toArray(), onDisk);
}

void TestDmxFixturesFile::showFileWriteFailure()
{
    DmxTestDirectory dir;

    // A plain file takes the name of the folder, so the folder cannot be created. The write must
    // report this and leave the file as it is.
    QVERIFY(dir.write("dmx_fixtures", "a file where the folder should be"));
    QCOMPARE(
        writeDmxShowFile(DmxShowFile::Fixtures, QJsonArray{QJsonObject()}),
        QJsonObject({{"success", false},
                     {"error", "Cannot create directory for fixtures file: " + dir.path("dmx_fixtures")}}));
    QCOMPARE(dir.read("dmx_fixtures"), QByteArray("a file where the folder should be"));
}

QTEST_GUILESS_MAIN(TestDmxFixturesFile)
#include "tst_dmx_fixtures_file.moc"
