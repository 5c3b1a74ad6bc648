/*
 * Checks how the artist and style tools read the configuration and what they write back. Each case
 * loads a configuration into the simulated main application, makes one tool call, and compares the
 * full reply; most tests also compare the traffic or the posted patches. Reading is lenient and
 * falls back to defaults, while writing is strict about its arguments, and the rows place the two
 * side by side.
 */
#include "ToolFixture.h"

#include <QJsonArray>

namespace {

// Each artist is reduced to a name, enough to tell from a reply which of the three was picked.
const char *mira = R"({"name": "Mira"})";
const char *kato = R"({"name": "Kato"})";
const char *resident = R"({"name": "Resident"})";

// An artist block with two artists and a fallback; the index is set per case.
QJsonObject artistConfig(const QJsonValue &index,
                         const QJsonValue &artists = QJsonArray{parseObject(mira), parseObject(kato)},
                         const QJsonObject &fallback = parseObject(resident))
{
    // The artists parameter is a plain JSON value, so a case can put something other than a list
    // there.
    QJsonObject artist{{"artists", artists}, {"defaultArtist", fallback}};
    // Undefined stands for "leave the member out", which lets a case tell an absent index from one
    // with a wrong type.
    if (!index.isUndefined())
        artist.insert("currentArtistIndex", index);
    return {{"artist", artist}};
}

// The success reply for one artist. The index is passed separately because it may not be the
// position of that artist: the fallback is returned together with the index that failed.
QJsonObject currentArtist(const char *artist, int index)
{
    return {{"success", true}, {"artist", parseObject(artist)}, {"index", index}};
}

} // namespace

// Each data function feeds the test of the same name; where a tool has both a happy path and
// refusals, they share one table with the expected reply as a column.
class TestArtistStyleTools : public QObject
{
    Q_OBJECT

private slots:
    void getArtists_data();
    void getArtists();
    void getCurrentArtist_data();
    void getCurrentArtist();
    void setCurrentArtist_data();
    void setCurrentArtist();
    void currentStyle_data();
    void currentStyle();
};

void TestArtistStyleTools::getArtists_data()
{
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<QJsonObject>("expected");

    // The two lists differ, [1] and [2], so the reply shows which place was read.
    QTest::newRow("root list wins") << parseObject(R"({"artists": [1], "artist": {"artists": [2]}})")
                                    << QJsonObject{{"success", true}, {"artists", QJsonArray{1}}};
    // Null at the root counts as absent and the nested list is used instead.
    QTest::newRow("root null, nested list") << parseObject(R"({"artists": null, "artist": {"artists": [2]}})")
                                            << QJsonObject{{"success", true}, {"artists", QJsonArray{2}}};
    // The value is handed on as it is: the reader does not insist on an array, so a string comes
    // back unchanged.
    QTest::newRow("root of any type") << parseObject(R"({"artists": "all of them"})")
                                      << QJsonObject{{"success", true}, {"artists", "all of them"}};
    QTest::newRow("neither") << parseObject(R"({"artist": {"artists": null}})")
                             << failure("Section not found: artists (or artist.artists)");
}

void TestArtistStyleTools::getArtists()
{
    QFETCH(QJsonObject, config);
    QFETCH(QJsonObject, expected);
    ToolFixture fixture(config);
    QCOMPARE(fixture.call("get_artists"), expected);
}

