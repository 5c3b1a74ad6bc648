// Normalises any JSON object as a fixture record and checks the shape it must
// have afterwards, that normalising again changes nothing (also after a trip
// through the file's JSON form), and that the JSON and variant-map paths agree.
#include "FuzzSupport.h"
#include "dmx/DmxFixtureNormalizer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>

namespace {

// Only presence is checked for these keys, and the value rules follow in checkShape. "subfixtures"
// and "pixelLayout" are not listed because a record may lack them.
const QStringList requiredKeys = {"id",           "name",       "manufacturer", "model",
                                  "deviceType",   "universe",   "startChannel", "channelCount",
                                  "capabilities", "screenZone", "channels",     "movement"};
const QStringList movementKeys = {"enabled",     "patternId", "speed",        "panMin",
                                  "panMax",      "tiltMin",   "tiltMax",      "smoothingMs",
                                  "phaseOffset", "panAmount", "tiltAmount",   "zMin",
                                  "zMax",        "zAmount",   "panTiltSpeed", "panTiltSpeedInverted"};

// The conversion flag makes a missing value or non-numeric text fail instead of passing as 0.
// Numeric text such as "12" still converts, so this tests the value and not its stored type. With
// INT_MAX as `high`, only the lower bound matters.
bool inRange(const QVariant &value, int low, int high)
{
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok && number >= low && number <= high;
}

void checkShape(const QVariantMap &fixture)
{
    for (const QString &key : requiredKeys)
        FUZZ_CHECK(fixture.contains(key));
    // Blanks around the id are tolerated here as long as something else remains, while subfixture
    // ids below must already be trimmed.
    FUZZ_CHECK(!fixture.value("id").toString().trimmed().isEmpty());
    FUZZ_CHECK(inRange(fixture.value("universe"), 0, INT_MAX));
    // Channels count from 1. Start and count are each held to 512 on their own; their sum is not
    // tested here.
    FUZZ_CHECK(inRange(fixture.value("startChannel"), 1, 512));
    FUZZ_CHECK(inRange(fixture.value("channelCount"), 1, 512));
    FUZZ_CHECK(inRange(fixture.value("screenZone"), -1, 8));
    FUZZ_CHECK(fixture.value("capabilities").typeId() == QMetaType::QVariantMap);

    const QVariantList channels = fixture.value("channels").toList();
    // A value that is not a list reads as an empty one, which fails here because channelCount is
    // at least 1.
    FUZZ_CHECK(channels.size() == fixture.value("channelCount").toInt());
    for (const QVariant &channel : channels) {
        const QVariantMap entry = channel.toMap();
        for (const char *key : {"index", "role", "label", "minValue", "maxValue", "stepSize"})
            FUZZ_CHECK(entry.contains(QLatin1String(key)));
        FUZZ_CHECK(!entry.value("role").toString().trimmed().isEmpty());
    }

    const QVariantMap movement = fixture.value("movement").toMap();
    for (const QString &key : movementKeys)
        FUZZ_CHECK(movement.contains(key));

    // Subfixtures are optional: a record without a list under this key skips the block, and an
    // empty list passes.
    if (fixture.value("subfixtures").typeId() == QMetaType::QVariantList) {
        const QVariantList subfixtures = fixture.value("subfixtures").toList();
        for (const QVariant &value : subfixtures) {
            const QVariantMap sub = value.toMap();
            const QString id = sub.value("id").toString();
            FUZZ_CHECK(!id.isEmpty() && id == id.trimmed());
            FUZZ_CHECK(sub.contains("label"));
            FUZZ_CHECK(inRange(sub.value("pixelIndex"), 0, INT_MAX));
            FUZZ_CHECK(inRange(sub.value("startChannel"), 1, 512));
            FUZZ_CHECK(inRange(sub.value("channelCount"), 1, 512));
            // Missing or empty roles pass; only a role that is present must be non-empty and
            // trimmed.
            for (const QVariant &role : sub.value("roles").toList()) {
                const QString text = role.toString();
                FUZZ_CHECK(!text.isEmpty() && text == text.trimmed());
            }
        }
    }

    const QVariantMap layout = fixture.value("pixelLayout").toMap();
    if (!layout.isEmpty()) {
        const QVariantList dimensions = layout.value("dimensions").toList();
        // The size must be settled before the at() calls below, which need three elements. The
        // first dimension may be 0, the other two start at 1.
        FUZZ_CHECK(dimensions.size() == 3);
        FUZZ_CHECK(inRange(dimensions.at(0), 0, INT_MAX));
        FUZZ_CHECK(inRange(dimensions.at(1), 1, INT_MAX));
        FUZZ_CHECK(inRange(dimensions.at(2), 1, INT_MAX));
        for (const QVariant &value : layout.value("mapping").toList()) {
            const QVariantMap entry = value.toMap();
            FUZZ_CHECK(inRange(entry.value("pixelIndex"), 0, INT_MAX));
            FUZZ_CHECK(entry.value("coord").toList().size() == 3);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The whole input is JSON text with no lead byte, so checkLeadAndBytes is not used and the
    // silencing is done here.
    silenceQtMessages();
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return 0;
    const QJsonObject input = document.object();
    const QVariantMap record = input.toVariantMap();

    const QVariantMap once = normalizeDmxFixture(record);
    checkShape(once);
    // An id generated by the first pass has to survive the second, or the two records would
    // differ.
    FUZZ_CHECK(normalizeDmxFixture(once) == once);
    FUZZ_CHECK(input.toVariantMap() == record); // the argument is left alone

    // What is saved and loaded again normalises to the same record.
    const QJsonObject saved = QJsonObject::fromVariantMap(once);
    // Both sides are compared as JSON, since the trip may change how a number is stored in a
    // variant.
    FUZZ_CHECK(QJsonObject::fromVariantMap(normalizeDmxFixture(saved.toVariantMap())) == saved);

    // The JSON path gives the same record, apart from a newly generated id.
    QJsonObject direct = normalizeDmxFixtureJson(input);
    // This has to come before the insert, which would hide a missing id. For input without a
    // usable id, the two paths may each generate their own, so the saved one replaces it before
    // comparing.
    FUZZ_CHECK(direct.contains("id"));
    direct.insert("id", saved.value("id"));
    FUZZ_CHECK(direct == saved);
    // No id is swapped here: `saved` already has one, and the JSON path must keep it.
    FUZZ_CHECK(normalizeDmxFixtureJson(saved) == saved);
    return 0;
}
