#pragma once

#include <QByteArray>
#include <QVarLengthArray>
#include <QtGlobal>

// What Qt's JSON parser will hold in memory for a document, worked out from
// its bytes in one pass without building anything, so that a budget can be
// charged before the parse instead of after it. The bytes may come in pieces
// (an answer as it arrives); state is bounded by the parser's nesting limit.
//
// The figures follow how Qt 6 stores a parsed document (measured with
// bench/json-cost, see the README): every value, and every key of an object,
// is a 16-byte element in its container's list; a container with elements
// costs its private part and that list, whose capacity Qt rounds up to a
// power of two; an empty container costs nothing beyond its element; strings
// live in their container's byte array as a length and their characters, one
// byte each when all are ASCII, two (UTF-16) otherwise. The estimate is an
// upper bound of the heap the parsed document holds, and of what the parse
// holds at its peak, for any input, valid or not.
class JsonParseCost
{
public:
    JsonParseCost();

    void feed(const char *data, qsizetype size);
    void feed(const QByteArray &bytes) { feed(bytes.constData(), bytes.size()); }

    // Heap bytes the parse of everything fed so far needs at most; containers
    // still open count as if they closed now.
    qint64 parsedBytes() const;

    // Upper bound of the length of the document written back as compact JSON
    // (a tool result or a response that carries it).
    qint64 compactBytes() const;

    // The two figures of a whole document.
    static qint64 parsedBytesOf(const QByteArray &json);

    // Qt's parser refuses documents nested deeper; what lies deeper is never built.
    static constexpr int nestingLimit = 1024;

private:
    struct Level
    {
        qint64 elements = 0;
        qint64 stringBytes = 0;
        bool object = false;
    };

    void openContainer(bool object);
    void closeContainer();
    void startValue();
    void endString();
    void endScalar();
    qint64 scalarCompactBytes() const;
    // What a container holds once closed; raises `transient` to what it
    // holds beyond that for a moment while it is built.
    static qint64 containerBytes(const Level &level, qint64 *transient);

    enum class Token { None, Scalar, String, Escape, Unicode };

    QVarLengthArray<Level, 16> levels; // open containers, outermost first
    int ignoredDepth = 0;              // containers open beyond the nesting limit
    Token token = Token::None;
    qint64 stringRaw = 0;        // bytes of the current string between its quotes
    qint64 stringControls = 0;   // control characters among them, which Qt takes as they are
    bool stringWide = false;     // it holds a character outside ASCII
    int unicodeDigits = 0;       // hex digits of a \u escape still to come
    bool scalarIsNumber = false; // the scalar under way (a number or a literal)
    bool scalarHasExponent = false;
    bool scalarStartsNegative = false;
    bool scalarBareFraction = false; // no digit before its point: Qt writes a "0" there
    qint64 scalarLength = 0;
    unsigned unicodeValue = 0;
    qint64 closedBytes = 0;   // containers already closed
    qint64 peakTransient = 0; // the most a closed container held only while it was built
    qint64 compact = 0;
};
