/*
 * Decodes a chunked body as a state machine that can stop and resume at any byte. decode() loops
 * over the input: lines go through takeLine() to the splitter, which keeps an unfinished one for
 * the next call, while chunk data goes straight to the caller's body. `step` says what is expected
 * next, and the loop ends for good once `current` leaves NeedMore. Nothing here resets it, so one
 * decoder serves one body.
 */
#include "http/HttpChunkDecoder.h"

#include "http/HttpBodyBuffer.h"
#include "http/HttpSyntax.h"

#include <algorithm>

namespace {

// More significant hexadecimal digits than this do not fit in 60 bits, far
// beyond any bound a caller gives.
constexpr qsizetype maxSignificantHexDigits = 15;

} // namespace

HttpChunkDecoder::HttpChunkDecoder(qint64 maxLineBytes, qint64 maxBodyBytes)
    : maxLineBytes(maxLineBytes), maxBodyBytes(maxBodyBytes)
{}

bool HttpChunkDecoder::takeLine(const char *&data, const char *end, QByteArray &line)
{
    // The bound is on the line; its "\n" comes on top.
    switch (lines.take(data, end, maxLineBytes + 1, line)) {
    case HttpLineSplitter::Result::Line:
        return true;
    case HttpLineSplitter::Result::TooLong:
        current = Status::LineTooLarge;
        return false;
    case HttpLineSplitter::Result::NeedMore:
        break;
    }
    return false;
}

void HttpChunkDecoder::readSizeLine(const QByteArray &line)
{
    // chunk-size [ BWS ";" extension ]: blanks only before an extension.
    QByteArray digits = line;
    const qsizetype semicolon = line.indexOf(';');
    if (semicolon >= 0) {
        digits.truncate(semicolon);
        while (!digits.isEmpty() && isSpaceOrTab(digits.back()))
            digits.chop(1);
    }
    if (!isHexDigits(digits)) {
        current = Status::Malformed;
        return;
    }
    // Leading zeros do not count towards the digit limit, but the last digit stays even if it is
    // zero: "000" is read as "0", and "01a" as "1a", which is 26.
    qsizetype firstSignificant = 0;
    while (firstSignificant + 1 < digits.size() && digits.at(firstSignificant) == '0')
        ++firstSignificant;
    if (digits.size() - firstSignificant > maxSignificantHexDigits) {
        current = Status::BodyTooLarge;
        return;
    }
    const qint64 size = digits.mid(firstSignificant).toLongLong(nullptr, 16);
    // Subtracting keeps the test from overflowing, as size + decoded could for a bound near the
    // type's maximum. With a bound of 100 and 90 bytes decoded, a chunk of 10 passes and one of 11
    // is refused before its data is read.
    if (size > maxBodyBytes - decoded) {
        current = Status::BodyTooLarge;
        return;
    }
    remaining = size;
    step = size == 0 ? Step::Trailers : Step::Data;
}

qsizetype HttpChunkDecoder::decode(const char *data, qsizetype size, QByteArray &body)
{
    const char *p = data;
    const char *const end = data + size;
    QByteArray line;
    while (current == Status::NeedMore && p < end) {
        switch (step) {
        case Step::SizeLine:
            if (takeLine(p, end, line))
                readSizeLine(line);
            break;
        case Step::Data: {
            const qsizetype take = qsizetype(std::min<qint64>(remaining, end - p));
            appendToBody(body, p, take, maxBodyBytes);
            p += take;
            remaining -= take;
            decoded += take;
            // Data is entered only with a size above zero, so each pass takes at least one byte
            // and the loop cannot stall.
            if (remaining == 0)
                step = Step::DataEnd;
            break;
        }
        case Step::DataEnd:
            if (!takeLine(p, end, line))
                break;
            // The line end after a chunk's data shows up as an empty line; other bytes there mean
            // the data ran past its announced size.
            if (line.isEmpty())
                step = Step::SizeLine;
            else
                current = Status::Malformed;
            break;
        case Step::Trailers:
            if (takeLine(p, end, line) && line.isEmpty())
                current = Status::Done;
            break;
        }
    }
    return p - data;
}
