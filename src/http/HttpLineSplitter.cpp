/*
 * Cuts lines out of arriving bytes, holding an unfinished one in `partial` until a later take()
 * brings its "\n".
 */
#include "http/HttpLineSplitter.h"

#include <cstring>

HttpLineSplitter::Result HttpLineSplitter::take(const char *&data, const char *end, qint64 room,
                                                QByteArray &line)
{
    const char *newline = static_cast<const char *>(std::memchr(data, '\n', size_t(end - data)));
    const char *stop = newline ? newline + 1 : end;
    // Tested before copying, with the kept bytes counted: with 8 kept and room for 10, 3 more are
    // refused and `data` stays unmoved.
    if (partial.size() + (stop - data) > room) {
        clear();
        return Result::TooLong;
    }
    if (!newline) {
        partial.append(data, end - data);
        data = end;
        return Result::NeedMore;
    }
    lastLine = partial.size() + (stop - data);
    if (partial.isEmpty()) {
        line = QByteArray(data, newline - data);
    } else {
        line = partial;
        line.append(data, newline - data);
        partial.clear();
    }
    // Stripped after joining, since "\r" and "\n" may arrive in different calls.
    if (line.endsWith('\r'))
        line.chop(1);
    data = stop;
    return Result::Line;
}

void HttpLineSplitter::clear()
{
    partial = QByteArray();
}
