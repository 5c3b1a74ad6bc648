/*
 * Runs fixture records through the normaliser and checks the completed result. Rows are written as
 * JSON text, parsed by object(), and passed to both entry points from normalizers(), one taking a
 * variant map and one a JSON object. Besides the members a row names, the field test checks rules
 * that hold for every row: an id is present, the channel list has channelCount entries, the
 * movement settings are complete, and a second pass changes nothing. Generated ids differ from run
 * to run, so they are checked by shape instead of value.
 */
#include "dmx/DmxFixtureNormalizer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <functional>

namespace {

using Normalizer = std::function<QJsonObject(const QJsonObject &)>;

// Both ways into the normaliser must behave the same on every row.
const QList<QPair<const char *, Normalizer>> &normalizers()
{
    // The label goes into failure messages, to tell which entry point broke.
    static const QList<QPair<const char *, Normalizer>> list = {
        {"variant map",
         [](const QJsonObject &o) {
             // The record goes to variants and back, so the comparison also covers values that
             // lived as QVariant in between.
             return QJsonObject::fromVariantMap(normalizeDmxFixture(o.toVariantMap()));
         }},
        {"json object", [](const QJsonObject &o) { return normalizeDmxFixtureJson(o); }},
    };
    return list;
}

QJsonObject object(const char *json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    // Stops the whole run: a typing error in a row would otherwise become an empty object and
    // might pass as a test of the defaults.
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture JSON in test row: %s (%s)", json, qPrintable(error.errorString()));
    return document.object();
}

// For failure messages. A QJsonDocument cannot hold a bare scalar, so the value is put in an array
// first and 5 prints as [5].
QByteArray compact(const QJsonValue &value)
{
    // Inside an array an undefined value would turn into null, hiding the difference between a
    // missing member and a null one.
    if (value.isUndefined())
        return "<absent>";
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
}

// These 16 members are the full default set; normalizesFields relies on that number for its size
// check.
const char *const movementDefaults = R"({"enabled": false, "patternId": "", "speed": 1.0, "panMin": 0,
    "panMax": 255, "tiltMin": 0, "tiltMax": 255, "smoothingMs": 0, "phaseOffset": 0.0, "panAmount": 1.0,
    "tiltAmount": 1.0, "zMin": 0, "zMax": 255, "zAmount": 1.0, "panTiltSpeed": 255,
    "panTiltSpeedInverted": true})";

// The channel expected when none was usable; index counts from 0, unlike startChannel, which
// counts from 1.
QJsonObject generatedChannel(int index)
{
    return {{"index", index}, {"role", "Generic"}, {"label", ""},
            {"minValue", 0},  {"maxValue", 255},   {"stepSize", 1}};
}

// Accepts 36 characters of lower-case hex and hyphens, without braces. The UUID version digit is
// not looked at.
bool isGeneratedId(const QJsonValue &id)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return id.isString() && uuid.match(id.toString()).hasMatch();
}

} // namespace

class TestDmxFixtureNormalizer : public QObject
{
    Q_OBJECT

private slots:
    void normalizesFields_data();
    void normalizesFields();
    void identifiers_data();
    void identifiers();
    void generatesChannelsForFullRange();
};

