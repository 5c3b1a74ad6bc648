#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QJsonObject>

#include "budget/MemoryBudget.h"

#include <utility>

// What one tool call comes to: its tool result and, when the tool had it at
// hand, that result already written as compact JSON (in pieces, joined as they
// are). A piece handed out again unchanged, sharing its bytes, is text that
// repeats from call to call, such as a configuration that did not change.
struct McpToolOutcome
{
    McpToolOutcome() = default;
    McpToolOutcome(QJsonObject result) : result(std::move(result)) {}
    McpToolOutcome(QJsonObject result, QByteArrayList written)
        : result(std::move(result)), written(std::move(written))
    {}

    QJsonObject result;
    // Empty: not written yet. Else, joined, byte for byte what the JSON writer
    // makes of `result` in compact form.
    QByteArrayList written;
    // What the answers of the main application behind it hold in the memory
    // budget; it travels with the outcome up to the response that carries
    // it, and goes back once that has been written.
    MemoryReservation memory;
};
