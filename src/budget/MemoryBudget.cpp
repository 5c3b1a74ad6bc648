#include "budget/MemoryBudget.h"

#include "budget/ResourceLimits.h"

#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <atomic>
#include <utility>

namespace {

struct Account
{
    QMutex mutex;
    QWaitCondition roomFreed;
    qint64 used[2] = {0, 0};
};

Account &account()
{
    static Account instance;
    return instance;
}

std::atomic<MemoryBudget::Notifier *> madeNotifier{nullptr};

int indexOf(MemoryBudget::Pool pool)
{
    return pool == MemoryBudget::Pool::RequestBodies ? 0 : 1;
}

} // namespace

struct MemoryReservation::Holder
{
    MemoryBudget::Pool pool;
    qint64 bytes = 0; // guarded by the account's mutex

    explicit Holder(MemoryBudget::Pool pool) : pool(pool) {}
    ~Holder() { giveBack(); }

    void giveBack()
    {
        Account &books = account();
        {
            const QMutexLocker lock(&books.mutex);
            if (bytes == 0)
                return;
            books.used[indexOf(pool)] -= bytes;
            bytes = 0;
            books.roomFreed.wakeAll();
        }
        if (MemoryBudget::Notifier *notifier = madeNotifier.load())
            emit notifier->released();
    }
};

qint64 MemoryBudget::capacity(Pool pool)
{
    return pool == Pool::RequestBodies ? ResourceLimits::effective(ResourceLimits::maxBufferedBodyBytes)
                                       : ResourceLimits::effective(ResourceLimits::maxParsedJsonBytes);
}

qint64 MemoryBudget::inUse(Pool pool)
{
    Account &books = account();
    const QMutexLocker lock(&books.mutex);
    return books.used[indexOf(pool)];
}

MemoryBudget::Notifier *MemoryBudget::notifier()
{
    // Lives on the thread that first asks, the one that waits; nobody has
    // waited before, so no release is missed.
    static Notifier instance;
    madeNotifier = &instance;
    return &instance;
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
    // At its peak, while the reply is copied for sending: the escaped copy
    // three times over (the response's piece, the reply, the reply grown by
    // its newline), the QString of the text, and the result once more as
    // structuredContent.
    return 3 * compactBytes + 3 * escapedBytes;
}

MemoryReservation MemoryReservation::holding(MemoryBudget::Pool pool, qint64 bytes)
{
    MemoryReservation reservation;
    reservation.holder = std::make_shared<Holder>(pool);
    reservation.holder->bytes = bytes;
    return reservation;
}

MemoryReservation MemoryReservation::take(MemoryBudget::Pool pool, qint64 bytes)
{
    const qint64 budget = MemoryBudget::capacity(pool);
    Account &books = account();
    const QMutexLocker lock(&books.mutex);
    qint64 &used = books.used[indexOf(pool)];
    if (bytes < 0 || bytes > budget - used)
        return {};
    used += bytes;
    return holding(pool, bytes);
}

MemoryReservation MemoryReservation::waitFor(MemoryBudget::Pool pool, qint64 bytes)
{
    const qint64 budget = MemoryBudget::capacity(pool);
    if (bytes < 0 || bytes > budget)
        return {};
    Account &books = account();
    QMutexLocker lock(&books.mutex);
    qint64 &used = books.used[indexOf(pool)];
    while (bytes > budget - used)
        books.roomFreed.wait(&books.mutex);
    used += bytes;
    return holding(pool, bytes);
}

MemoryReservation MemoryReservation::waitFor(MemoryBudget::Pool pool, qint64 bytes, QDeadlineTimer deadline)
{
    const qint64 budget = MemoryBudget::capacity(pool);
    if (bytes < 0 || bytes > budget)
        return {};
    Account &books = account();
    QMutexLocker lock(&books.mutex);
    qint64 &used = books.used[indexOf(pool)];
    while (bytes > budget - used) {
        if (!books.roomFreed.wait(&books.mutex, deadline))
            return {};
    }
    used += bytes;
    return holding(pool, bytes);
}

bool MemoryReservation::takeMoreWithin(MemoryBudget::Pool pool, qint64 more, QDeadlineTimer deadline)
{
    if (!holder) {
        *this = waitFor(pool, more, deadline);
        return isHeld();
    }
    const qint64 budget = MemoryBudget::capacity(holder->pool);
    Account &books = account();
    QMutexLocker lock(&books.mutex);
    qint64 &used = books.used[indexOf(holder->pool)];
    if (more < 0 || more > budget - holder->bytes)
        return false;
    while (more > budget - used) {
        if (!books.roomFreed.wait(&books.mutex, deadline))
            return false;
    }
    used += more;
    holder->bytes += more;
    return true;
}

qint64 MemoryReservation::bytes() const
{
    if (!holder)
        return 0;
    Account &books = account();
    const QMutexLocker lock(&books.mutex);
    return holder->bytes;
}

bool MemoryReservation::grow(qint64 more)
{
    if (!holder || more < 0)
        return false;
    const qint64 budget = MemoryBudget::capacity(holder->pool);
    Account &books = account();
    const QMutexLocker lock(&books.mutex);
    qint64 &used = books.used[indexOf(holder->pool)];
    if (more > budget - used)
        return false;
    used += more;
    holder->bytes += more;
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
        Account &books = account();
        const QMutexLocker lock(&books.mutex);
        holder->bytes += other.holder->bytes;
        other.holder->bytes = 0;
    }
    other.holder.reset();
}

void MemoryReservation::release()
{
    if (holder)
        holder->giveBack();
}
