#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <initializer_list>

class QIODevice;

// Figures of a JSON document worked out in one pass over the compact JSON Qt's
// writer made of it, so that what writing it indented and answering it will
// cost can be known, and its nesting bounded, before either is done.
struct DmxJsonShape
{
    int depth = 0;            // levels of containers
    qint64 escapedBytes = 0;  // the compact text once escaped as the body of a JSON string
    qint64 indentedBytes = 0; // what QJsonDocument::toJson(Indented) writes for it
};

// `compact` is one object or array as QJsonDocument::toJson(Compact) writes
// it, given in consecutive parts (so that a document can be cut out of a
// larger text without a copy).
DmxJsonShape dmxJsonShape(std::initializer_list<QByteArrayView> compact);

// Writes to `out` byte for byte what QJsonDocument::toJson(Indented) writes
// for the document whose compact JSON is `compact`, in pieces, so that the
// indented text (several times the compact one) is never held whole. False
// when a write fails.
bool writeIndentedJson(std::initializer_list<QByteArrayView> compact, QIODevice &out);

// The bytes of `compact` once escaped as the body of a JSON string.
qint64 escapedJsonBytes(QByteArrayView compact);
