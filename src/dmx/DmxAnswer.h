#pragma once

#include "budget/MemoryBudget.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// What a DMX tool answers: its tool result, that result already written as
// compact JSON (so that the thread that sends it need not write it again),
// and what answering it holds in the memory budget until the response that
// carries it has been written.
struct DmxAnswer
{
    QJsonObject result;
    QByteArray written; // empty: not written
    MemoryReservation memory;

    static DmxAnswer failure(const QString &error)
    {
        return {{{QStringLiteral("success"), false}, {QStringLiteral("error"), error}}, {}, {}};
    }
};
