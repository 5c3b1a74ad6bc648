/*
 * Reserves parsed-JSON budget for one stdio line and words the refusal, both from the same
 * stdioLineCharge, so the logged size is the one requested.
 */
#include "McpStdioMemory.h"

MemoryReservation McpStdioMemory::chargeLine(const QByteArray &line)
{
    return MemoryReservation::waitFor(MemoryBudget::Pool::ParsedJson, MemoryBudget::stdioLineCharge(line));
}

QString McpStdioMemory::refusal(const QByteArray &line)
{
    return QStringLiteral(
               "line needs %1 bytes of memory to be handled, more than %2 (bound maxParsedJsonBytes)")
        .arg(MemoryBudget::stdioLineCharge(line))
        .arg(MemoryBudget::capacity(MemoryBudget::Pool::ParsedJson));
}