// Two steps are covered: turning the stored index into a whole number, with 0 for what does not
// fit, then taking that element or the fallback artist.
void TestArtistStyleTools::getCurrentArtist_data()
{
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<QJsonObject>("expected");

    QTest::newRow("index in range") << artistConfig(1) << currentArtist(kato, 1);
    QTest::newRow("index absent reads 0") << artistConfig(QJsonValue::Undefined) << currentArtist(mira, 0);
    // The value is neither rounded nor cut: 1.5 would give Kato at 1 if it were truncated, but the
    // expected reply is Mira at 0.
    QTest::newRow("fraction reads 0") << artistConfig(1.5) << currentArtist(mira, 0);
    QTest::newRow("string reads 0") << artistConfig("1") << currentArtist(mira, 0);
    // 4294967297 is 2^32 + 1. Cutting it to 32 bits would leave 1 and select Kato, so the expected
    // Mira at 0 shows that it is rejected and not wrapped.
    QTest::newRow("beyond 32 bits reads 0") << artistConfig(4294967297.0) << currentArtist(mira, 0);
    // An index that is a proper integer but has no artist is reported as stored, here 5 in a list
    // of two, with the fallback as the artist.
    QTest::newRow("past the end keeps index") << artistConfig(5) << currentArtist(resident, 5);
    QTest::newRow("negative keeps index") << artistConfig(-1) << currentArtist(resident, -1);
    // Position 0 exists but holds a string, so it is treated like a missing artist.
    QTest::newRow("element not an object")
        << artistConfig(0, QJsonArray{"Mira", parseObject(kato)}) << currentArtist(resident, 0);
    QTest::newRow("artists not an array") << artistConfig(0, parseObject(mira)) << currentArtist(resident, 0);
    // An empty fallback object does not count as an artist, so with no list entry either the call
    // fails.
    QTest::newRow("no artist and empty fallback")
        << artistConfig(7, QJsonArray(), QJsonObject())
        << failure("No current artist found and defaultArtist is empty");
    QTest::newRow("artist is an array")
        << parseObject(R"({"artist": []})") << failure("Section not found or invalid: artist");
    // A root "artists" list does not help here, although get_artists would return it: this tool
    // needs the "artist" block.
    QTest::newRow("artist absent") << parseObject(R"({"artists": []})")
                                   << failure("Section not found or invalid: artist");
}

void TestArtistStyleTools::getCurrentArtist()
{
    QFETCH(QJsonObject, config);
    QFETCH(QJsonObject, expected);
    ToolFixture fixture(config);
    QCOMPARE(fixture.call("get_current_artist"), expected);
    // One read serves the whole answer, on success and on failure alike.
    QCOMPARE(fixture.requestLines(), QStringList{"GET /config"});
}

void TestArtistStyleTools::setCurrentArtist_data()
{
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<QStringList>("requests");

    // The three traffic patterns show how far a call got: refused from its arguments, refused
    // after reading the list, or written and then read back for the reply.
    const QStringList none;
    const QStringList readOnly{"GET /config"};
    const QStringList written{"GET /config", "POST /config", "GET /config"};
    const QJsonObject notInteger = failure("Argument 'index' must be an integer");
    const QJsonObject outOfRange = failure("Argument 'index' is out of range for artist.artists");

    QTest::newRow("select second") << artistConfig(0) << QJsonObject{{"index", 1}} << currentArtist(kato, 1)
                                   << written;
    // JSON does not separate 1.0 from 1, so a number with no fractional part is accepted as an
    // integer.
    QTest::newRow("whole number written as 1.0")
        << artistConfig(1) << QJsonObject{{"index", 0.0}} << currentArtist(mira, 0) << written;
    // Only the list's length counts; reading back then falls back.
    QTest::newRow("element not an object")
        << artistConfig(1, QJsonArray{"Mira", parseObject(kato)}) << QJsonObject{{"index", 0}}
        << currentArtist(resident, 0) << written;
    QTest::newRow("fraction") << artistConfig(0) << QJsonObject{{"index", 1.5}} << notInteger << none;
    QTest::newRow("string") << artistConfig(0) << QJsonObject{{"index", "1"}} << notInteger << none;
    QTest::newRow("absent") << artistConfig(0) << QJsonObject() << notInteger << none;
    // Refused without a request, since a negative index is wrong whatever the list holds; the
    // upper bound depends on the list and needs a read first.
    QTest::newRow("negative") << artistConfig(0) << QJsonObject{{"index", -1}}
                              << failure("Argument 'index' must be >= 0") << none;
    // Two artists allow 0 and 1, so 2 is the first index past the end.
    QTest::newRow("equal to length") << artistConfig(0) << QJsonObject{{"index", 2}} << outOfRange
                                     << readOnly;
    // 1e15 is a whole number beyond 32 bits. It is reported as out of range and not as "must be an
    // integer", so it must not be narrowed before the range check.
    QTest::newRow("huge") << artistConfig(0) << QJsonObject{{"index", 1e15}} << outOfRange << readOnly;
    // With no artists even index 0 is out of range; the fallback artist cannot be selected by
    // index.
    QTest::newRow("empty list") << artistConfig(0, QJsonArray()) << QJsonObject{{"index", 0}} << outOfRange
                                << readOnly;
    QTest::newRow("artist not an object") << parseObject(R"({"artist": 3})") << QJsonObject{{"index", 0}}
                                          << failure("Section not found or invalid: artist") << readOnly;
}

