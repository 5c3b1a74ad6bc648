#pragma once

#include <QByteArray>
#include <QtGlobal>

// Appends a body's next bytes to what has arrived of it. The buffer grows by
// doubling what it holds, as appending would, but never past `most` (what the
// body can come to): so it holds at most twice the bytes that have arrived,
// whatever length was announced, and a body is charged for what it holds.
void appendToBody(QByteArray &body, const char *data, qsizetype size, qint64 most);
