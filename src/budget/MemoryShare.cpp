/*
 * Blocks on one client's held total, and passes its books to the pool's line so that served bytes
 * count in them.
 */
#include "budget/MemoryShare.h"

#include "budget/MemoryAccount.h"
#include "budget/MemoryTurn.h"

#include <QMutexLocker>

MemoryShare::MemoryShare(MemoryBudget::Pool pool, qint64 most)
    : pool(pool), bound(most), books(std::make_shared<MemoryAccount::ShareBooks>())
{}

qint64 MemoryShare::held() const
{
    MemoryAccount::Books &account = MemoryAccount::books();
    const QMutexLocker lock(&account.mutex);
    return books->held;
}

void MemoryShare::waitForRoom(qint64 bytes, const std::function<bool()> &givenUp) const
{
    MemoryAccount::Books &account = MemoryAccount::books();
    const QMutexLocker lock(&account.mutex);
    // With a bound of 64, a request of 80 passes when nothing is held, but one of 60 waits while
    // 10 is. Nothing is reserved here.
    while (books->held > 0 && books->held + bytes > bound && !(givenUp && givenUp()))
        MemoryAccount::wait(account, pool);
}

MemoryReservation MemoryShare::waitInTurn(qint64 bytes, const std::function<bool()> &givenUp) const
{
    return MemoryTurn::waitFor(pool, bytes, books, givenUp);
}
