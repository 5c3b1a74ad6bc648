#pragma once

#include "MemoryBudget.h"

#include <QByteArray>
#include <QString>

// What the stdio transport charges to the memory budget for one line.
namespace McpStdioMemory {

// Takes the line's charge (MemoryBudget::stdioLineCharge), waiting while
// other requests hold the room; holds nothing when the line could not fit
// even alone. Blocks: for the stdio thread only.
MemoryReservation chargeLine(const QByteArray &line);

// The reason logged when a line could not fit even alone.
QString refusal(const QByteArray &line);

} // namespace McpStdioMemory
