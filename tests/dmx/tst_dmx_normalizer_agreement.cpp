/*
 * Feeds thousands of random fixture records to two normalisers, one working on variant maps and
 * one directly on JSON, and requires identical results. RecordGenerator draws the records from a
 * seeded generator, so the same build repeats the same records on every run. Each record is
 * compared twice, first as generated and then after its normalised form has been written out and
 * parsed again. Ids that the normalisers had to invent are checked for length and removed before
 * the first comparison, because they differ between the two paths.
 */
#include "dmx/DmxFixtureNormalizer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// Generates fixture records that put every key the normaliser reads through
// every kind of JSON value: in-range and out-of-range numbers, doubles that
// round either way, numbers too wide for 32 bits, numeric and non-numeric
// text with white space, booleans, null, objects and arrays.
class RecordGenerator
{
public:
    explicit RecordGenerator(quint32 seed) : random(seed) {}

    // Builds one record. Keys are left out at random by maybe(), so defaults for absent keys are
    // tested along with odd values.
    QJsonObject record()
    {
        QJsonObject fixture;
        maybe(fixture, "id", [&] { return chance(3) ? QJsonValue(text()) : scalar(); });
        for (const char *key : {"name", "manufacturer", "model", "deviceType"})
            maybe(fixture, key, [&] { return scalar(); });
        for (const char *key : {"universe", "startChannel", "screenZone"})
            maybe(fixture, key, [&] { return number(); });
        // Drawn once and shared: channels() often makes a list of this length, so records whose
        // channel list fits their channelCount occur as well as records where the two disagree.
        const int count = int(random.bounded(6));
        // Small counts only: hundreds of generated channels cost time and add no case.
        maybe(fixture, "channelCount", [&] { return chance(3) ? oddCount() : QJsonValue(count); });
        maybe(fixture, "capabilities", [&] { return chance(2) ? QJsonValue(smallObject()) : scalar(); });
        maybe(fixture, "channels", [&] { return channels(count); });
        maybe(fixture, "movement", [&] { return chance(5) ? scalar() : QJsonValue(movement()); });
        maybe(fixture, "subfixtures", [&] { return subfixtures(); });
        maybe(fixture, "pixelLayout", [&] { return pixelLayout(); });
        maybe(fixture, "custom", [&] { return QJsonValue(smallObject()); });
        return fixture;
    }

private:
    // True about once in oneIn calls, which must be positive: chance(4) draws 0 to 3 and succeeds
    // on 0.
    bool chance(int oneIn) { return random.bounded(oneIn) == 0; }

    // Leaves the key out one time in four. The value is passed as a callable so that it is drawn
    // only when the key is kept.
    template <typename Make> void maybe(QJsonObject &object, const char *key, Make make)
    {
        if (!chance(4))
            object.insert(QLatin1String(key), make());
    }

    // Mostly numbers, from -600 to 599 in the first case and from -2 to 9 in the last, but one
    // case in six gives text instead.
    QJsonValue number()
    {
        switch (random.bounded(6)) {
        case 0:
            return int(random.bounded(1200)) - 600;
        case 1:
            return (int(random.bounded(2000)) - 1000) / 4.0; // halves and quarters round either way
        case 2:
            // Gives -4000000000, -1000000000, 2000000000 or 5000000000. The outer two do not fit a
            // signed 32-bit integer, the inner two do.
            return qint64(random.bounded(4)) * 3000000000LL - 4000000000LL; // beyond 32 bits
        case 3:
            return random.bounded(2.0) * 1e12;
        case 4:
            return text();
        default:
            return int(random.bounded(12)) - 2;
        }
    }

    QJsonValue oddCount()
    {
        // The values stay small so that the channel lists made from them stay short. 2.5 and 3.5
        // together reveal the rounding rule: rounding halves away from zero gives 3 and 4,
        // rounding them to even gives 2 and 4.
        static const QJsonValue counts[] = {-1, 0, 2.5, 3.5, "3", " 2", "abc", true, QJsonValue::Null, 4.49};
        return counts[random.bounded(int(std::size(counts)))];
    }

