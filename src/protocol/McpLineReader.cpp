/*
 * Cuts the bytes of a source into lines. readLine searches the buffer from scanFrom, hands out
 * what lies between lineStart and the newline, and calls fill for another chunk when there is
 * none. lineStart never passes scanFrom.
 */
#include "McpLineReader.h"

namespace {

constexpr qint64 chunkSize = 64 * 1024;

QByteArray withoutCarriageReturn(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

McpLineReader::McpLineReader(McpByteSource source) : source(std::move(source)) {}

bool McpLineReader::readLine(QByteArray &line)
{
    for (;;) {
        const qsizetype newline = buffer.indexOf('\n', scanFrom);
        if (newline >= 0) {
            line = withoutCarriageReturn(buffer.mid(lineStart, newline - lineStart));
            lineStart = scanFrom = newline + 1;
            return true;
        }
        // These bytes hold no newline, so the next search starts after them.
        scanFrom = buffer.size();
        // A last line without a newline still counts: "a\nb" gives "a", then "b", then false.
        if (ended) {
            if (lineStart >= buffer.size())
                return false;
            line = withoutCarriageReturn(buffer.mid(lineStart));
            lineStart = buffer.size();
            return true;
        }
        fill();
    }
}

void McpLineReader::fill()
{
    // Drop what was already handed out so a stream of short lines does not
    // keep growing the buffer.
    if (lineStart > 0) {
        buffer.remove(0, lineStart);
        scanFrom -= lineStart;
        lineStart = 0;
    }
    const qsizetype oldSize = buffer.size();
    buffer.resize(oldSize + chunkSize);
    const qint64 count = source ? source(buffer.data() + oldSize, chunkSize) : 0;
    // A missing source, or a count of zero or less, ends the input for good.
    if (count <= 0) {
        buffer.resize(oldSize);
        ended = true;
        return;
    }
    buffer.resize(oldSize + qMin(count, chunkSize));
}
