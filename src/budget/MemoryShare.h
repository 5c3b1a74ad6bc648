#pragma once

#include "budget/MemoryBudget.h"

#include <functional>
#include <memory>

// What one client may hold of a pool at once, across all its requests and the
// answers that wait to be written for it. A client that stops taking its
// answers keeps them, and what they hold, for as long as it likes; with a
// share it holds no more than its share, and the rest of the pool stays for
// everyone else. The stdio transport, whose client is one, keeps one.
//
// A request larger than the whole share is still taken, alone: when the
// client holds nothing else.
class MemoryShare
{
public:
    MemoryShare(MemoryBudget::Pool pool, qint64 most);

    qint64 held() const;
    qint64 most() const { return bound; }

    // Blocks the calling thread until `bytes` more fit within the share, or
    // the client holds nothing, or `givenUp` (asked after each
    // MemoryBudget::wakeWaiters()) says so. Never on the main thread.
    void waitForRoom(qint64 bytes, const std::function<bool()> &givenUp = nullptr) const;

    // Waits in the pool's line for `bytes` (MemoryReservation::waitFor);
    // they count against the share, and so does whatever the reservation
    // absorbs later (the answers its request receives).
    MemoryReservation waitInTurn(qint64 bytes, const std::function<bool()> &givenUp = nullptr) const;

private:
    MemoryBudget::Pool pool;
    qint64 bound;
    std::shared_ptr<MemoryAccount::ShareBooks> books;
};
