#pragma once

#include "budget/JsonParseCost.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace MemoryAccount {
struct ShareBooks;
}

// One account, for the whole process, of the memory that outside input makes
// the server hold. Each pool has its budget in ResourceLimits.h. Whoever is
// about to hold such memory takes its bytes from the pool first and gives them
// back when it frees them; what does not fit is refused or waits, and is never
// allocated regardless. Thread-safe: the stdio thread and the main thread
// share the pools.
namespace MemoryBudget {

enum class Pool {
    RequestBodies, // HTTP request bodies as received (maxBufferedBodyBytes)
    ParsedJson,    // parsed requests and main-application answers (maxParsedJsonBytes)
};

// The budget in force for `pool` (tests may tighten it, see ResourceLimits::effective).
qint64 capacity(Pool pool);
// Bytes taken from `pool` now.
qint64 inUse(Pool pool);
// Threads blocked waiting for room in `pool` now (in its line, or for a
// client's share).
int waiters(Pool pool);
// Wakes every thread waiting for room, so that each looks at whether it was
// given up on (see MemoryReservation::waitFor).
void wakeWaiters();

// Signals, on the thread of each receiver, that bytes went back to a pool or
// that room was set aside for someone waiting in line (MemoryTurn), so that
// whoever waits can look again. Made on first use; call it first on the
// thread that waits.
class Notifier : public QObject
{
    Q_OBJECT
signals:
    void released();
};
Notifier *notifier();

// What Qt and this server hold beyond a parsed document, per byte, measured
// with bench/json-cost (figures in the README) and rounded up:
// - building a tools/call response around a value (a configuration the main
//   application answered), per byte of the value written as compact JSON
//   (measured: at most 14.0, over HTTP and stdio alike, for a value of empty
//   strings, whose every quote is escaped in the response's text; 12.0 for
//   the other shapes);
constexpr qint64 responseBytesPerCompactByte = 14;
// - reading, logging and handling a stdio line, per byte of the line
//   (measured: at most 10.5).
constexpr qint64 stdioLineBytesPerByte = 12;

// What building and writing a tools/call response holds around a tool result
// the tool already wrote as compact JSON (`compactBytes` long, growing to
// `escapedBytes` once escaped as the text of its content item): the result's
// text as one piece, the response around its escaped copy (in the stateless
// era with the text once more as structuredContent), and a socket's copy of
// that response while it is sent. Known
// exactly from the written bytes, so it is far below what an answer charged
// before it is written needs (responseBytesPerCompactByte).
qint64 writtenResultCharge(qint64 compactBytes, qint64 escapedBytes);

// The charge of an HTTP request body before it is parsed: its parse, and a
// compact copy of what it holds, which a tool may write out once more (the
// patch it posts).
qint64 requestCharge(const QByteArray &body);
// The same for a stdio line, with what handling a line holds besides.
qint64 stdioLineCharge(const QByteArray &line);
// The charge of an answer of the main application from `bytes` received so
// far (fed to `cost`): the bytes, their parse, and a response around them.
qint64 answerCharge(qint64 bytes, const JsonParseCost &cost);
qint64 answerCharge(qint64 bytes, qint64 parsedBytes, qint64 compactBytes);

} // namespace MemoryBudget

// Bytes taken from one pool. Copies share them; they go back when the last
// copy is destroyed or release() is called on any of them, so a reservation
// can travel with the data it stands for (a request, its parsed message, the
// lambdas that carry them) and ends with it.
//
// A new request takes its room in turn: it waits in the pool's line
// (MemoryTurn, waitFor) or, with takeInTurn, takes room only while nobody
// waits there. What carries on work already let in (an answer of the main
// application growing as it arrives) takes room with take() and grow(),
// beside the line: holding it back behind requests that wait for the room it
// is about to give back would stall both.
class MemoryReservation
{
public:
    MemoryReservation() = default; // holds nothing

    // Takes `bytes` when they fit beside everything already taken; otherwise
    // returns a reservation that holds nothing. Does not look at the line.
    static MemoryReservation take(MemoryBudget::Pool pool, qint64 bytes);

    // The same, but only while nobody waits in the pool's line: what is new
    // never overtakes those waiting.
    static MemoryReservation takeInTurn(MemoryBudget::Pool pool, qint64 bytes);

    // Waits in the pool's line until `bytes` are set aside, blocking the
    // calling thread, so never on the main thread (whose releases it would
    // wait for). Returns at once, holding nothing, when they exceed the whole
    // budget. A wait that is not served within ResourceLimits::roomWaitMs
    // goes to the back of the line and waits again, so that one request that
    // cannot fit yet does not hold everyone behind it for longer. Returns
    // holding nothing, its place given up, when `givenUp` (asked after each
    // MemoryBudget::wakeWaiters()) says so.
    static MemoryReservation waitFor(MemoryBudget::Pool pool, qint64 bytes,
                                     const std::function<bool()> &givenUp = nullptr);

    // The same, waiting no longer than `deadline`; holds nothing once it has
    // passed without room.
    static MemoryReservation waitFor(MemoryBudget::Pool pool, qint64 bytes, QDeadlineTimer deadline);

    bool isHeld() const { return bool(holder); }
    qint64 bytes() const;

    // Takes `more` bytes for the same holder; false, with nothing taken, when
    // they do not fit. A reservation that holds nothing cannot grow.
    bool grow(qint64 more);

    // Takes `more` bytes from `pool` for this holder: grows what it holds, or
    // starts holding them when it holds nothing. False, with nothing taken,
    // when they do not fit.
    bool takeMore(MemoryBudget::Pool pool, qint64 more);

    // takeMore, waiting for room until `deadline` (never on the main thread),
    // for work under way rather than a new request: it takes room only when
    // nobody waits in the pool's line, and keeps no place in it, so that new
    // requests are never held up behind it.
    bool takeMoreWithin(MemoryBudget::Pool pool, qint64 more, QDeadlineTimer deadline);

    // Takes over what `other` holds (from the same pool), so that it goes back
    // with this reservation; `other` holds nothing afterwards. When this one
    // holds nothing, it becomes `other`. Bytes taken for a client's share
    // (MemoryShare) count against the share of the one that ends up holding
    // them.
    void absorb(MemoryReservation &other);

    // Holds exactly `bytes` from now on, for every copy: the data it stands
    // for has become that much (a request handled, whose reply alone is
    // left). What is no longer needed goes back; what is more is counted even
    // past the budget, since those bytes are held already and the books must
    // say so. A reservation that holds nothing stays so.
    void resizeTo(qint64 bytes);

    // Gives the bytes back now, for every copy.
    void release();

private:
    friend class MemoryTurn;
    friend class MemoryShare;
    struct Holder;
    // A reservation for `bytes` already counted in the pool's use (and in
    // `share`, when given).
    static MemoryReservation holding(MemoryBudget::Pool pool, qint64 bytes,
                                     std::shared_ptr<MemoryAccount::ShareBooks> share = nullptr);

    std::shared_ptr<Holder> holder;
};
