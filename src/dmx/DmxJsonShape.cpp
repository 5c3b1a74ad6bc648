#include "dmx/DmxJsonShape.h"

#include <QIODevice>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>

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
    qint64 size = 0;
    qint64 quotes = 0;
    bool inString = false;
    bool escaped = false;
    bool startOfElement = false; // just after an opening bracket or a comma

    for (const QByteArrayView part : parts) {
        const char *const data = part.data();
        const qsizetype length = part.size();
        size += length;
        qsizetype i = 0;
        while (i < length) {
            if (inString) {
                if (escaped) {
                    // The character after a backslash, whatever it is.
                    const char c = data[i++];
                    sink.put(&c, 1);
                    quotes += c == '"' || c == '\\';
                    escaped = false;
                    continue;
                }
                // Text runs up to the next quote or backslash, copied at once.
                qsizetype end = i;
                while (end < length && data[end] != '"' && data[end] != '\\')
                    ++end;
                sink.put(data + i, end - i);
                i = end;
                if (i == length)
                    break;
                const char c = data[i++];
                sink.put(&c, 1);
                ++quotes;
                if (c == '\\')
                    escaped = true;
                else
                    inString = false;
                continue;
            }
            const char c = data[i++];
            if (startOfElement && c != '}' && c != ']') {
                sink.spaces(4 * emptyContainers.size());
                emptyContainers.back() = false;
                startOfElement = false;
            }
            switch (c) {
            case '"':
                ++quotes;
                inString = true;
                sink.put(&c, 1);
                break;
            case '{':
            case '[':
                sink.put(c == '{' ? "{\n" : "[\n", 2);
                emptyContainers.append(true);
                shape.depth = std::max(shape.depth, int(emptyContainers.size()));
                startOfElement = true;
                break;
            case '}':
            case ']':
                if (emptyContainers.isEmpty())
                    break; // not compact JSON of one document; nothing sensible to write
                if (!emptyContainers.back())
                    sink.put("\n", 1);
                emptyContainers.removeLast();
                sink.spaces(4 * emptyContainers.size());
                sink.put(&c, 1);
                startOfElement = false;
                break;
            case ':':
                sink.put(": ", 2);
                break;
            case ',':
                sink.put(",\n", 2);
                startOfElement = true;
                break;
            default:
                sink.put(&c, 1);
                break;
            }
        }
    }
    sink.put("\n", 1);
    shape.escapedBytes = size + quotes;
    return shape;
}

struct Counter
{
    qint64 bytes = 0;
    void put(const char *, qsizetype n) { bytes += n; }
    void spaces(qsizetype n) { bytes += n; }
};

// Collects the text in pieces of 64 KiB and hands each to the device.
class PieceWriter
{
public:
    explicit PieceWriter(QIODevice &out) : out(out) {}

    void put(const char *data, qsizetype n)
    {
        while (n > 0) {
            const qsizetype room = std::min(n, qsizetype(sizeof piece) - used);
            std::memcpy(piece + used, data, size_t(room));
            used += room;
            data += room;
            n -= room;
            if (used == qsizetype(sizeof piece))
                flush();
        }
    }
    void spaces(qsizetype n)
    {
        while (n > 0) {
            const qsizetype room = std::min(n, qsizetype(sizeof piece) - used);
            std::memset(piece + used, ' ', size_t(room));
            used += room;
            n -= room;
            if (used == qsizetype(sizeof piece))
                flush();
        }
    }
    bool finish()
    {
        flush();
        return ok;
    }

private:
    void flush()
    {
        if (ok && used > 0)
            ok = out.write(piece, used) == used;
        used = 0;
    }

    QIODevice &out;
    char piece[64 * 1024];
    qsizetype used = 0;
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
