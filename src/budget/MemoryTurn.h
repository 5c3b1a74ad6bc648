#pragma once

#include "budget/MemoryBudget.h"

#include <QDeadlineTimer>

#include <functional>
#include <memory>

namespace MemoryAccount {
struct Waiter;
}

// A new request's place in the line for room in a pool. The line is served in
// arrival order, from whichever thread gives room back: room is set aside for
// the first in line as soon as it fits, and nothing new overtakes it while it
// waits (MemoryReservation::takeInTurn fails meanwhile). So a request that
// needs much room is served in its turn instead of losing it, again and again,
// to smaller ones that each fit in what is left.
//
// A turn made on the main thread learns that it was served from
// MemoryBudget::Notifier::released, and then takes its room with take().
// Leaving, or destroying the turn, gives back room set aside and not taken.
class MemoryTurn
{
public:
    MemoryTurn() = default; // no place in any line
    // Joins the line of `pool` for `bytes`; served at once when nobody is
    // ahead and they fit. `bytes` over the whole budget can never be served.
    MemoryTurn(MemoryBudget::Pool pool, qint64 bytes);
    ~MemoryTurn();

    MemoryTurn(MemoryTurn &&other) noexcept;
    MemoryTurn &operator=(MemoryTurn &&other) noexcept;
    MemoryTurn(const MemoryTurn &) = delete;
    MemoryTurn &operator=(const MemoryTurn &) = delete;

    bool isServed() const;
    // The room set aside, once served; afterwards it goes back with the
    // reservation. Holds nothing before, or when taken already.
    MemoryReservation take();
    // Gives up the place (and any room set aside and not taken).
    void leave();

    // Joins the line and blocks the calling thread until served, counting the
    // bytes against `share` when given (see MemoryReservation::waitFor).
    static MemoryReservation waitFor(MemoryBudget::Pool pool, qint64 bytes,
                                     const std::shared_ptr<MemoryAccount::ShareBooks> &share = nullptr,
                                     const std::function<bool()> &givenUp = nullptr,
                                     QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

private:
    std::shared_ptr<MemoryAccount::Waiter> waiter;
};