// Each row: the record given, the members expected afterwards (compared one by
// one, so a row names only what it is about), and members that must be absent.
void TestDmxFixtureNormalizer::normalizesFields_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<QStringList>("absent");

    // The complete defaults except id, which is random and checked separately.
    QJsonObject emptyExpected = object(R"({"name": "Dispositivo DMX", "manufacturer": "", "model": "",
        "deviceType": "Generic", "universe": 0, "startChannel": 1, "channelCount": 3, "capabilities": {},
        "screenZone": -1})");
    emptyExpected.insert("channels",
                         QJsonArray{generatedChannel(0), generatedChannel(1), generatedChannel(2)});
    emptyExpected.insert("movement", object(movementDefaults));
    // The optional members subfixtures and pixelLayout must not be invented for a record that
    // lacks them.
    QTest::newRow("empty object") << QJsonObject() << emptyExpected
                                  << QStringList{"subfixtures", "pixelLayout"};

    // Defaults fill in missing members only: null, a number and empty text all count as present
    // and are not converted.
    QTest::newRow("present texts kept as given")
        << object(R"({"name": null, "manufacturer": 7, "model": "", "deviceType": "Laser"})")
        << object(R"({"name": null, "manufacturer": 7, "model": "", "deviceType": "Laser"})")
        << QStringList();

    // startChannel is held within 1 to 512; the next row tests the upper end.
    QTest::newRow("startChannel 0 raised")
        << object(R"({"startChannel": 0})") << object(R"({"startChannel": 1})") << QStringList();
    QTest::newRow("startChannel 600 lowered")
        << object(R"({"startChannel": 600})") << object(R"({"startChannel": 512})") << QStringList();
    QTest::newRow("startChannel numeric text")
        << object(R"({"startChannel": " 7"})") << object(R"({"startChannel": 7})") << QStringList();
    // Text that is no number reads as 0, which the lower limit then raises to 1.
    QTest::newRow("startChannel text no number")
        << object(R"({"startChannel": "abc"})") << object(R"({"startChannel": 1})") << QStringList();
    // Fractions round to the nearest whole number; cutting off would give 2.
    QTest::newRow("startChannel double rounds")
        << object(R"({"startChannel": 2.7})") << object(R"({"startChannel": 3})") << QStringList();
    // universe proves the reading here: its default is 0, so the 1 can only come from true, while
    // startChannel would be 1 either way.
    QTest::newRow("startChannel true reads 1")
        << object(R"({"startChannel": true, "universe": true})")
        << object(R"({"startChannel": 1, "universe": 1})") << QStringList();

    // The default of 3 is for a missing count. Unreadable text gives 0, raised to the minimum of
    // 1, and the channel list follows with one entry.
    QTest::newRow("channelCount text no number is 1, not 3")
        << object(R"({"channelCount": "abc"})")
        << QJsonObject{{"channelCount", 1}, {"channels", QJsonArray{generatedChannel(0)}}} << QStringList();
    QTest::newRow("channelCount null reads 0")
        << object(R"({"channelCount": null})") << object(R"({"channelCount": 1})") << QStringList();

    QTest::newRow("screenZone 8 kept")
        << object(R"({"screenZone": 8})") << object(R"({"screenZone": 8})") << QStringList();
    // Values outside -1 to 8 become -1 and are not moved to the nearest limit, so 9 does not turn
    // into 8.
    QTest::newRow("screenZone 9 out")
        << object(R"({"screenZone": 9})") << object(R"({"screenZone": -1})") << QStringList();
    QTest::newRow("screenZone -2 out")
        << object(R"({"screenZone": -2})") << object(R"({"screenZone": -1})") << QStringList();
    // Conversion comes before the range check: "abc" reads as 0, which is in range and therefore
    // stays instead of becoming -1.
    QTest::newRow("screenZone text no number reads 0")
        << object(R"({"screenZone": "abc"})") << object(R"({"screenZone": 0})") << QStringList();

    // The lower limit is 0. The next row shows that 512, the limit for channels, does not apply to
    // universe.
    QTest::newRow("universe -5 raised")
        << object(R"({"universe": -5})") << object(R"({"universe": 0})") << QStringList();
    QTest::newRow("universe 600 kept")
        << object(R"({"universe": 600})") << object(R"({"universe": 600})") << QStringList();

    QTest::newRow("capabilities object kept, other dropped")
        << object(R"({"capabilities": {"rgb": {"r": 1}}})")
        << object(R"({"capabilities": {"rgb": {"r": 1}}})") << QStringList();
    QTest::newRow("capabilities non-object")
        << object(R"({"capabilities": [1, 2]})") << object(R"({"capabilities": {}})") << QStringList();

    // Two entries against a count of 3 discard the whole list: even the usable "Red" role and the
    // extra member are lost.
    QTest::newRow("channels of wrong length regenerated")
        << object(R"({"channelCount": 3, "channels": [{"role": "Red", "extra": 1}, {"role": "Green"}]})")
        << QJsonObject{{"channels",
                        QJsonArray{generatedChannel(0), generatedChannel(1), generatedChannel(2)}}}
        << QStringList();
    QTest::newRow("channels not an array regenerated")
        << object(R"({"channelCount": 1, "channels": {"0": {"role": "Red"}}})")
        << QJsonObject{{"channels", QJsonArray{generatedChannel(0)}}} << QStringList();
    // With the right length each entry is completed on its own. Present index, label and role stay
    // as given, even " Dimmer " with its spaces, but a blank role becomes Generic. Numbers are
    // converted, 2.7 to 3 and "300" to 300, with no cap at 255. The bare 7 is replaced by a
    // default channel that takes its position, 2, as index.
    QTest::newRow("channels of right length completed") << object(R"({"channelCount": 3, "channels": [
               {"role": " Dimmer ", "index": "a", "label": 5, "minValue": 2.7, "extra": [1]},
               {"role": "   ", "maxValue": "300"},
               7]})") << object(R"({"channels": [
               {"index": "a", "role": " Dimmer ", "label": 5, "minValue": 3, "maxValue": 255, "stepSize": 1,
                "extra": [1]},
               {"index": 1, "role": "Generic", "label": "", "minValue": 0, "maxValue": 300, "stepSize": 1},
               {"index": 2, "role": "Generic", "label": "", "minValue": 0, "maxValue": 255, "stepSize": 1}]})")
                                                        << QStringList();

    // Movement is filled in by key without checking types, so the text "fast" survives as speed
    // and unknown keys stay.
    QJsonObject speedKept = object(movementDefaults);
    speedKept.insert("speed", "fast");
    speedKept.insert("custom", QJsonArray{1});
    QTest::newRow("movement present values kept")
        << object(R"({"movement": {"speed": "fast", "custom": [1]}})") << QJsonObject{{"movement", speedKept}}
        << QStringList();
    QTest::newRow("movement not an object")
        << object(R"({"movement": "abc"})") << QJsonObject{{"movement", object(movementDefaults)}}
        << QStringList();

    // The bare 3 is treated like an empty object. Ids and pixelIndex come from the position, but
    // startChannel is 1 for both and does not advance by channelCount.
    QTest::newRow("subfixtures defaults") << object(R"({"subfixtures": [{}, 3]})")
                                          << object(R"({"subfixtures": [
               {"id": "pixel-0", "label": "pixel-0", "pixelIndex": 0, "startChannel": 1, "channelCount": 3,
                "roles": []},
               {"id": "pixel-1", "label": "pixel-1", "pixelIndex": 1, "startChannel": 1, "channelCount": 3,
                "roles": []}]})") << QStringList();
    // A missing label copies the trimmed id, so " head " gives "head" twice, while a present label
    // such as 9 is kept. Numbers are limited too: -4 to 0, startChannel 0 to 1, "700" to 512.
    QTest::newRow("subfixture id trimmed, label follows, clamps, extra kept")
        << object(R"({"subfixtures": [{"label": 9},
               {"id": " head ", "pixelIndex": -4, "startChannel": 0, "channelCount": "700", "x": true}]})")
        << object(R"({"subfixtures": [
               {"id": "pixel-0", "label": 9, "pixelIndex": 0, "startChannel": 1, "channelCount": 3,
                "roles": []},
               {"id": "head", "label": "head", "pixelIndex": 0, "startChannel": 1, "channelCount": 512,
                "roles": [], "x": true}]})")
        << QStringList();
    // Elements become trimmed text, so 5 and true turn into "5" and "true"; blanks and the object,
    // which has no text, are dropped.
    QTest::newRow("subfixture roles trimmed, empty dropped")
        << object(R"({"subfixtures": [{"id": "a", "roles": [" red ", "", "  ", 5, {}, true]}]})")
        << object(R"({"subfixtures": [{"id": "a", "label": "a", "pixelIndex": 0, "startChannel": 1,
               "channelCount": 3, "roles": ["red", "5", "true"]}]})")
        << QStringList();
    QTest::newRow("subfixture roles as text is no list")
        << object(R"({"subfixtures": [{"id": "a", "roles": "red"}]})")
        << object(R"({"subfixtures": [{"id": "a", "label": "a", "pixelIndex": 0, "startChannel": 1,
               "channelCount": 3, "roles": []}]})")
        << QStringList();
    QTest::newRow("subfixtures empty array stays")
        << object(R"({"subfixtures": []})") << object(R"({"subfixtures": []})") << QStringList();
    // A value that is not an array is passed through as it is, in contrast to channels and
    // movement, which are replaced.
    QTest::newRow("subfixtures text stays")
        << object(R"({"subfixtures": "ab"})") << object(R"({"subfixtures": "ab"})") << QStringList();

    // An empty layout gets no dimensions or mapping; those are added once the object has at least
    // one member.
    QTest::newRow("pixelLayout empty stays")
        << object(R"({"pixelLayout": {}})") << object(R"({"pixelLayout": {}})") << QStringList();
    QTest::newRow("pixelLayout non-object stays")
        << object(R"({"pixelLayout": [1, 2]})") << object(R"({"pixelLayout": [1, 2]})") << QStringList();
    // The first dimension may be 0, the other two are at least 1, so -4 becomes 0 and the missing
    // ones become 1.
    QTest::newRow("pixelLayout dimensions [-4]")
        << object(R"({"pixelLayout": {"dimensions": [-4]}})")
        << object(R"({"pixelLayout": {"dimensions": [0, 1, 1], "mapping": []}})") << QStringList();
    // 2.7 rounds to 3, 0 and "-3" rise to 1, and the fourth number is cut because three are kept.
    QTest::newRow("pixelLayout dimensions floors, readings, extra dropped")
        << object(R"({"pixelLayout": {"dimensions": [2.7, 0, "-3", 9], "tag": "x"}})")
        << object(R"({"pixelLayout": {"dimensions": [3, 1, 1], "mapping": [], "tag": "x"}})")
        << QStringList();
    // Entries without a pixelIndex, with a negative one, or that are no object are dropped.
    // Coordinates are brought to three: [1] is padded to [1, 0, 0], and [1, "2", 3, 4] becomes [1,
    // 2, 3].
    QTest::newRow("pixelLayout mapping")
        << object(R"({"pixelLayout": {"mapping": [{"coord": [5, 5, 5]}, {"pixelIndex": -3},
               {"pixelIndex": 2, "coord": [1]}, {"pixelIndex": "4", "coord": [1, "2", 3, 4], "tag": "x"}, 8]}})")
        << object(R"({"pixelLayout": {"dimensions": [0, 1, 1], "mapping": [
               {"pixelIndex": 2, "coord": [1, 0, 0]},
               {"pixelIndex": 4, "coord": [1, 2, 3], "tag": "x"}]}})")
        << QStringList();
    // Blank text is neither trimmed nor removed; trimming applies when something would be left, as
    // in the next row.
    QTest::newRow("pixelLayout defaultOrder blank left as it was")
        << object(R"({"pixelLayout": {"defaultOrder": "   "}})")
        << object(R"({"pixelLayout": {"dimensions": [0, 1, 1], "mapping": [], "defaultOrder": "   "}})")
        << QStringList();
    QTest::newRow("pixelLayout defaultOrder trimmed")
        << object(R"({"pixelLayout": {"defaultOrder": " rows "}})")
        << object(R"({"pixelLayout": {"dimensions": [0, 1, 1], "mapping": [], "defaultOrder": "rows"}})")
        << QStringList();

    // Keys are case-sensitive: "Name" counts as unknown and stays, and the missing "name" still
    // gets its default.
    QTest::newRow("unknown top-level keys kept")
        << object(R"({"custom": {"a": [1, null]}, "Name": "case matters"})")
        << object(R"({"custom": {"a": [1, null]}, "Name": "case matters", "name": "Dispositivo DMX"})")
        << QStringList();
}

