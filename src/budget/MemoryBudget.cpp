#include "budget/MemoryBudget.h"

#include "budget/MemoryAccount.h"
#include "budget/MemoryTurn.h"
#include "budget/ResourceLimits.h"

#include <QMutexLocker>

#include <utility>

using MemoryAccount::Books;

struct MemoryReservation::Holder
{
    MemoryBudget::Pool pool;
    qint64 bytes = 0;                                 // guarded by the account's mutex
    std::shared_ptr<MemoryAccount::ShareBooks> share; // likewise; may be null

    explicit Holder(MemoryBudget::Pool pool) : pool(pool) {}
    ~Holder() { giveBack(0); }

    // Gives back what is held beyond `keep` bytes.
    void giveBack(qint64 keep)
    {
        Books &account = MemoryAccount::books();
        {
            const QMutexLocker lock(&account.mutex);
            if (bytes <= keep)
                return;
            const qint64 returned = bytes - keep;
            account.used[MemoryAccount::indexOf(pool)] -= returned;
            if (share)
                share->held -= returned;
            bytes = keep;
            account.changed.wakeAll();
            MemoryAccount::serveLine(account, pool);
        }
        MemoryAccount::announce();
    }
};

qint64 MemoryBudget::capacity(Pool pool)
{
    return pool == Pool::RequestBodies ? ResourceLimits::effective(ResourceLimits::maxBufferedBodyBytes)
                                       : ResourceLimits::effective(ResourceLimits::maxParsedJsonBytes);
}

qint64 MemoryBudget::inUse(Pool pool)
{
    Books &account = MemoryAccount::books();
    const QMutexLocker lock(&account.mutex);
    return account.used[MemoryAccount::indexOf(pool)];
}

int MemoryBudget::waiters(Pool pool)
{
    Books &account = MemoryAccount::books();
    const QMutexLocker lock(&account.mutex);
    return account.waiting[MemoryAccount::indexOf(pool)];
}

void MemoryBudget::wakeWaiters()
{
    Books &account = MemoryAccount::books();
    const QMutexLocker lock(&account.mutex);
    account.changed.wakeAll();
}

qint64 MemoryBudget::requestCharge(const QByteArray &body)
{
    JsonParseCost cost;
    cost.feed(body);
    return cost.parsedBytes() + cost.compactBytes();
}

qint64 MemoryBudget::stdioLineCharge(const QByteArray &line)
{
    return requestCharge(line) + stdioLineBytesPerByte * line.size();
}

qint64 MemoryBudget::answerCharge(qint64 bytes, const JsonParseCost &cost)
{
    return answerCharge(bytes, cost.parsedBytes(), cost.compactBytes());
}

qint64 MemoryBudget::answerCharge(qint64 bytes, qint64 parsedBytes, qint64 compactBytes)
{
    return bytes + parsedBytes + responseBytesPerCompactByte * compactBytes;
}

qint64 MemoryBudget::writtenResultCharge(qint64 compactBytes, qint64 escapedBytes)
{
    // At its peak, while the transport takes the response: the text as the
    // tool wrote it, the response (its escaped copy, with room for the
    // newline, and in the stateless era the text once more as
    // structuredContent), and the copy an HTTP socket makes of that response
    // until it has been sent.
    return 3 * compactBytes + 2 * escapedBytes;
}

MemoryReservation MemoryReservation::holding(MemoryBudget::Pool pool, qint64 bytes,
                                             std::shared_ptr<MemoryAccount::ShareBooks> share)
{
    MemoryReservation reservation;
    reservation.holder = std::make_shared<Holder>(pool);
    reservation.holder->bytes = bytes;
    reservation.holder->share = std::move(share);
    return reservation;
}

namespace {

// Takes `bytes` from `pool` when they fit (and, `inTurn`, when nobody waits
// in its line); false otherwise. With the mutex held.
bool takeFrom(Books &account, MemoryBudget::Pool pool, qint64 bytes, bool inTurn)
{
    const int index = MemoryAccount::indexOf(pool);
    if (bytes < 0 || bytes > MemoryBudget::capacity(pool) - account.used[index])
        return false;
    if (inTurn && !account.line[index].empty())
        return false;
    account.used[index] += bytes;
    return true;
}

} // namespace

