#pragma once

#include <QByteArray>

#include <functional>

// Fills `buffer` with at most `capacity` bytes and returns how many it wrote;
// 0 or a negative count means the input has ended.
using McpByteSource = std::function<qint64(char *buffer, qint64 capacity)>;

// Splits a byte stream into lines at "\n", dropping one "\r" before it; a last
// line without a terminator is still returned. A line longer than the bound is
// reported as soon as that is certain and its remaining bytes are skipped up
// to its newline without being kept, so memory stays bounded even when no
// newline ever comes.
class McpLineReader
{
public:
    enum class Status {
        Line,    // `line` holds the next line, without its terminator
        TooLong, // the next line was longer than the bound; `line` is empty
        Ended,   // the input has ended and nothing is left
    };

    McpLineReader(McpByteSource source, qint64 maxLineBytes);

    Status readLine(QByteArray &line);

    // Bytes held from the source that have not been handed out or dropped.
    qsizetype heldBytes() const { return buffer.size() - lineStart; }

private:
    Status takeLine(qsizetype end, qsizetype next, QByteArray &line);
    void fill();

    McpByteSource source;
    qint64 maxLineBytes;
    QByteArray buffer;
    qsizetype lineStart = 0; // first byte not yet returned
    qsizetype scanFrom = 0;  // bytes before this hold no "\n" after lineStart
    bool skipping = false;   // inside a line already reported as too long
    bool ended = false;
};
