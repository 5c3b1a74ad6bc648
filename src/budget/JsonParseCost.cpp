#include "budget/JsonParseCost.h"

#include <QtMath>

#include <algorithm>
#include <cstring>

namespace {

// Measured on Qt 6 (bench/json-cost): the private part of a container with
// its allocation overhead, and that of its list of elements.
constexpr qint64 containerPrivateBytes = 96;
constexpr qint64 elementBytes = 16;
constexpr qint64 arrayHeaderBytes = 16;
constexpr qint64 allocationOverheadBytes = 16;
// A string in its container's byte array: its length, then its characters,
// the next one starting on an 8-byte boundary.
constexpr qint64 stringHeaderBytes = 8;
// The document object around the root container.
constexpr qint64 documentBytes = 128;
// Closing an object sorts its members, with a buffer of at most this much per element.
constexpr qint64 sortBufferBytesPerElement = 8;
// Longest number as Qt writes it back: a double's shortest form
// ("-2.2250738585072014e-308"). A number written without an exponent in at
// most 19 characters is written back no longer (a 64-bit integer, or a
// double whose shortest form is no longer than the literal); one with an
// exponent may come back as a long integer ("1e18").
constexpr qint64 writtenNumberBytes = 24;
constexpr qint64 plainNumberDigits = 19;
// A control character in a string ("\u0001"), written back in six bytes.
constexpr qint64 escapedControlExtraBytes = 5;

// The capacity Qt gives an array it grows: the next power of two above what is needed.
qint64 grownAllocation(qint64 bytes)
{
    return qint64(qNextPowerOfTwo(quint64(bytes)));
}

// What a byte is to the scanner, inside and outside strings.
enum class Class : unsigned char {
    Plain,     // inside a string: an ASCII character that ends nothing
    High,      // a byte of a character outside ASCII
    Control,   // a control character, which Qt takes as it is and writes back escaped
    Quote,     // '"'
    Backslash, // '\\'
    Scalar,    // outside strings: part of a number or a literal (any other byte)
    Space,     // white space
    Structure, // brackets, braces, ',' and ':'
};

struct ByteClasses
{
    Class of[256];

    constexpr ByteClasses() : of()
    {
        for (int byte = 0; byte < 256; ++byte)
            of[byte] = byte >= 0x80 ? Class::High : byte < 0x20 ? Class::Control : Class::Plain;
        of[int('"')] = Class::Quote;
        of[int('\\')] = Class::Backslash;
    }

    constexpr Class operator[](unsigned char byte) const { return of[byte]; }
};

// Inside a string, only quote, backslash and bytes outside ASCII matter;
// outside one, a scalar goes on until white space, a structural byte or a quote.
constexpr ByteClasses stringClasses;

struct ScalarClasses
{
    Class of[256];

    constexpr ScalarClasses() : of()
    {
        for (int byte = 0; byte < 256; ++byte)
            of[byte] = Class::Scalar;
        for (const char c : {' ', '\t', '\n', '\r'})
            of[int(c)] = Class::Space;
        for (const char c : {'{', '}', '[', ']', ',', ':'})
            of[int(c)] = Class::Structure;
        of[int('"')] = Class::Quote;
    }

