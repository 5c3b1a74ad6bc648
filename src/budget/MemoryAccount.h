#pragma once

#include "budget/MemoryBudget.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>

#include <deque>
#include <memory>

// The books behind MemoryReservation, MemoryTurn and MemoryShare: what each
// pool has given out, who waits in line for room, and what each client's
// share holds. One mutex guards all of it. Only the budget library reads
// these; everyone else goes through the classes above.
namespace MemoryAccount {

// What one client (MemoryShare) holds across its reservations.
struct ShareBooks
{
    qint64 held = 0;
};

// One place in a pool's line.
struct Waiter
{
    MemoryBudget::Pool pool;
    qint64 bytes = 0;
    std::shared_ptr<ShareBooks> share; // counted against it once served; may be null
    bool served = false;               // its bytes are set aside, counted in the pool's use
    bool taken = false;                // and handed over to a reservation
};

struct Books
{
    QMutex mutex;
    // Woken whenever bytes go back to a pool or room is set aside for a
    // waiter: the blocking waits look again.
    QWaitCondition changed;
    qint64 used[2] = {0, 0};
    int waiting[2] = {0, 0}; // threads blocked on `changed`, for each pool
    std::deque<std::shared_ptr<Waiter>> line[2];
};

// Never destroyed: a reservation may be given back by whatever outlives the
// other globals at the end of the process (a cache, a writer still unwinding).
Books &books();
int indexOf(MemoryBudget::Pool pool);

// With the mutex held: sets room aside for the head of `pool`'s line, and for
// each one behind it in turn, while it fits. Nobody behind a head that does
// not fit is served. True when anyone was.
bool serveLine(Books &account, MemoryBudget::Pool pool);

// Puts a waiter in line, served at once when nobody is ahead and it fits.
// With the mutex held.
void join(Books &account, const std::shared_ptr<Waiter> &waiter);

// Takes a waiter out of line, giving back what was set aside for it and not
// handed over; those behind it may then be served. With the mutex held.
void leave(Books &account, const std::shared_ptr<Waiter> &waiter);

// With the mutex no longer held: tells whoever waits on the main thread
// (MemoryBudget::Notifier) that room was given back or set aside.
// Nothing is told once the notifier is gone with the process's other globals.
void announce();

// With the mutex held: blocks on `changed` until woken or `deadline`, counted
// among the pool's waiters meanwhile.
void wait(Books &account, MemoryBudget::Pool pool,
          QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

} // namespace MemoryAccount
