/*
 * Charges the steps of one read or write to a single budget pool, all against one deadline set at
 * construction, so time spent waiting in one step shortens the next. File bytes sit in a
 * reservation that parsed() empties, while parse and answer charges add up in the one answer()
 * returns.
 */
#include "dmx/DmxMemory.h"

#include "budget/JsonParseCost.h"
#include "budget/ResourceLimits.h"

#include <utility>

namespace {

constexpr MemoryBudget::Pool pool = MemoryBudget::Pool::ParsedJson;

} // namespace

DmxMemory::DmxMemory(QString subject)
    : what(std::move(subject)), deadline(ResourceLimits::effective(ResourceLimits::fileWorkRoomWaitMs))
{}

bool DmxMemory::take(MemoryReservation &into, qint64 bytes, const char *once)
{
    // With capacity 100, 30 held and 20 transient, a request for 60 fails at once, while 50 may
    // wait for room.
    const qint64 capacity = MemoryBudget::capacity(pool);
    // What this one call would hold at once could never fit, whoever else gave room back.
    if (bytes > capacity - held.bytes() - transient.bytes()) {
        why = QStringLiteral("%1 larger than %2 bytes once %3 (bound maxParsedJsonBytes)")
                  .arg(what)
                  .arg(capacity)
                  .arg(QLatin1String(once));
        return false;
    }
    if (!into.takeMoreWithin(pool, bytes, deadline)) {
        why = QStringLiteral("Not enough memory free to answer now, retry later (bound maxParsedJsonBytes)");
        return false;
    }
    return true;
}

bool DmxMemory::coverFileBytes(qint64 size)
{
    return take(transient, size, "read");
}

bool DmxMemory::coverParse(const QByteArray &bytes)
{
    JsonParseCost cost;
    cost.feed(bytes);
    // Set before the charge, so the figure stands even when the take fails.
    compactAtMost = cost.compactBytes();
    return take(held, cost.parsedBytes() + cost.compactBytes(), "parsed");
}

void DmxMemory::parsed()
{
    transient.release();
    transient = MemoryReservation();
}

bool DmxMemory::coverAnswer(qint64 compactBytes, qint64 escapedBytes)
{
    return take(held, MemoryBudget::writtenResultCharge(compactBytes, escapedBytes), "answered");
}
