#pragma once

#include "http/HttpLineSplitter.h"

#include <QByteArray>
#include <QtGlobal>

// Decodes a body framed by chunks (size line, data, line end; a last chunk of
// size 0, then trailer lines up to an empty one) from bytes that may arrive
// split at any point. Pure: no sockets, no event loop. Chunk sizes are
// hexadecimal digits only; extensions after ";" and trailer fields are read
// over and dropped. Lines end with "\n" or "\r\n".
class HttpChunkDecoder
{
public:
    enum class Status {
        NeedMore,
        Done,
        Malformed,    // not a chunked body
        BodyTooLarge, // a chunk would take the body past its bound
        LineTooLarge, // a size or trailer line passed its bound without ending
    };

    // Both bounds hold as the bytes arrive: nothing past them is kept.
    HttpChunkDecoder(qint64 maxLineBytes, qint64 maxBodyBytes);

    // Appends the data of the chunks found in data to body, and returns how
    // many bytes it used: all of them while the body goes on, fewer once it
    // has ended (the rest follows the body) or failed.
    qsizetype decode(const char *data, qsizetype size, QByteArray &body);

    Status status() const { return current; }
    // Bytes of chunk data decoded so far.
    qint64 decodedBytes() const { return decoded; }

private:
    enum class Step { SizeLine, Data, DataEnd, Trailers };

    // Takes one line (without its line end); false when none has ended yet.
    bool takeLine(const char *&data, const char *end, QByteArray &line);
    void readSizeLine(const QByteArray &line);

    qint64 maxLineBytes;
    qint64 maxBodyBytes;
    Status current = Status::NeedMore;
    Step step = Step::SizeLine;
    HttpLineSplitter lines;
    qint64 remaining = 0; // of the current chunk
    qint64 decoded = 0;
};