    QString text()
    {
        static const char *const texts[] = {
            "",    "  ",       " 7",          "7 ",   "12",    "-3", "+5",  "7.5",   "abc",     "0x10",
            "1e3", " spaced ", "99999999999", "true", "\t4\n", "-0", "Red", " Pan ", "pixel-1", "rows"};
        return QString::fromLatin1(texts[random.bounded(int(std::size(texts)))]);
    }

    // Despite its name this can also return an array of two values, but never an object. Text has
    // two of the six cases.
    QJsonValue scalar()
    {
        switch (random.bounded(6)) {
        case 0:
            return text();
        case 1:
            return number();
        case 2:
            return chance(2);
        case 3:
            return QJsonValue(QJsonValue::Null);
        case 4:
            return QJsonArray{text(), number()};
        default:
            return text();
        }
    }

    // One draw in eight gives an object and one in eight an array. The nesting stays shallow
    // because the helpers called from here never call back.
    QJsonValue anyValue()
    {
        switch (random.bounded(8)) {
        case 0:
            return smallObject();
        case 1:
            return QJsonArray{scalar(), scalar()};
        default:
            return scalar();
        }
    }

    QJsonObject smallObject()
    {
        QJsonObject object;
        const int size = int(random.bounded(3));
        // A key can be drawn twice, in which case the second value replaces the first and the
        // object ends up with one member fewer.
        for (int i = 0; i < size; ++i)
            object.insert(QStringLiteral("k%1").arg(random.bounded(5)), scalar());
        return object;
    }

    QJsonValue channels(int count)
    {
        if (chance(6))
            return scalar();
        // One time in three the length is drawn afresh from 0 to 5, so the list can be shorter or
        // longer than the shared count.
        const int size = chance(3) ? int(random.bounded(6)) : count;
        QJsonArray list;
        for (int i = 0; i < size; ++i) {
            // Roughly one element in eight is not an object, to test how both paths treat such
            // entries within a list.
            if (chance(8)) {
                list.append(scalar());
                continue;
            }
            QJsonObject channel;
            for (const char *key : {"index", "role", "label", "minValue", "maxValue", "stepSize", "extra"})
                maybe(channel, key, [&] { return anyValue(); });
            list.append(channel);
        }
        return list;
    }

    QJsonObject movement()
    {
        QJsonObject object;
        for (const char *key :
             {"enabled", "patternId", "speed", "panMin", "panTiltSpeedInverted", "zAmount", "x"})
            maybe(object, key, [&] { return anyValue(); });
        return object;
    }

    QJsonValue subfixtures()
    {
        if (chance(5))
            return scalar();
        QJsonArray list;
        const int size = int(random.bounded(4));
        for (int i = 0; i < size; ++i) {
            if (chance(6)) {
                list.append(scalar());
                continue;
            }
            QJsonObject sub;
            for (const char *key : {"id", "label", "pixelIndex", "startChannel", "channelCount", "tag"})
                maybe(sub, key, [&] { return anyValue(); });
            maybe(sub, "roles", [&] {
                // The array mixes plain text with values of other types, objects included, and may
                // hold blank entries.
                return chance(4) ? scalar() : QJsonValue(QJsonArray{text(), scalar(), anyValue(), text()});
            });
            list.append(sub);
        }
        return list;
    }

    QJsonValue pixelLayout()
    {
        if (chance(5))
            return scalar();
        QJsonObject layout;
        maybe(layout, "dimensions", [&] {
            QJsonArray dims;
            // From 0 to 4 entries, so the list may be empty or of various lengths.
            const int size = int(random.bounded(5));
            for (int i = 0; i < size; ++i)
                dims.append(number());
            return chance(5) ? scalar() : QJsonValue(dims);
        });
        maybe(layout, "mapping", [&] {
            QJsonArray mapping;
            const int size = int(random.bounded(4));
            for (int i = 0; i < size; ++i) {
                QJsonObject entry;
                maybe(entry, "pixelIndex", [&] { return number(); });
                maybe(entry, "coord", [&] {
                    // The second coordinate may be a boolean, null or an array, while the other
                    // three come from number().
                    return QJsonValue(QJsonArray{number(), scalar(), number(), number()});
                });
                maybe(entry, "tag", [&] { return scalar(); });
                mapping.append(chance(6) ? scalar() : QJsonValue(entry));
            }
            return QJsonValue(mapping);
        });
        maybe(layout, "defaultOrder", [&] { return scalar(); });
        maybe(layout, "other", [&] { return anyValue(); });
        return layout;
    }

