#include "dmx/DmxFixtureNormalizer.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonValue>
#include <QUuid>
#include <QVariant>
#include <QVariantList>

#include <algorithm>
#include <limits>

namespace {

// The normaliser is written once, over a representation: variant maps for the
// public record type, JSON objects for the file paths that must not pay for a
// deep conversion of thousands of records. Each representation supplies the
// four readings and says whether a value is already stored as the normaliser
// would write it; everything else is shared.

struct VariantRecord
{
    using Value = QVariant;
    using Map = QVariantMap;
    using List = QVariantList;

    static int integer(const Value &value) { return value.toInt(); }
    static QString text(const Value &value) { return value.toString(); }
    static Map object(const Value &value) { return value.toMap(); }
    static bool holdsText(const Value &value) { return value.typeId() == QMetaType::QString; }
    static bool holdsObject(const Value &value) { return value.typeId() == QMetaType::QVariantMap; }
    static bool holdsList(const Value &value) { return value.typeId() == QMetaType::QVariantList; }
    static bool holdsInteger(const Value &value, int expected)
    {
        return value.typeId() == QMetaType::Int && value.toInt() == expected;
    }

    static List list(const Value &value)
    {
        // QVariant would split text into its characters; text is not a list.
        const int type = value.typeId();
        if (type == QMetaType::QString || type == QMetaType::QByteArray)
            return {};
        return value.toList();
    }
};

struct JsonRecord
{
    using Value = QJsonValue;
    using Map = QJsonObject;
    using List = QJsonArray;

    // Scalars go through QVariant so that rounding of doubles, truncation of
    // wide integers and the parsing of numeric text are exactly QVariant's;
    // an integer that fits, by far the most common value, is read as it is,
    // which gives the same for a fraction of the cost.
    static int integer(const Value &value)
    {
        if (value.isObject() || value.isArray())
            return 0;
        if (value.isDouble()) {
            const QCborValue number = QCborValue::fromJsonValue(value);
            if (number.isInteger() && number.toInteger() >= std::numeric_limits<int>::min() &&
                number.toInteger() <= std::numeric_limits<int>::max())
                return int(number.toInteger());
        }
        return value.toVariant().toInt();
    }
    static QString text(const Value &value)
    {
        if (value.isString())
            return value.toString();
        if (value.isObject() || value.isArray())
            return {};
        return value.toVariant().toString();
    }
    static Map object(const Value &value) { return value.toObject(); }
    static List list(const Value &value) { return value.toArray(); }

