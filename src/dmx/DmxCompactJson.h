#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

// Byte for byte what QJsonDocument::toJson(QJsonDocument::Compact) writes for
// the document, written in one pass into one growing buffer. Qt's writer
// appends every token through QByteArray's general insert and makes a
// temporary text of every string on the way, which cost several times the
// parse of the show files it answers with.
// `expectedBytes`, when known (an upper bound from the parse-cost scan of
// the file the document came from), is reserved at once, so that a large
// text is not moved and mapped afresh at every doubling.
QByteArray dmxCompactJson(const QJsonObject &document, qsizetype expectedBytes = 0);
QByteArray dmxCompactJson(const QJsonArray &document, qsizetype expectedBytes = 0);