    constexpr Class operator[](unsigned char byte) const { return of[byte]; }
};

constexpr ScalarClasses scalarClasses;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

JsonParseCost::JsonParseCost() = default;

qint64 JsonParseCost::containerBytes(const Level &level, qint64 *transient)
{
    if (level.elements == 0 && level.stringBytes == 0)
        return 0;
    const qint64 list = grownAllocation(arrayHeaderBytes + elementBytes * level.elements);
    const qint64 strings = level.stringBytes > 0 ? grownAllocation(arrayHeaderBytes + 1 + level.stringBytes) +
                                                       allocationOverheadBytes
                                                 : 0;
    // While an array grows, its old block is still held until the new one is
    // filled: at most half the new one.
    qint64 held = std::max(list, strings) / 2;
    if (level.object)
        held += sortBufferBytesPerElement * level.elements;
    *transient = std::max(*transient, held);
    return containerPrivateBytes + list + strings;
}

qint64 JsonParseCost::parsedBytes() const
{
    qint64 transient = peakTransient;
    qint64 open = 0;
    for (const Level &level : levels)
        open += containerBytes(level, &transient);
    return documentBytes + closedBytes + open + transient;
}

qint64 JsonParseCost::parsedBytesOf(const QByteArray &json)
{
    JsonParseCost cost;
    cost.feed(json);
    return cost.parsedBytes();
}

inline void JsonParseCost::startValue()
{
    if (ignoredDepth == 0 && !levels.isEmpty())
        ++levels.last().elements;
}

void JsonParseCost::openContainer(bool object)
{
    if (ignoredDepth > 0 || levels.size() >= nestingLimit) {
        ++ignoredDepth;
        return;
    }
    startValue();
    ++compact;
    Level level;
    level.object = object;
    levels.append(level);
}

void JsonParseCost::closeContainer()
{
    if (ignoredDepth > 0) {
        --ignoredDepth;
        return;
    }
    if (levels.isEmpty())
        return; // a stray bracket: the parser stops there
    ++compact;
    closedBytes += containerBytes(levels.last(), &peakTransient);
    levels.removeLast();
}

qint64 JsonParseCost::scalarCompactBytes() const
{
    if (!scalarIsNumber)
        return scalarLength;
    if (scalarHasExponent || scalarLength > plainNumberDigits)
        return std::max(scalarLength, writtenNumberBytes);
    // ".5" comes back as "0.5".
    return scalarLength + (scalarBareFraction ? 1 : 0);
}

void JsonParseCost::endScalar()
{
    compact += scalarCompactBytes();
    scalarLength = 0;
    token = Token::None;
}

qint64 JsonParseCost::compactBytes() const
{
    return compact + (token == Token::Scalar ? scalarCompactBytes() : 0);
}

inline void JsonParseCost::endString()
{
    token = Token::None;
    if (ignoredDepth > 0)
        return;
    const qint64 characters = stringWide ? 2 * stringRaw : stringRaw;
    const qint64 bytes = stringHeaderBytes + ((characters + 7) & ~qint64(7));
    if (levels.isEmpty())
        closedBytes += bytes + arrayHeaderBytes + allocationOverheadBytes;
    else
        levels.last().stringBytes += bytes;
    compact += stringRaw + 2 + escapedControlExtraBytes * stringControls;
}

void JsonParseCost::feed(const char *data, qsizetype size)
{
    const auto *c = reinterpret_cast<const unsigned char *>(data);
    const auto *const end = c + size;
    while (c != end) {
        switch (token) {
        case Token::String: {
            // Most bytes of a document lie inside strings: they are passed
            // over in a tight loop up to the next quote or backslash.
            const unsigned char *const from = c;
            Class kind = Class::Plain;
            for (;;) {
                while (c != end && stringClasses[*c] == Class::Plain)
                    ++c;
                if (c == end)
                    break;
                kind = stringClasses[*c];
                if (kind == Class::High)
                    stringWide = true;
                else if (kind == Class::Control)
                    ++stringControls;
                else
                    break;
                ++c;
            }
            stringRaw += c - from;
            if (c == end)
                return;
            if (kind == Class::Quote) {
                endString();
            } else {
                ++stringRaw;
                token = Token::Escape;
            }
            ++c;
            continue;
        }
        case Token::Escape:
            ++stringRaw;
            // Qt takes an escape it does not know as the character itself: a
            // control character comes back as "\u00XX", a high byte starts a
            // character beyond ASCII.
            if (*c < 0x20)
                ++stringControls;
            else if (*c >= 0x80)
                stringWide = true;
            if (*c == 'u') {
                token = Token::Unicode;
                unicodeDigits = 4;
                unicodeValue = 0;
            } else {
                token = Token::String;
            }
            ++c;
            continue;
        case Token::Unicode: {
            ++stringRaw;
            const int digit = hexValue(char(*c));
            unicodeValue = unicodeValue * 16 + unsigned(std::max(digit, 0));
            if (digit < 0 || --unicodeDigits == 0) {
                if (digit < 0 || unicodeValue >= 0x80)
                    stringWide = true;
                token = Token::String;
                if (*c == '"')
                    endString(); // the parser has failed here; the string ends all the same
            }
            ++c;
            continue;
        }
        case Token::Scalar:
            if (scalarClasses[*c] == Class::Scalar)
                break;
            endScalar();
            break;
        case Token::None:
            break;
        }

        const bool counted = ignoredDepth == 0;
        switch (*c) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            // Indented documents are mostly runs of blanks between tokens,
            // spaces after a line feed: those go eight at a time.
            for (++c; c != end; ++c) {
                while (end - c >= 8 && std::memcmp(c, "        ", 8) == 0)
                    c += 8;
                if (c == end || !(*c == ' ' || *c == '\n' || *c == '\t' || *c == '\r'))
                    break;
            }
            continue;
        case '{':
        case '[':
            openContainer(*c == '{');
            break;
        case '}':
        case ']':
            closeContainer();
            break;
        case ',':
        case ':':
            compact += counted;
            break;
        case '"':
            startValue();
            token = Token::String;
            stringRaw = 0;
            stringControls = 0;
            stringWide = false;
            break;
        default: {
            if (token != Token::Scalar) {
                token = Token::Scalar;
                startValue();
                // Qt reads a number from whatever else starts a value, and
                // takes one with no digit before its point (".5", "-.5").
                scalarIsNumber = *c == '-' || *c == '.' || (*c >= '0' && *c <= '9');
                scalarLength = 0;
                scalarHasExponent = false;
                scalarBareFraction = false;
                scalarStartsNegative = *c == '-';
            }
            // The rest of the scalar in a tight loop too; it may go on in the
            // next piece.
            const unsigned char *const from = c;
            bool exponent = false;
            for (; c != end && scalarClasses[*c] == Class::Scalar; ++c)
                exponent = exponent || *c == 'e' || *c == 'E';
            if (counted) {
                // Only the first two bytes tell whether the integer part is missing.
                for (const unsigned char *p = from; p != c && scalarLength + (p - from) < 2; ++p) {
                    const qint64 offset = scalarLength + (p - from);
                    if (*p == '.' && (offset == 0 || scalarStartsNegative))
                        scalarBareFraction = true;
                }
                scalarLength += c - from;
                scalarHasExponent = scalarHasExponent || exponent;
            }
            continue;
        }
        }
        ++c;
    }
}
