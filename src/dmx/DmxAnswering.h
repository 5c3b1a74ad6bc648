#pragma once

#include "dmx/DmxAnswer.h"
#include "dmx/DmxJsonFile.h"

#include <QJsonObject>
#include <QString>

class DmxMemory;

// A read's answer: the result written as compact JSON, with its response
// charged; a failure with the charge's text when it cannot be.
DmxAnswer answerDmxResult(const QJsonObject &result, DmxMemory &memory);

// How a write of one show file went, before its family words the failures
// of the file system.
struct DmxStored
{
    enum Status { Ok, Refused, CannotCreateDirectory, CannotWrite };
    Status status = Ok;
    DmxAnswer answer;  // Ok: the answer; Refused: the failure, in its bound's words
    QString directory; // CannotCreateDirectory: the folder's absolute path
};

// Writes a show file from the result a successful write answers with,
// {member: value, "success": true}: the file holds the member's value, or
// with `fileIsObject` an object holding just that member. Before anything is
// written, the file's nesting and size are checked against their bounds and
// the answer's response is charged; `subject` names the file in those texts.
DmxStored storeDmxResult(const QString &path, const QJsonObject &result, const QString &member,
                         bool fileIsObject, const QString &subject, DmxMemory &memory);
