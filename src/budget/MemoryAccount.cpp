/*
 * Serves each pool's line from its head. Room is counted as used before its waiter wakes, so
 * nobody else can take it meanwhile. Blocked threads hear of it through `changed`, while
 * announce() signals the notifier separately, outside the mutex.
 */
#include "budget/MemoryAccount.h"

#include <QGlobalStatic>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>

namespace {

Q_GLOBAL_STATIC(MemoryBudget::Notifier, processNotifier)

// Whether the notifier was made: nobody can be waiting for it before.
std::atomic<bool> notifierMade{false};

} // namespace

MemoryAccount::Books &MemoryAccount::books()
{
    static Books *const instance = new Books;
    return *instance;
}

int MemoryAccount::indexOf(MemoryBudget::Pool pool)
{
    return pool == MemoryBudget::Pool::RequestBodies ? 0 : 1;
}

bool MemoryAccount::serveLine(Books &account, MemoryBudget::Pool pool)
{
    const int index = indexOf(pool);
    std::deque<std::shared_ptr<Waiter>> &line = account.line[index];
    if (line.empty())
        return false;
    const qint64 budget = MemoryBudget::capacity(pool);
    bool served = false;
    // The room left is negative once resizeTo() has counted past the budget, and then nobody is
    // served. With a budget of 100 and 70 used, a line of 20, 40, 5 serves the 20; the 40 does not
    // fit in the remaining 10, so the 5 stays behind it.
    while (!line.empty() && line.front()->bytes <= budget - account.used[index]) {
        const std::shared_ptr<Waiter> first = line.front();
        line.pop_front();
        account.used[index] += first->bytes;
        if (first->share)
            first->share->held += first->bytes;
        first->served = true;
        served = true;
    }
    if (served)
        account.changed.wakeAll();
    return served;
}

void MemoryAccount::join(Books &account, const std::shared_ptr<Waiter> &waiter)
{
    account.line[indexOf(waiter->pool)].push_back(waiter);
    serveLine(account, waiter->pool);
}

void MemoryAccount::leave(Books &account, const std::shared_ptr<Waiter> &waiter)
{
    std::deque<std::shared_ptr<Waiter>> &line = account.line[indexOf(waiter->pool)];
    line.erase(std::remove(line.begin(), line.end(), waiter), line.end());
    if (waiter->served && !waiter->taken) {
        account.used[indexOf(waiter->pool)] -= waiter->bytes;
        if (waiter->share)
            waiter->share->held -= waiter->bytes;
        waiter->served = false;
        account.changed.wakeAll();
    }
    // Needed even when nothing was given back: the one leaving may have been a head too large for
    // the room.
    serveLine(account, waiter->pool);
}

void MemoryAccount::announce()
{
    // Asking for the global would construct it here, on whichever thread gave room back.
    if (!notifierMade.load())
        return;
    if (MemoryBudget::Notifier *notifier = processNotifier())
        emit notifier->released();
}

MemoryBudget::Notifier *MemoryBudget::notifier()
{
    // Lives on the thread that first asks, the one that waits; nobody has
    // waited before, so no release is missed.
    Notifier *notifier = processNotifier();
    notifierMade = true;
    return notifier;
}

void MemoryAccount::wait(Books &account, MemoryBudget::Pool pool, QDeadlineTimer deadline)
{
    int &waiting = account.waiting[indexOf(pool)];
    ++waiting;
    // Lets go of the mutex while blocked and holds it again on return. Both pools share `changed`,
    // so callers recheck their own condition after each wake.
    account.changed.wait(&account.mutex, deadline);
    --waiting;
}
