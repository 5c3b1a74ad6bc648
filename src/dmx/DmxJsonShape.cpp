#include "dmx/DmxJsonShape.h"

#include <QIODevice>
#include <QVarLengthArray>

#include <algorithm>

namespace {

// Qt's indented writer puts every element of a container on a line of its
// own, four spaces deeper than the container, a blank after each key's colon,
// a newline after each comma and after an opening bracket, and the closing
// bracket on a line of its own at the container's indentation (also for an
// empty container); the document ends with a newline. Everything else is the
// compact text, so the indented text follows from the compact tokens alone.
// The one pass serves both the figures (a sink that counts) and the writing.
template <typename Sink> DmxJsonShape indent(std::initializer_list<QByteArrayView> parts, Sink &sink)
{
    QVarLengthArray<bool, 64> emptyContainers; // one per open container: nothing in it yet
    DmxJsonShape shape;
    qint64 quotes = 0;
    bool inString = false;
    bool escaped = false;
    bool startOfElement = false; // just after an opening bracket or a comma

    qint64 size = 0;
    for (const QByteArrayView compact : parts) {
        size += compact.size();
        for (const char c : compact) {
            if (inString) {
                sink.put(c);
                if (c == '"' || c == '\\')
                    ++quotes;
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    inString = false;
                continue;
            }
            if (startOfElement && c != '}' && c != ']') {
                sink.spaces(4 * emptyContainers.size());
                emptyContainers.back() = false;
                startOfElement = false;
            }
            switch (c) {
            case '"':
                ++quotes;
                inString = true;
                sink.put(c);
                break;
            case '{':
            case '[':
                sink.put(c);
                sink.put('\n');
                emptyContainers.append(true);
                shape.depth = std::max(shape.depth, int(emptyContainers.size()));
                startOfElement = true;
                break;
            case '}':
            case ']':
                if (emptyContainers.isEmpty())
                    break; // not compact JSON of one document; nothing sensible to write
                if (!emptyContainers.back())
                    sink.put('\n');
                emptyContainers.removeLast();
                sink.spaces(4 * emptyContainers.size());
                sink.put(c);
                startOfElement = false;
                break;
            case ':':
                sink.put(':');
                sink.put(' ');
                break;
            case ',':
                sink.put(',');
                sink.put('\n');
                startOfElement = true;
                break;
            default:
                sink.put(c);
                break;
            }
        }
    }
    sink.put('\n');
    shape.escapedBytes = size + quotes;
    return shape;
}

struct Counter
{
    qint64 bytes = 0;
    void put(char) { ++bytes; }
    void spaces(qsizetype n) { bytes += n; }
};

// Collects the text in pieces of about 64 KiB and hands each to the device.
class PieceWriter
{
public:
    explicit PieceWriter(QIODevice &out) : out(out) { piece.reserve(pieceBytes + 4096); }

    void put(char c)
    {
        piece.append(c);
        if (piece.size() >= pieceBytes)
            flush();
    }
    void spaces(qsizetype n)
    {
        piece.append(n, ' ');
        if (piece.size() >= pieceBytes)
            flush();
    }
    bool finish()
    {
        flush();
        return ok;
    }

private:
    static constexpr qsizetype pieceBytes = 64 * 1024;

    void flush()
    {
        if (ok && !piece.isEmpty())
            ok = out.write(piece) == piece.size();
        piece.resize(0);
    }

    QIODevice &out;
    QByteArray piece;
    bool ok = true;
};

} // namespace

DmxJsonShape dmxJsonShape(std::initializer_list<QByteArrayView> compact)
{
    Counter counter;
    DmxJsonShape shape = indent(compact, counter);
    shape.indentedBytes = counter.bytes;
    return shape;
}

bool writeIndentedJson(std::initializer_list<QByteArrayView> compact, QIODevice &out)
{
    PieceWriter writer(out);
    indent(compact, writer);
    return writer.finish();
}

qint64 escapedJsonBytes(QByteArrayView compact)
{
    return compact.size() + std::count(compact.begin(), compact.end(), '"') +
           std::count(compact.begin(), compact.end(), '\\');
}
