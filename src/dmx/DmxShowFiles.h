#pragma once

#include "dmx/DmxAnswer.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The four DMX show files beside the executable, as the DMX tools read and
// write them. Every operation answers a whole tool result: success with the
// file's member (fixtures, scenes or patterns), or success false with error.
// The values are in the order of the rows in DmxShowFiles.cpp.
enum class DmxShowFile { Fixtures, Scenes, MovementPatterns, LaserPatterns };

QJsonObject readDmxShowFile(DmxShowFile file);
// The same with the result written as compact JSON and what answering it
// holds in the memory budget (the file's bytes and parse were charged while
// they were held). Fails with its bound's text when it cannot be charged.
DmxAnswer answerDmxShowFileRead(DmxShowFile file);

// Whether the file takes an object as well as an array. The fixtures file
// takes an array only, so that a malformed call never replaces it with an
// empty list; scenes and patterns take either.
bool dmxShowFileTakesObject(DmxShowFile file);

// Why the content cannot be written to the file ("fixtures must be array",
// "scenes must be object or array", "patterns must be object or array"), or
// an empty text when it can.
QString dmxShowFileContentError(DmxShowFile file, const QJsonValue &content);

// Replaces the file with the content. Fixtures are normalised, bounded per
// write and answered as the file now holds them; scenes and patterns are
// stored whole. Content the file does not take is answered with
// dmxShowFileContentError and the file is left as it was.
QJsonObject writeDmxShowFile(DmxShowFile file, const QJsonValue &content);
// The same as an answer. Before anything is written, the file's nesting
// (maxDmxValueDepth) and indented size (maxDmxFileBytes) are checked and the
// answer's response is charged; the indented text is never held whole.
DmxAnswer answerDmxShowFileWrite(DmxShowFile file, const QJsonValue &content);