MemoryReservation MemoryReservation::take(MemoryBudget::Pool pool, qint64 bytes)
{
    Books &account = MemoryAccount::books();
    const QMutexLocker lock(&account.mutex);
    if (!takeFrom(account, pool, bytes, false))
        return {};
    return holding(pool, bytes);
}

MemoryReservation MemoryReservation::takeInTurn(MemoryBudget::Pool pool, qint64 bytes)
{
    Books &account = MemoryAccount::books();
    const QMutexLocker lock(&account.mutex);
    if (!takeFrom(account, pool, bytes, true))
        return {};
    return holding(pool, bytes);
}

MemoryReservation MemoryReservation::waitFor(MemoryBudget::Pool pool, qint64 bytes,
                                             const std::function<bool()> &givenUp)
{
    return MemoryTurn::waitFor(pool, bytes, nullptr, givenUp);
}

MemoryReservation MemoryReservation::waitFor(MemoryBudget::Pool pool, qint64 bytes, QDeadlineTimer deadline)
{
    return MemoryTurn::waitFor(pool, bytes, nullptr, nullptr, deadline);
}

bool MemoryReservation::takeMoreWithin(MemoryBudget::Pool pool, qint64 more, QDeadlineTimer deadline)
{
    if ((holder && holder->pool != pool) || more < 0)
        return false;
    // No place in the pool's line: work under way that needs much room (a
    // large show file read while a client leaves its answers unread) would
    // hold every new request of every client behind it for as long as it
    // waits. It takes room only when nobody waits, and gives way.
    Books &account = MemoryAccount::books();
    QMutexLocker lock(&account.mutex);
    while (!takeFrom(account, pool, more, true)) {
        if (more > MemoryBudget::capacity(pool) || deadline.hasExpired())
            return false;
        MemoryAccount::wait(account, pool, deadline);
    }
    if (holder) {
        holder->bytes += more;
        if (holder->share)
            holder->share->held += more;
        return true;
    }
    lock.unlock();
    *this = holding(pool, more);
    return true;
}

qint64 MemoryReservation::bytes() const
{
    if (!holder)
        return 0;
    Books &account = MemoryAccount::books();
    const QMutexLocker lock(&account.mutex);
    return holder->bytes;
}

bool MemoryReservation::grow(qint64 more)
{
    if (!holder || more < 0)
        return false;
    Books &account = MemoryAccount::books();
    const QMutexLocker lock(&account.mutex);
    if (!takeFrom(account, holder->pool, more, false))
        return false;
    holder->bytes += more;
    if (holder->share)
        holder->share->held += more;
    return true;
}

bool MemoryReservation::takeMore(MemoryBudget::Pool pool, qint64 more)
{
    if (holder)
        return grow(more);
    *this = take(pool, more);
    return isHeld();
}

void MemoryReservation::absorb(MemoryReservation &other)
{
    if (!other.holder || other.holder == holder)
        return;
    if (!holder) {
        holder = std::move(other.holder);
        return;
    }
    Q_ASSERT(holder->pool == other.holder->pool);
    {
        Books &account = MemoryAccount::books();
        const QMutexLocker lock(&account.mutex);
        const qint64 moved = other.holder->bytes;
        if (other.holder->share) {
            other.holder->share->held -= moved;
            account.changed.wakeAll(); // that client may have room again
        }
        if (holder->share)
            holder->share->held += moved;
        holder->bytes += moved;
        other.holder->bytes = 0;
    }
    other.holder.reset();
}

void MemoryReservation::resizeTo(qint64 bytes)
{
    if (!holder)
        return;
    bytes = qMax<qint64>(0, bytes);
    {
        Books &account = MemoryAccount::books();
        const QMutexLocker lock(&account.mutex);
        const qint64 more = bytes - holder->bytes;
        if (more > 0) {
            account.used[MemoryAccount::indexOf(holder->pool)] += more;
            if (holder->share)
                holder->share->held += more;
            holder->bytes = bytes;
            return;
        }
    }
    holder->giveBack(bytes);
}

void MemoryReservation::release()
{
    if (holder)
        holder->giveBack(0);
}
