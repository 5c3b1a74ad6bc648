/*
 * Carries a place in a pool's line through to a reservation, in two ways. A MemoryTurn joins when
 * constructed and is then asked with isServed() and take(); waitFor() blocks its thread and
 * rejoins whenever its place expires. In both, `taken` marks the bytes as passed to the
 * reservation, after which leaving the line no longer gives them back.
 */
#include "budget/MemoryTurn.h"

#include "budget/MemoryAccount.h"
#include "budget/ResourceLimits.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

#include <utility>

using MemoryAccount::Books;
using MemoryAccount::Waiter;

MemoryTurn::MemoryTurn(MemoryBudget::Pool pool, qint64 bytes) : waiter(std::make_shared<Waiter>())
{
    waiter->pool = pool;
    waiter->bytes = qMax<qint64>(0, bytes);
    Books &account = MemoryAccount::books();
    const QMutexLocker lock(&account.mutex);
    // A turn served right here causes no released() signal, so its maker has to ask isServed()
    // once after joining.
    MemoryAccount::join(account, waiter);
}

MemoryTurn::~MemoryTurn()
{
    leave();
}

MemoryTurn::MemoryTurn(MemoryTurn &&other) noexcept : waiter(std::move(other.waiter)) {}

MemoryTurn &MemoryTurn::operator=(MemoryTurn &&other) noexcept
{
    if (this != &other) {
        leave();
        waiter = std::move(other.waiter);
    }
    return *this;
}

bool MemoryTurn::isServed() const
{
    if (!waiter)
        return false;
    Books &account = MemoryAccount::books();
    const QMutexLocker lock(&account.mutex);
    return waiter->served && !waiter->taken;
}

MemoryReservation MemoryTurn::take()
{
    if (!waiter)
        return {};
    Books &account = MemoryAccount::books();
    const QMutexLocker lock(&account.mutex);
    if (!waiter->served || waiter->taken)
        return {};
    waiter->taken = true;
    return MemoryReservation::holding(waiter->pool, waiter->bytes, waiter->share);
}

void MemoryTurn::leave()
{
    if (!waiter)
        return;
    const std::shared_ptr<Waiter> leaving = std::move(waiter);
    Books &account = MemoryAccount::books();
    {
        const QMutexLocker lock(&account.mutex);
        // The reservation holds these bytes now and returns them itself.
        if (leaving->taken)
            return;
        MemoryAccount::leave(account, leaving);
    }
    MemoryAccount::announce();
}

MemoryReservation MemoryTurn::waitFor(MemoryBudget::Pool pool, qint64 bytes,
                                      const std::shared_ptr<MemoryAccount::ShareBooks> &share,
                                      const std::function<bool()> &givenUp, QDeadlineTimer deadline)
{
    // A request over the whole budget would sit at the head and block the line, so it never joins.
    if (bytes < 0 || bytes > MemoryBudget::capacity(pool))
        return {};
    const qint64 placeKeptMs = ResourceLimits::effective(ResourceLimits::roomWaitMs);
    Books &account = MemoryAccount::books();
    QMutexLocker lock(&account.mutex);
    for (;;) {
        const auto waiter = std::make_shared<Waiter>();
        waiter->pool = pool;
        waiter->bytes = bytes;
        waiter->share = share;
        MemoryAccount::join(account, waiter);
        // With 5000 ms and no deadline the place lasts 5 seconds; a deadline 2 seconds away cuts
        // it to 2.
        const QDeadlineTimer placeKept = qMin(QDeadlineTimer(placeKeptMs), deadline);
        while (!waiter->served && !placeKept.hasExpired() && !(givenUp && givenUp()))
            MemoryAccount::wait(account, pool, placeKept);
        // Being served wins: room set aside just as the caller gives up is still handed over.
        // `givenUp` runs with the mutex held, so it must not call anything that locks it, such as
        // MemoryBudget::inUse().
        if (!waiter->served && ((givenUp && givenUp()) || deadline.hasExpired())) {
            MemoryAccount::leave(account, waiter);
            lock.unlock();
            MemoryAccount::announce();
            return {};
        }
        if (waiter->served) {
            waiter->taken = true;
            return MemoryReservation::holding(pool, bytes, share);
        }
        // Not served in its time: those behind it go first, and it waits
        // again behind them.
        MemoryAccount::leave(account, waiter);
        lock.unlock();
        MemoryAccount::announce();
        lock.relock();
    }
}