void TestArtistStyleTools::setCurrentArtist()
{
    QFETCH(QJsonObject, config);
    QFETCH(QJsonObject, arguments);
    QFETCH(QJsonObject, expected);
    QFETCH(QStringList, requests);

    ToolFixture fixture(config);
    QCOMPARE(fixture.call("set_current_artist", arguments), expected);
    QCOMPARE(fixture.requestLines(), requests);
    // Rows without a POST need no further check, because the request list just compared already
    // shows that nothing was posted.
    if (requests.contains("POST /config")) {
        // The patch carries the index alone inside "artist". Sending the list or the fallback
        // along would fail here.
        const QJsonObject patch{{"artist", QJsonObject{{"currentArtistIndex", arguments.value("index")}}}};
        QCOMPARE(fixture.postedPatches(), QList<QJsonObject>{patch});
    }
}

// Reader and writer share one table, with an empty patch list for calls that must not write.
void TestArtistStyleTools::currentStyle_data()
{
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<QList<QJsonObject>>("patches");

    const QJsonObject neon{{"currentStyle", "NeonNights"}};
    // Takes a JSON value and not a string, because the reader returns a stored style of whatever
    // type.
    const auto style = [](const QJsonValue &value) {
        return QJsonObject{{"success", true}, {"currentStyle", value}};
    };
    const auto patch = [](const QString &value) { return QList<QJsonObject>{{{"currentStyle", value}}}; };
    const QList<QJsonObject> none;
    const QJsonObject notFound = failure("Section not found: currentStyle");

    QTest::newRow("get string") << neon << "get_current_style" << QJsonObject() << style("NeonNights")
                                << none;
    QTest::newRow("get any type") << QJsonObject{{"currentStyle", QJsonObject{{"id", 4}}}}
                                  << "get_current_style" << QJsonObject() << style(QJsonObject{{"id", 4}})
                                  << none;
    // Null is treated like an absent style, so both rows expect the same error.
    QTest::newRow("get null") << QJsonObject{{"currentStyle", QJsonValue::Null}} << "get_current_style"
                              << QJsonObject() << notFound << none;
    QTest::newRow("get absent") << QJsonObject() << "get_current_style" << QJsonObject() << notFound << none;
    QTest::newRow("set name") << neon << "set_current_style" << QJsonObject{{"style", "Sunset"}}
                              << style("Sunset") << patch("Sunset");
    // The name is stored without comparing it to the known styles, although the tool's description
    // asks for one.
    QTest::newRow("set unknown name too") << neon << "set_current_style" << QJsonObject{{"style", "No Such"}}
                                          << style("No Such") << patch("No Such");
    // An empty string is a given argument and is written; leaving the argument out is the error in
    // the next row.
    QTest::newRow("set empty name") << neon << "set_current_style" << QJsonObject{{"style", ""}} << style("")
                                    << patch("");
    QTest::newRow("set without style")
        << neon << "set_current_style" << QJsonObject() << failure("Missing 'style' argument") << none;
    QTest::newRow("set number") << neon << "set_current_style" << QJsonObject{{"style", 7}}
                                << failure("Argument 'style' must be a string") << none;
}

void TestArtistStyleTools::currentStyle()
{
    QFETCH(QJsonObject, config);
    QFETCH(QString, tool);
    QFETCH(QJsonObject, arguments);
    QFETCH(QJsonObject, expected);
    QFETCH(QList<QJsonObject>, patches);

    ToolFixture fixture(config);
    QCOMPARE(fixture.call(tool, arguments), expected);
    // Compares posted bodies alone, so the number of reads a style call makes is left open.
    QCOMPARE(fixture.postedPatches(), patches);
}

QTEST_GUILESS_MAIN(TestArtistStyleTools)
#include "tst_artist_style_tools.moc"