    static bool holdsText(const Value &value) { return value.isString(); }
    static bool holdsObject(const Value &value) { return value.isObject(); }
    static bool holdsList(const Value &value) { return value.isArray(); }
    // Only a value stored as an integer is left alone: a double such as 2.0
    // or -0.0 is rewritten as the integer the reading gives.
    static bool holdsInteger(const Value &value, int expected)
    {
        if (!value.isDouble())
            return false;
        const QCborValue number = QCborValue::fromJsonValue(value);
        return number.isInteger() && number.toInteger() == expected;
    }
};

int clamped(int value, int low, int high)
{
    return std::clamp(value, low, high);
}

// Writes the normaliser has made on this thread. A part rebuilt without a
// write is the part that was there, and is not written back: a record that is
// already normalised (every record of a file the server wrote) then stays
// shared with the document it was read from instead of being copied part by
// part, and normalising it costs only the look-ups.
thread_local quint64 writesMade = 0;

template <typename R> void write(typename R::Map &map, const QString &key, const typename R::Value &value)
{
    map.insert(key, value);
    ++writesMade;
}

template <typename R> int integerOr(const typename R::Map &map, const QString &key, int fallback)
{
    const auto it = map.constFind(key);
    return it == map.constEnd() ? fallback : R::integer(*it);
}

// Most records arrive already normalised; writing a value that is already
// there would still copy the object and grow its string storage.
template <typename R> void setInteger(typename R::Map &map, const QString &key, int value)
{
    if (!R::holdsInteger(map.value(key), value))
        write<R>(map, key, value);
}

// The integer at `key` (or `fallback` when there is none) brought into
// range by `bring`, and written back unless it is stored so already: one
// look-up of the key for the reading and the check.
template <typename R, typename Bring>
int settleInteger(typename R::Map &map, const QString &key, int fallback, Bring bring)
{
    const auto it = map.constFind(key);
    const bool found = it != map.constEnd();
    const typename R::Value current = found ? typename R::Value(*it) : typename R::Value();
    const int value = bring(found ? R::integer(current) : fallback);
    if (!found || !R::holdsInteger(current, value))
        write<R>(map, key, value);
    return value;
}

int asIs(int value)
{
    return value;
}

int atLeastZero(int value)
{
    return std::max(0, value);
}

int channelRange(int value)
{
    return clamped(value, 1, 512);
}

template <typename R>
void insertIfAbsent(typename R::Map &map, const QString &key, const typename R::Value &value)
{
    if (!map.contains(key))
        write<R>(map, key, value);
}

// Puts a rebuilt part back only when building it wrote something.
template <typename R>
void writeBackIfChanged(typename R::Map &map, const QString &key, quint64 writesBefore,
                        const typename R::Value &value)
{
    if (writesMade != writesBefore)
        write<R>(map, key, value);
}

template <typename R> typename R::Value generatedChannel(int index)
{
    typename R::Map channel;
    channel.insert(QStringLiteral("index"), index);
    channel.insert(QStringLiteral("role"), QStringLiteral("Generic"));
    channel.insert(QStringLiteral("label"), QString());
    channel.insert(QStringLiteral("minValue"), 0);
    channel.insert(QStringLiteral("maxValue"), 255);
    channel.insert(QStringLiteral("stepSize"), 1);
    return channel;
}

template <typename R> typename R::Value completedChannel(const typename R::Value &entry, int position)
{
    typename R::Map channel = R::object(entry);
    insertIfAbsent<R>(channel, QStringLiteral("index"), position);
    const typename R::Value roleValue = channel.value(QStringLiteral("role"));
    const QString role = R::text(roleValue);
    if (role.trimmed().isEmpty())
        write<R>(channel, QStringLiteral("role"), QStringLiteral("Generic"));
    else if (!R::holdsText(roleValue))
        write<R>(channel, QStringLiteral("role"), role);
    insertIfAbsent<R>(channel, QStringLiteral("label"), QString());
    settleInteger<R>(channel, QStringLiteral("minValue"), 0, asIs);
    settleInteger<R>(channel, QStringLiteral("maxValue"), 255, asIs);
    settleInteger<R>(channel, QStringLiteral("stepSize"), 1, asIs);
    return channel;
}

template <typename R> typename R::List normalizedChannels(const typename R::Value &channels, int channelCount)
{
    const typename R::List given = R::list(channels);
    typename R::List result;
    if (given.size() != channelCount) {
        // A list of the wrong length cannot be matched to slots: start over.
        ++writesMade;
        for (int i = 0; i < channelCount; ++i)
            result.append(generatedChannel<R>(i));
        return result;
    }
    const quint64 writesBefore = writesMade;
    for (int i = 0; i < channelCount; ++i)
        result.append(completedChannel<R>(given.at(i), i));
    return writesMade == writesBefore ? given : result;
}

template <typename R> typename R::Map normalizedMovement(const typename R::Value &movement)
{
    if (!R::holdsObject(movement))
        ++writesMade;
    typename R::Map result = R::object(movement);
    insertIfAbsent<R>(result, QStringLiteral("enabled"), false);
    insertIfAbsent<R>(result, QStringLiteral("patternId"), QString());
    insertIfAbsent<R>(result, QStringLiteral("speed"), 1.0);
    insertIfAbsent<R>(result, QStringLiteral("panMin"), 0);
    insertIfAbsent<R>(result, QStringLiteral("panMax"), 255);
    insertIfAbsent<R>(result, QStringLiteral("tiltMin"), 0);
    insertIfAbsent<R>(result, QStringLiteral("tiltMax"), 255);
    insertIfAbsent<R>(result, QStringLiteral("smoothingMs"), 0);
    insertIfAbsent<R>(result, QStringLiteral("phaseOffset"), 0.0);
    insertIfAbsent<R>(result, QStringLiteral("panAmount"), 1.0);
    insertIfAbsent<R>(result, QStringLiteral("tiltAmount"), 1.0);
    insertIfAbsent<R>(result, QStringLiteral("zMin"), 0);
    insertIfAbsent<R>(result, QStringLiteral("zMax"), 255);
    insertIfAbsent<R>(result, QStringLiteral("zAmount"), 1.0);
    insertIfAbsent<R>(result, QStringLiteral("panTiltSpeed"), 255);
    insertIfAbsent<R>(result, QStringLiteral("panTiltSpeedInverted"), true);
    return result;
}

template <typename R> typename R::List trimmedRoles(const typename R::Value &roles)
{
    const typename R::List given = R::list(roles);
    typename R::List result;
    // The list stays as it is when it is one and holds only trimmed texts.
    bool same = R::holdsList(roles);
    for (const auto &role : given) {
        const QString text = R::text(role).trimmed();
        if (!text.isEmpty())
            result.append(text);
        if (text.isEmpty() || !R::holdsText(role) || R::text(role) != text)
            same = false;
    }
    if (!same)
        ++writesMade;
    return result;
}

template <typename R> typename R::Value normalizedSubfixture(const typename R::Value &entry, int position)
{
    typename R::Map sub = R::object(entry);
    const typename R::Value given = sub.value(QStringLiteral("id"));
    QString id = R::text(given).trimmed();
    if (id.isEmpty())
        id = QStringLiteral("pixel-%1").arg(position);
    if (!R::holdsText(given) || R::text(given) != id)
        write<R>(sub, QStringLiteral("id"), id);
    insertIfAbsent<R>(sub, QStringLiteral("label"), id);
    settleInteger<R>(sub, QStringLiteral("pixelIndex"), position, atLeastZero);
    settleInteger<R>(sub, QStringLiteral("startChannel"), 1, channelRange);
    settleInteger<R>(sub, QStringLiteral("channelCount"), 3, channelRange);
    const quint64 writesBefore = writesMade;
    const typename R::List roles = trimmedRoles<R>(sub.value(QStringLiteral("roles")));
    writeBackIfChanged<R>(sub, QStringLiteral("roles"), writesBefore, roles);
    return sub;
}

template <typename R>
typename R::List threeIntegers(const typename R::List &given, const int fallback[3], const int floor[3])
{
    typename R::List result;
    bool same = given.size() == 3;
    for (int i = 0; i < 3; ++i) {
        int value = i < given.size() ? R::integer(given.at(i)) : fallback[i];
        if (floor)
            value = std::max(floor[i], value);
        same = same && R::holdsInteger(given.at(i), value);
        result.append(value);
    }
    if (!same)
        ++writesMade;
    return result;
}

template <typename R> typename R::Map normalizedPixelLayout(typename R::Map layout)
{
    static const int dimensionFallback[3] = {0, 1, 1};
    static const int dimensionFloor[3] = {0, 1, 1};
    static const int coordFallback[3] = {0, 0, 0};

    quint64 writesBefore = writesMade;
    const typename R::List dimensions = threeIntegers<R>(R::list(layout.value(QStringLiteral("dimensions"))),
                                                         dimensionFallback, dimensionFloor);
    writeBackIfChanged<R>(layout, QStringLiteral("dimensions"), writesBefore, dimensions);

    writesBefore = writesMade;
    const typename R::Value givenMapping = layout.value(QStringLiteral("mapping"));
    if (!R::holdsList(givenMapping))
        ++writesMade; // the list is written even when empty
    typename R::List mapping;
    for (const auto &element : R::list(givenMapping)) {
        if (!R::holdsObject(element))
            ++writesMade;
        typename R::Map entry = R::object(element);
        const int pixelIndex = integerOr<R>(entry, QStringLiteral("pixelIndex"), -1);
        if (pixelIndex < 0) {
            ++writesMade;
            continue;
        }
        setInteger<R>(entry, QStringLiteral("pixelIndex"), pixelIndex);
        const quint64 coordWritesBefore = writesMade;
        const typename R::List coord =
            threeIntegers<R>(R::list(entry.value(QStringLiteral("coord"))), coordFallback, nullptr);
        writeBackIfChanged<R>(entry, QStringLiteral("coord"), coordWritesBefore, coord);
        mapping.append(entry);
    }
    writeBackIfChanged<R>(layout, QStringLiteral("mapping"), writesBefore, mapping);

    const QString order = R::text(layout.value(QStringLiteral("defaultOrder"))).trimmed();
    if (!order.isEmpty() && !(R::holdsText(layout.value(QStringLiteral("defaultOrder"))) &&
                              R::text(layout.value(QStringLiteral("defaultOrder"))) == order))
        write<R>(layout, QStringLiteral("defaultOrder"), order);
    return layout;
}

template <typename R> typename R::Map normalized(const typename R::Map &fixture)
{
    typename R::Map record = fixture;

    const auto idIt = record.constFind(QStringLiteral("id"));
    if (idIt == record.constEnd() || R::text(*idIt).trimmed().isEmpty())
        write<R>(record, QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    insertIfAbsent<R>(record, QStringLiteral("name"), QStringLiteral("Dispositivo DMX"));
    insertIfAbsent<R>(record, QStringLiteral("manufacturer"), QString());
    insertIfAbsent<R>(record, QStringLiteral("model"), QString());
    insertIfAbsent<R>(record, QStringLiteral("deviceType"), QStringLiteral("Generic"));
    settleInteger<R>(record, QStringLiteral("universe"), 0, atLeastZero);
    settleInteger<R>(record, QStringLiteral("startChannel"), 1, channelRange);
    const int channelCount = settleInteger<R>(record, QStringLiteral("channelCount"), 3, channelRange);
    if (!R::holdsObject(record.value(QStringLiteral("capabilities"))))
        write<R>(record, QStringLiteral("capabilities"), typename R::Map());
    settleInteger<R>(record, QStringLiteral("screenZone"), -1,
                     [](int zone) { return zone < -1 || zone > 8 ? -1 : zone; });

    quint64 writesBefore = writesMade;
    const typename R::List channels =
        normalizedChannels<R>(record.value(QStringLiteral("channels")), channelCount);
    writeBackIfChanged<R>(record, QStringLiteral("channels"), writesBefore, channels);
    writesBefore = writesMade;
    const typename R::Map movement = normalizedMovement<R>(record.value(QStringLiteral("movement")));
    writeBackIfChanged<R>(record, QStringLiteral("movement"), writesBefore, movement);

    // An empty result leaves whatever was there (absent, [] or a non-list) alone.
    const typename R::List given = R::list(record.value(QStringLiteral("subfixtures")));
    writesBefore = writesMade;
    typename R::List subfixtures;
    for (int p = 0; p < given.size(); ++p)
        subfixtures.append(normalizedSubfixture<R>(given.at(p), p));
    if (!subfixtures.isEmpty())
        writeBackIfChanged<R>(record, QStringLiteral("subfixtures"), writesBefore, subfixtures);

    const typename R::Map layout = R::object(record.value(QStringLiteral("pixelLayout")));
    if (!layout.isEmpty()) {
        writesBefore = writesMade;
        const typename R::Map normalizedLayout = normalizedPixelLayout<R>(layout);
        writeBackIfChanged<R>(record, QStringLiteral("pixelLayout"), writesBefore, normalizedLayout);
    }

    return record;
}

} // namespace

QVariantMap normalizeDmxFixture(const QVariantMap &fixture)
{
    return normalized<VariantRecord>(fixture);
}

QJsonObject normalizeDmxFixtureJson(const QJsonObject &fixture)
{
    return normalized<JsonRecord>(fixture);
}

int normalizedDmxChannelCount(const QJsonObject &fixture)
{
    return clamped(integerOr<JsonRecord>(fixture, QStringLiteral("channelCount"), 3), 1, 512);
}