void TestDmxFixtureNormalizer::normalizesFields()
{
    QFETCH(QJsonObject, input);
    QFETCH(QJsonObject, expected);
    QFETCH(QStringList, absent);

    for (const auto &[label, normalize] : normalizers()) {
        const QJsonObject result = normalize(input);
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            const QByteArray message = QByteArray(label) + ": " + it.key().toUtf8() + " is " +
                                       compact(result.value(it.key())) + ", expected " + compact(it.value());
            // An absent member compares as undefined, so it also differs from an expected null.
            QVERIFY2(result.value(it.key()) == it.value(), message.constData());
        }
        for (const QString &key : absent)
            QVERIFY2(!result.contains(key), qPrintable(QString("%1: %2 present").arg(label, key)));

        QVERIFY2(isGeneratedId(result.value("id")) || input.contains("id"), label);
        // Checked for every row, since the count and the list are corrected separately and must
        // still agree.
        QCOMPARE(result.value("channels").toArray().size(), result.value("channelCount").toInt());
        // At least 16, because custom movement keys come on top of the defaults.
        QCOMPARE(result.value("movement").toObject().size() >= 16, true);

        // A second pass finds nothing left to change.
        QCOMPARE(normalize(result), result);
    }
}

void TestDmxFixtureNormalizer::identifiers_data()
{
    QTest::addColumn<QJsonValue>("id");
    QTest::addColumn<bool>("kept");

    // Undefined stands for a record without the key; identifiers() then leaves it out.
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << false;
    QTest::newRow("empty") << QJsonValue("") << false;
    QTest::newRow("spaces only") << QJsonValue("  \t ") << false;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false;
    QTest::newRow("object") << QJsonValue(QJsonObject{{"a", 1}}) << false;
    QTest::newRow("spaces around text kept untrimmed") << QJsonValue("  spot 1 ") << true;
    // An id is kept when its text form is more than blanks. Numbers and false have such a form,
    // null and objects do not, and the value stays in its own type without trimming.
    QTest::newRow("number kept as number") << QJsonValue(42) << true;
    QTest::newRow("zero has text") << QJsonValue(0) << true;
    QTest::newRow("false has text") << QJsonValue(false) << true;
}

