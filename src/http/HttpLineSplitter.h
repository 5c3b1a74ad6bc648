#pragma once

#include <QByteArray>
#include <QtGlobal>

// Takes lines, one at a time, out of bytes that may arrive split at any
// point; lines end with "\n" or "\r\n". How many bytes a line may take is
// given with each call, so that a bound per line (chunk sizes) and a bound on
// a whole block of lines (an answer's header) both hold as the bytes arrive:
// nothing past the bound is kept.
class HttpLineSplitter
{
public:
    enum class Result { Line, NeedMore, TooLong };

    // Moves data past the bytes it uses. Line: `line` holds the line without
    // its line end, and lastLineBytes() what it took with it. NeedMore: all
    // bytes are kept until the line ends. TooLong: the line, its line end
    // counted, would take more than `room` bytes; what was kept is dropped.
    Result take(const char *&data, const char *end, qint64 room, QByteArray &line);

    // The bytes the last line taken used, its line end included.
    qint64 lastLineBytes() const { return lastLine; }

    void clear();

private:
    QByteArray partial;
    qint64 lastLine = 0;
};
