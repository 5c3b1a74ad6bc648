#pragma once

#include "budget/MemoryBudget.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

// What one DMX read or write holds in the memory budget (parsed JSON) while it
// works and answers. Each step takes its bytes before it allocates them,
// waiting up to fileWorkRoomWaitMs for room; a step that could never fit, or
// that finds no room in time, fails and leaves its text in failure().
// Runs on a worker thread, never on the main one.
class DmxMemory
{
public:
    // `subject` names what is charged in the failure texts ("DMX scenes file").
    explicit DmxMemory(QString subject);

    // A file's bytes while they are read and parsed; given back by parsed().
    bool coverFileBytes(qint64 size);
    // Their parse, and the compact text the answer will be written as.
    bool coverParse(const QByteArray &bytes);
    void parsed();

    // The response around the answer, already written as compact JSON
    // (`compactBytes`, `escapedBytes` once escaped as a string's text).
    bool coverAnswer(qint64 compactBytes, qint64 escapedBytes);

    // The most the parsed document's compact text can take (0: nothing parsed).
    qint64 compactBytesAtMost() const { return compactAtMost; }

    const QString &failure() const { return why; }
    const QString &subject() const { return what; }
    // What travels with the answer until its response has been written.
    MemoryReservation answer() const { return held; }

private:
    bool take(MemoryReservation &into, qint64 bytes, const char *once);

    QString what;
    QDeadlineTimer deadline;
    MemoryReservation transient; // a file's bytes, only while they are parsed
    MemoryReservation held;
    QString why;
    qint64 compactAtMost = 0;
};
