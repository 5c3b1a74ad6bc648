/*
 * Calls the DMX tools through a ToolLayer and checks both the answer and the file on disk. The
 * tables pair a tool with its arguments and the show file it works on, and the tests run each row
 * in a new DmxTestDirectory. Writes are tested for the stored layout, for refused argument types
 * and for the limits on one write; reads are tested with the file missing and present. For refused
 * writes the file is filled beforehand, so that a change to it can be seen.
 */
#include "DmxTestDirectory.h"
#include "TestLimits.h"
#include "ToolLayer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

namespace {

// The complete answer to a refused call. Comparing whole objects also catches an extra member in
// the answer.
QJsonObject failure(const QString &message)
{
    return {{"success", false}, {"error", message}};
}

// Put in the file before a write that may be refused. Comparing the bytes afterwards shows whether
// the file was touched at all.
const QByteArray oldContent = R"({"kept": "as it was"})";

} // namespace

// The DMX tools hand their argument to the show files and answer with their
// result unchanged; these cases check the hand-over, not the files themselves.
class TestDmxTools : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void writesThroughTools_data();
    void writesThroughTools();
    void refusesOtherTypes_data();
    void refusesOtherTypes();
    void readsThroughTools_data();
    void readsThroughTools();
    void fixturesWriteBounds_data();
    void fixturesWriteBounds();
};

// Qt Test runs this once before the first test, so the variable is set before any of the tests
// builds a ToolLayer.
void TestDmxTools::initTestCase()
{
    // Nothing listens here: the DMX tools must not need the main application.
    qputenv("QUORVANE_HTTP_URL", "http://127.0.0.1:1");
}

// "stored" is the whole JSON value expected in the file, which shows the layout as well as the
// records.
void TestDmxTools::writesThroughTools_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QJsonValue>("stored");

    const QJsonArray two{QJsonObject{{"name", "A"}}, QJsonObject{{"name", "B"}}};
    const QJsonObject one{{"name", "A"}};

    // Fixtures appear here only with an empty list, since a real record would be stored with
    // defaults and a generated id and could not be compared with a fixed value.
    QTest::newRow("fixtures empty array")
        << "set_dmx_fixtures" << QJsonObject{{"fixtures", QJsonArray()}} << "dmx_fixtures/dmx_fixtures.json"
        << QJsonValue(QJsonObject{{"fixtures", QJsonArray()}});
    QTest::newRow("scenes array") << "set_dmx_scenes" << QJsonObject{{"scenes", two}}
                                  << "dmx_scenes/dmx_scenes.json" << QJsonValue(QJsonObject{{"scenes", two}});
    // An object that already has a "scenes" member is unwrapped, so the list is not nested a
    // second time.
    QTest::newRow("scenes object with scenes")
        << "set_dmx_scenes" << QJsonObject{{"scenes", QJsonObject{{"scenes", two}}}}
        << "dmx_scenes/dmx_scenes.json" << QJsonValue(QJsonObject{{"scenes", two}});
    // An object without a "scenes" member is taken as a single scene and stored as a list of one.
    QTest::newRow("scenes plain object")
        << "set_dmx_scenes" << QJsonObject{{"scenes", one}} << "dmx_scenes/dmx_scenes.json"
        << QJsonValue(QJsonObject{{"scenes", QJsonArray{one}}});
    // Pattern files hold a bare array with no object around it, unlike the fixtures and scenes
    // files. A single pattern is stored as an array of one.
    QTest::newRow("patterns object") << "set_dmx_patterns_fixtures" << QJsonObject{{"patterns", one}}
                                     << "dmx_movement_patterns/dmx_movement_patterns.json"
                                     << QJsonValue(QJsonArray{one});
    QTest::newRow("laser array") << "set_dmx_patterns_laser" << QJsonObject{{"patterns", two}}
                                 << "dmx_movement_patterns/dmx_laser_movement_patterns.json"
                                 << QJsonValue(two);
}

