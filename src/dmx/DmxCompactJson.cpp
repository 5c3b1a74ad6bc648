/*
 * Writes a JSON object or array as compact UTF-8 text, without spaces or line breaks. The document
 * is first turned into its CBOR form, whose value types tell integers from doubles; a writer then
 * walks it, value() and the two container methods calling each other for nested values. All text
 * goes through one growing buffer and a cursor into it, and finish() cuts the buffer to the part
 * written.
 */
#include "dmx/DmxCompactJson.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QLocale>
#include <QtNumeric>

#include <cstring>

namespace {

// Serves one document: finish() moves the buffer out and leaves the cursor where it was. The size
// of `out` is the room there is, not the length of the text; bytes from `used` on have no meaning
// yet.
class CompactWriter
{
public:
    explicit CompactWriter(qsizetype expectedBytes)
    {
        if (expectedBytes > 0)
            out.resize(expectedBytes);
    }

    QByteArray finish()
    {
        // Drops the unwritten tail, then gives back the spare capacity, so a generous size hint
        // does not stay allocated with the result.
        out.truncate(used);
        out.squeeze();
        return std::move(out);
    }

    void value(const QCborValue &value)
    {
        switch (value.type()) {
        case QCborValue::True:
            literal("true", 4);
            break;
        case QCborValue::False:
            literal("false", 5);
            break;
        // Integers keep all their digits here; as a double, values beyond 2^53 could be rounded.
        case QCborValue::Integer:
            integer(value.toInteger());
            break;
        case QCborValue::Double: {
            const double number = value.toDouble();
            if (qIsFinite(number)) {
                // The shortest digits that read back as the same double: 0.1 gives 0.1, not a long
                // tail of decimals.
                const QByteArray text = QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
                literal(text.constData(), text.size());
            } else {
                // Infinities and NaN have no JSON form; the writer makes them null.
                literal("null", 4);
            }
            break;
        }
        case QCborValue::String:
            string(value.toString());
            break;
        case QCborValue::Array:
            array(value.toArray());
            break;
        case QCborValue::Map:
            object(value.toMap());
            break;
        // Null itself ends here too, with every type that has no case above.
        default:
            literal("null", 4);
            break;
        }
    }

    void array(const QCborArray &array)
    {
        put('[');
        bool first = true;
        for (const QCborValue &element : array) {
            if (!first)
                put(',');
            first = false;
            value(element);
        }
        put(']');
    }

    // Members come out in the map's own order. storeDmxResult relies on that order when it looks
    // for "success" at the end of the text.
    void object(const QCborMap &object)
    {
        put('{');
        bool first = true;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!first)
                put(',');
            first = false;
            string(it.key().toString());
            put(':');
            value(it.value());
        }
        put('}');
    }