void TestDmxFixtureNormalizer::identifiers()
{
    QFETCH(QJsonValue, id);
    QFETCH(bool, kept);

    QJsonObject input{{"name", "x"}};
    if (!id.isUndefined())
        input.insert("id", id);

    for (const auto &[label, normalize] : normalizers()) {
        const QJsonObject first = normalize(input);
        if (kept) {
            QVERIFY2(first.value("id") == id, label);
            continue;
        }
        // The given value was unusable, so a fresh id must have replaced it.
        QVERIFY2(isGeneratedId(first.value("id")), compact(first.value("id")).constData());
        // Each record without an id gets its own.
        QVERIFY2(normalize(input).value("id") != first.value("id"), label);
    }
}

void TestDmxFixtureNormalizer::generatesChannelsForFullRange()
{
    // 900 is lowered to 512 first; the single channel does not match that count, so the list is
    // generated.
    const QJsonObject input{{"channelCount", 900}, {"channels", QJsonArray{QJsonObject{{"role", "Red"}}}}};
    for (const auto &[label, normalize] : normalizers()) {
        const QJsonObject result = normalize(input);
        QCOMPARE(result.value("channelCount"), QJsonValue(512));
        const QJsonArray channels = result.value("channels").toArray();
        QCOMPARE(channels.size(), 512);
        QCOMPARE(channels.first().toObject(), generatedChannel(0));
        // Indexes count from 0, so the 512th channel has index 511.
        QCOMPARE(channels.last().toObject(), generatedChannel(511));
    }
}

QTEST_GUILESS_MAIN(TestDmxFixtureNormalizer)
#include "tst_dmx_fixture_normalizer.moc"