void TestDmxTools::writesThroughTools()
{
    QFETCH(QString, tool);
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, file);
    QFETCH(QJsonValue, stored);

    DmxTestDirectory dir;
    ToolLayer tools;

    const QJsonObject result = tools.call(tool, arguments);
    QCOMPARE(result.value("success"), QJsonValue(true));
    const QJsonDocument written = dir.readJson(file);
    // The document is an array for patterns and an object for the rest, so both are brought to a
    // QJsonValue to be compared with one column.
    QCOMPARE(written.isArray() ? QJsonValue(written.array()) : QJsonValue(written.object()), stored);
    // The member the tool answers with is the show file's own.
    const QString member = tool == "set_dmx_fixtures" ? "fixtures"
                           : tool == "set_dmx_scenes" ? "scenes"
                                                      : "patterns";
    // Keys come back sorted, and each of the three member names sorts before "success". The
    // comparison also rules out further members.
    QCOMPARE(result.keys(), QStringList({member, "success"}));
}

void TestDmxTools::refusesOtherTypes_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");

    QTest::newRow("fixtures absent") << "set_dmx_fixtures" << QJsonObject()
                                     << "dmx_fixtures/dmx_fixtures.json"
                                     << "fixtures must be array";
    // The fixtures tool takes arrays only, while the scene and pattern tools accept a single
    // object too.
    QTest::newRow("fixtures object") << "set_dmx_fixtures" << QJsonObject{{"fixtures", QJsonObject()}}
                                     << "dmx_fixtures/dmx_fixtures.json"
                                     << "fixtures must be array";
    QTest::newRow("scenes absent") << "set_dmx_scenes" << QJsonObject() << "dmx_scenes/dmx_scenes.json"
                                   << "scenes must be object or array";
    // Text is refused even when it spells valid JSON: "[]" is not parsed into an array.
    QTest::newRow("scenes string") << "set_dmx_scenes" << QJsonObject{{"scenes", "[]"}}
                                   << "dmx_scenes/dmx_scenes.json"
                                   << "scenes must be object or array";
    QTest::newRow("patterns number") << "set_dmx_patterns_fixtures" << QJsonObject{{"patterns", 3}}
                                     << "dmx_movement_patterns/dmx_movement_patterns.json"
                                     << "patterns must be object or array";
    // An explicit null is refused with the same message as a value of the wrong type.
    QTest::newRow("laser null") << "set_dmx_patterns_laser" << QJsonObject{{"patterns", QJsonValue::Null}}
                                << "dmx_movement_patterns/dmx_laser_movement_patterns.json"
                                << "patterns must be object or array";
}

void TestDmxTools::refusesOtherTypes()
{
    QFETCH(QString, tool);
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, file);
    QFETCH(QString, error);

    DmxTestDirectory dir;
    QVERIFY(dir.write(file, oldContent));
    ToolLayer tools;

    QCOMPARE(tools.call(tool, arguments), failure(error));
    // The refusal must come before the file is opened for writing, or the old content would be
    // lost.
    QCOMPARE(dir.read(file), oldContent);
}

void TestDmxTools::readsThroughTools_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("file");

    QTest::newRow("fixtures") << "get_dmx_fixtures"
                              << "dmx_fixtures/dmx_fixtures.json";
    QTest::newRow("scenes") << "get_dmx_scenes"
                            << "dmx_scenes/dmx_scenes.json";
    QTest::newRow("patterns") << "get_dmx_patterns_fixtures"
                              << "dmx_movement_patterns/dmx_movement_patterns.json";
    QTest::newRow("laser") << "get_dmx_patterns_laser"
                           << "dmx_movement_patterns/dmx_laser_movement_patterns.json";
}

void TestDmxTools::readsThroughTools()
{
    QFETCH(QString, tool);
    QFETCH(QString, file);

    DmxTestDirectory dir;
    ToolLayer tools;

    // Missing file: the show file's message, whatever arguments came along.
    const QJsonObject missing = tools.call(tool, {{"ignored", true}});
    QCOMPARE(missing.value("success"), QJsonValue(false));
    // Only the end of the message is checked, which must be the full path of the show file; the
    // words before it are left open.
    QVERIFY2(missing.value("error").toString().endsWith(dir.path(file)),
             qPrintable(missing.value("error").toString()));

    // The same bare array is put in place for all four tools, so this also shows that the scenes
    // tool reads an array although it writes an object.
    QVERIFY(dir.write(file, R"([{"id": "x1", "name": "Wash"}])"));
    const QJsonObject found = tools.call(tool, QJsonObject());
    QCOMPARE(found.value("success"), QJsonValue(true));
    const QJsonValue member = found.value(tool == "get_dmx_fixtures" ? "fixtures"
                                          : tool == "get_dmx_scenes" ? "scenes"
                                                                     : "patterns");
    QCOMPARE(member.toArray().size(), 1);
    // Only the name is compared, because a fixture comes back with defaults added to it.
    QCOMPARE(member.toArray().at(0).toObject().value("name"), QJsonValue("Wash"));
}

