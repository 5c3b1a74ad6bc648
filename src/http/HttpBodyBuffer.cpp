/*
 * Appends to a body, growing its room by doubling.
 */
#include "http/HttpBodyBuffer.h"

#include <algorithm>

void appendToBody(QByteArray &body, const char *data, qsizetype size, qint64 most)
{
    const qint64 needed = qint64(body.size()) + size;
    // At 60 bytes, 10 more with most 100 reserve 100, not 120.
    if (needed > body.capacity())
        body.reserve(qsizetype(std::max(needed, std::min(most, 2 * qint64(body.size())))));
    body.append(data, size);
}