private:
    static char hexDigit(unsigned digit) { return char(digit < 10 ? '0' + digit : 'a' + digit - 10); }

    // Room for `bytes` more at the cursor; the buffer at least doubles, so
    // that writing stays linear.
    char *room(qsizetype bytes)
    {
        // With 100 bytes, 90 of them used, a request for 20 resizes to 366, the larger of 200 and
        // 90 + 20 + 256. Resizing may move the buffer, so a pointer from an earlier call is no
        // longer valid. The cursor itself is left for the caller to advance.
        if (out.size() - used < bytes)
            out.resize(qMax(2 * out.size(), used + bytes + 256));
        return out.data() + used;
    }

    void put(char c) { room(1)[0] = c, ++used; }

    void literal(const char *text, qsizetype size)
    {
        std::memcpy(room(size), text, size_t(size));
        used += size;
    }

    void integer(qint64 number)
    {
        // Enough for the longest case, a sign and 19 digits.
        char digits[24];
        char *end = digits + sizeof digits;
        char *at = end;
        // Through the magnitude as unsigned, so that the most negative value has one too.
        quint64 magnitude = number < 0 ? 0 - quint64(number) : quint64(number);
        // Digits are filled in from the end backwards: -45 puts down 5, then 4, then the sign. The
        // test comes last so that 0 still gives one digit.
        do {
            *--at = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (number < 0)
            *--at = '-';
        literal(at, end - at);
    }

    // Escaped as the writer escapes: quote, backslash and control characters;
    // every other character as UTF-8, and a surrogate that is not half of a
    // pair as its \u escape.
    void string(const QString &text)
    {
        const char16_t *from = reinterpret_cast<const char16_t *>(text.constData());
        const char16_t *const end = from + text.size();
        // At most six bytes for each UTF-16 unit, and the two quotes.
        char *to = room(6 * text.size() + 2);
        *to++ = '"';
        // The room for the worst case was taken above, so the loop writes without checks. Nothing
        // in it may call room(), which could move the buffer away from under `to`.
        while (from != end) {
            const char16_t unit = *from++;
            if (unit < 0x80) {
                if (unit >= 0x20 && unit != '"' && unit != '\\') {
                    *to++ = char(unit);
                    continue;
                }
                *to++ = '\\';
                switch (unit) {
                case '"':
                case '\\':
                    *to++ = char(unit);
                    break;
                case '\b':
                    *to++ = 'b';
                    break;
                case '\f':
                    *to++ = 'f';
                    break;
                case '\n':
                    *to++ = 'n';
                    break;
                case '\r':
                    *to++ = 'r';
                    break;
                case '\t':
                    *to++ = 't';
                    break;
                default:
                    *to++ = 'u';
                    *to++ = '0';
                    *to++ = '0';
                    *to++ = hexDigit(unit >> 4);
                    *to++ = hexDigit(unit & 0xf);
                }
            } else if (unit < 0x800) {
                *to++ = char(0xc0 | (unit >> 6));
                *to++ = char(0x80 | (unit & 0x3f));
            } else if (!QChar::isSurrogate(unit)) {
                *to++ = char(0xe0 | (unit >> 12));
                *to++ = char(0x80 | ((unit >> 6) & 0x3f));
                *to++ = char(0x80 | (unit & 0x3f));
            } else if (QChar::isHighSurrogate(unit) && from != end && QChar::isLowSurrogate(*from)) {
                // Takes the low half as well, so a pair gives one four-byte sequence: D83D DE00 is
                // U+1F600, written F0 9F 98 80.
                const char32_t code = QChar::surrogateToUcs4(unit, *from++);
                *to++ = char(0xf0 | (code >> 18));
                *to++ = char(0x80 | ((code >> 12) & 0x3f));
                *to++ = char(0x80 | ((code >> 6) & 0x3f));
                *to++ = char(0x80 | (code & 0x3f));
            } else {
                *to++ = '\\';
                *to++ = 'u';
                *to++ = hexDigit((unit >> 12) & 0xf);
                *to++ = hexDigit((unit >> 8) & 0xf);
                *to++ = hexDigit((unit >> 4) & 0xf);
                *to++ = hexDigit(unit & 0xf);
            }
        }
        *to++ = '"';
        // The cursor moves only now, by what was really written, which is mostly far less than the
        // room taken.
        used = to - out.constData();
    }

    QByteArray out;
    qsizetype used = 0;
};

} // namespace

// `expectedBytes` only sizes the first buffer: too small a value costs a resize, and zero or less
// starts with an empty one. The text is the same either way.
QByteArray dmxCompactJson(const QJsonObject &document, qsizetype expectedBytes)
{
    CompactWriter writer(expectedBytes);
    writer.object(QCborMap::fromJsonObject(document));
    return writer.finish();
}

QByteArray dmxCompactJson(const QJsonArray &document, qsizetype expectedBytes)
{
    CompactWriter writer(expectedBytes);
    writer.array(QCborArray::fromJsonArray(document));
    return writer.finish();
}
