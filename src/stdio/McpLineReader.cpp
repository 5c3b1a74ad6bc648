/*
 * Cuts a byte stream into lines using one buffer and two offsets, lineStart and scanFrom. readLine
 * searches the buffered bytes and calls fill only when they hold no further newline; takeLine
 * moves both offsets past a line before copying it out.
 */
#include "stdio/McpLineReader.h"

#include <utility>

namespace {

constexpr qint64 chunkSize = 64 * 1024;

} // namespace

McpLineReader::McpLineReader(McpByteSource source, qint64 maxLineBytes)
    : source(std::move(source)), maxLineBytes(maxLineBytes)
{}

McpLineReader::Status McpLineReader::readLine(QByteArray &line)
{
    line.clear();
    for (;;) {
        const qsizetype newline = buffer.indexOf('\n', scanFrom);
        if (newline >= 0) {
            // This newline ends a line already reported as TooLong, so only the offsets move and
            // the search goes on.
            if (std::exchange(skipping, false)) {
                lineStart = scanFrom = newline + 1;
                continue;
            }
            return takeLine(newline, newline + 1, line);
        }
        // Keeps a long line from being searched again from its start after each chunk.
        scanFrom = buffer.size();
        if (skipping) {
            lineStart = buffer.size();
        } else if (heldBytes() > maxLineBytes + 1) {
            // Even a "\r\n" arriving next would leave the line over the bound.
            lineStart = scanFrom = buffer.size();
            // With a bound of 10, eleven held bytes may be ten and a '\r', but twelve cannot fit.
            skipping = true;
            return Status::TooLong;
        }
        if (ended) {
            if (skipping || lineStart >= buffer.size())
                return Status::Ended;
            return takeLine(buffer.size(), buffer.size(), line);
        }
        fill();
    }
}

McpLineReader::Status McpLineReader::takeLine(qsizetype end, qsizetype next, QByteArray &line)
{
    qsizetype length = end - lineStart;
    if (length > 0 && buffer.at(end - 1) == '\r')
        --length;
    const qsizetype start = lineStart;
    lineStart = scanFrom = next;
    // The offsets are already past the terminator, so skipping stays unset; setting it would
    // swallow the next line.
    if (length > maxLineBytes)
        return Status::TooLong;
    line = buffer.mid(start, length);
    return Status::Line;
}

void McpLineReader::fill()
{
    // Drop what was already handed out or skipped, so that neither a stream
    // of short lines nor an endless one keeps growing the buffer.
    if (lineStart > 0) {
        buffer.remove(0, lineStart);
        // Both offsets index the buffer: 70 and 100 become 0 and 30.
        scanFrom -= lineStart;
        lineStart = 0;
    }
    const qsizetype oldSize = buffer.size();
    buffer.resize(oldSize + chunkSize);
    const qint64 count = source ? source(buffer.data() + oldSize, chunkSize) : 0;
    if (count <= 0) {
        buffer.resize(oldSize);
        ended = true;
        return;
    }
    buffer.resize(oldSize + qMin(count, chunkSize));
}