    // The only state of the generator. Each draw advances it, so adding, removing or reordering
    // draws changes the records that follow, even with the same seed.
    QRandomGenerator random;
};

// Tells whether the normalisers are expected to keep the id or generate one. An absent id, null,
// blank text and an array all end up as no text: 7 counts as usable, "  " does not.
bool hasUsableId(const QJsonObject &record)
{
    const QJsonValue id = record.value("id");
    if (id.isUndefined())
        return false;
    return !id.toVariant().toString().trimmed().isEmpty();
}

} // namespace

class TestDmxNormalizerAgreement : public QObject
{
    Q_OBJECT

private slots:
    void jsonPathMatchesVariantPath();

private:
    void compare(const QJsonObject &input, const QJsonObject &viaVariant, const QJsonObject &viaJson);
};

// Private and not a slot, so Qt Test does not run it as a test. A failing QCOMPARE returns from
// this function only, which is why the caller has to ask for currentTestFailed() after each call.
void TestDmxNormalizerAgreement::compare(const QJsonObject &input, const QJsonObject &viaVariant,
                                         const QJsonObject &viaJson)
{
    const QByteArray variantBytes = QJsonDocument(viaVariant).toJson();
    const QByteArray jsonBytes = QJsonDocument(viaJson).toJson();
    if (variantBytes != jsonBytes || viaVariant != viaJson) {
        // Logged before the comparisons because the first one that fails leaves the function, and
        // the input is needed to reproduce the case.
        qWarning("input: %s", QJsonDocument(input).toJson(QJsonDocument::Compact).constData());
        QCOMPARE(jsonBytes, variantBytes);
        QCOMPARE(viaJson, viaVariant);
    }
}

// The file routines normalise JSON objects directly; the result must be what
// the variant-map normaliser gives after the round trip, value for value and
// byte for byte.
void TestDmxNormalizerAgreement::jsonPathMatchesVariantPath()
{
    const quint32 seed = 20261216;
    RecordGenerator generator(seed);
    const int records = 4000;
    int generatedIds = 0;

    for (int i = 0; i < records; ++i) {
        const QJsonObject input = generator.record();
        QJsonObject viaVariant = QJsonObject::fromVariantMap(normalizeDmxFixture(input.toVariantMap()));
        QJsonObject viaJson = normalizeDmxFixtureJson(input);
        // A record read back from a file is already normalised, with its
        // numbers stored as integers: the second pass must agree as well.
        const QJsonObject reread = QJsonDocument::fromJson(QJsonDocument(viaJson).toJson()).object();

        // Two generated ids never match, so only their length is checked before they are taken
        // out. A usable id stays in and must come out the same on both paths.
        if (!hasUsableId(input)) {
            ++generatedIds;
            QCOMPARE(viaVariant.value("id").toString().size(), 36);
            QCOMPARE(viaJson.value("id").toString().size(), 36);
            viaVariant.remove("id");
            viaJson.remove("id");
        }
        compare(input, viaVariant, viaJson);
        if (QTest::currentTestFailed())
            return;
        // No id is removed here: reread was made from viaJson before the removal above, so it
        // holds an id that both paths must keep.
        compare(reread, QJsonObject::fromVariantMap(normalizeDmxFixture(reread.toVariantMap())),
                normalizeDmxFixtureJson(reread));
        if (QTest::currentTestFailed())
            return;
    }
    // The generator must exercise both id branches.
    QVERIFY(generatedIds > records / 10);
    // With 4000 records the count must lie between 400 and 3600. The id key alone is left out
    // about one time in four, which gives some 1000 records without an id before blank and null
    // ones are added.
    QVERIFY(generatedIds < records - records / 10);
}

QTEST_GUILESS_MAIN(TestDmxNormalizerAgreement)
#include "tst_dmx_normalizer_agreement.moc"
