#pragma once

#include <QByteArray>

#include <functional>

// Fills `buffer` with at most `capacity` bytes and returns how many it wrote;
// 0 or a negative count means the input has ended.
using McpByteSource = std::function<qint64(char *buffer, qint64 capacity)>;

// Splits a byte stream into lines at "\n", dropping one "\r" before it. Lines
// may be of any length; a last line without a terminator is still returned.
class McpLineReader
{
public:
    explicit McpLineReader(McpByteSource source);

    // The next line without its terminator; false once the input has ended
    // and nothing is left.
    bool readLine(QByteArray &line);

private:
    void fill();

    McpByteSource source;
    QByteArray buffer;
    qsizetype lineStart = 0; // first byte not yet returned
    qsizetype scanFrom = 0;  // bytes before this hold no "\n" after lineStart
    bool ended = false;
};