QTEST_GUILESS_MAIN(TestDmxTools)
#include "tst_dmx_tools.moc"

// Limits: 3 fixtures, 10 channels and 5 subfixtures per write. Channel counts are read as the
// normaliser reads them (default 3, clamped to 1..512), and elements that are
// not objects are not fixtures.
void TestDmxTools::fixturesWriteBounds_data()
{
    QTest::addColumn<QJsonArray>("fixtures");
    QTest::addColumn<QString>("error"); // empty: the write goes through

    // An empty object has no channelCount and so counts as 3 channels.
    const QJsonObject defaulted;
    const auto channels = [](const QJsonValue &count) { return QJsonObject{{"channelCount", count}}; };
    const QString tooManyFixtures = "Too many fixtures: at most 3 fixtures per write";
    const QString tooManyChannels = "Too many channels: at most 10 channels across the fixtures of one write";

    // Three fixtures with 4 + 3 + 3 = 10 channels: both limits are reached and neither is
    // exceeded.
    QTest::newRow("at both bounds") << QJsonArray{channels(4), channels(3), defaulted} << QString();
    // Five elements but only three objects, with 3 x 3 = 9 channels, so the write stays within
    // both limits.
    QTest::newRow("non-objects are not counted")
        << QJsonArray{defaulted, 1, "x", defaulted, defaulted} << QString();
    // The channels come to 3 + 3 + 3 + 1 = 10, which is still allowed, so the fourth fixture alone
    // causes the refusal.
    QTest::newRow("one fixture too many")
        << QJsonArray{defaulted, defaulted, defaulted, channels(1)} << tooManyFixtures;
    // 8 + 3 = 11 channels, one above the limit, with only two fixtures.
    QTest::newRow("one channel too many") << QJsonArray{channels(8), channels(3)} << tooManyChannels;
    QTest::newRow("count over 512 is clamped, still too many")
        << QJsonArray{channels(100000)} << tooManyChannels;
    // The text is read as the number 11. Were it ignored in favour of the default 3, the write
    // would go through.
    QTest::newRow("count as text") << QJsonArray{channels("11")} << tooManyChannels;
    // QVariantList(count) makes a list of count invalid variants, which become JSON nulls. They
    // still count as subfixtures, unlike non-objects in the fixture list. One channel per fixture
    // keeps the channel limit out of these rows.
    const auto pixels = [](int count) {
        return QJsonObject{{"channelCount", 1},
                           {"subfixtures", QJsonArray::fromVariantList(QVariantList(count))}};
    };
    // 3 + 2 = 5 subfixtures are allowed; the next row has 3 + 3 = 6. The sum over the whole write
    // counts, not the number in one fixture.
    QTest::newRow("subfixtures at the bound") << QJsonArray{pixels(3), pixels(2)} << QString();
    QTest::newRow("subfixtures over the bound")
        << QJsonArray{pixels(3), pixels(3)}
        << "Too many subfixtures: at most 5 subfixtures across the fixtures of one write";
}

void TestDmxTools::fixturesWriteBounds()
{
    QFETCH(QJsonArray, fixtures);
    QFETCH(QString, error);

    DmxTestDirectory dir;
    const QString file = "dmx_fixtures/dmx_fixtures.json";
    QVERIFY(dir.write(file, oldContent));
    ToolLayer tools;

    TestLimits::apply({{ResourceLimits::maxDmxFixturesPerWrite, 3},
                       {ResourceLimits::maxDmxChannelsPerWrite, 10},
                       {ResourceLimits::maxDmxSubfixturesPerWrite, 5}});
    const QJsonObject result = tools.call("set_dmx_fixtures", QJsonObject{{"fixtures", fixtures}});
    // The limits are cleared before the checks below, because a failing QCOMPARE returns at once
    // and would leave them in force for later tests.
    TestLimits::clear();

    if (error.isEmpty()) {
        QCOMPARE(result.value("success"), QJsonValue(true));
        // It is enough that the old bytes are gone; what the stored records look like is not
        // checked here.
        QVERIFY(dir.read(file) != oldContent);
    } else {
        QCOMPARE(result, failure(error));
        QCOMPARE(dir.read(file), oldContent);
    }
}
