#include "TestLimits.h"
#include "budget/MemoryBudget.h"
#include "budget/MemoryShare.h"
#include "budget/MemoryTurn.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using MemoryBudget::Pool;

class TestMemoryBudget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void takesWhatFitsAndGivesItBackWithTheLastCopy();
    void growAndAbsorb();
    void waitForBlocksUntilRoomIsGivenBack();
    void theLineIsServedInArrivalOrder();
    void aWaitKeepsItsPlaceForItsTimeOnly();
    void aShareHoldsAClientToItsPart();
    void workUnderWayWaitsWithoutHoldingTheLine();
    void cleanup();

private:
    static constexpr qint64 budget = 1000;
};

void TestMemoryBudget::initTestCase()
{
    TestLimits::apply(
        {{ResourceLimits::maxParsedJsonBytes, budget}, {ResourceLimits::maxBufferedBodyBytes, 500}});
    QCOMPARE(MemoryBudget::capacity(Pool::ParsedJson), budget);
    QCOMPARE(MemoryBudget::capacity(Pool::RequestBodies), 500);
}

void TestMemoryBudget::cleanup()
{
    TestLimits::apply(
        {{ResourceLimits::maxParsedJsonBytes, 1000}, {ResourceLimits::maxBufferedBodyBytes, 500}});
}

void TestMemoryBudget::init()
{
    // Every case gives back all it took.
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 0);
    QCOMPARE(MemoryBudget::inUse(Pool::RequestBodies), 0);
}

void TestMemoryBudget::takesWhatFitsAndGivesItBackWithTheLastCopy()
{
    MemoryReservation first = MemoryReservation::take(Pool::ParsedJson, 600);
    QVERIFY(first.isHeld());
    QVERIFY(!MemoryReservation::take(Pool::ParsedJson, 401).isHeld());
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 600);
    // The pools are apart.
    QVERIFY(MemoryReservation::take(Pool::RequestBodies, 500).isHeld());

    {
        const MemoryReservation copy = first;
        first = MemoryReservation();
        QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 600); // the copy still holds it
        QCOMPARE(copy.bytes(), 600);
    }
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 0);

    // release() on one copy gives the bytes back for all; nothing goes back twice.
    MemoryReservation second = MemoryReservation::take(Pool::ParsedJson, 1000);
    const MemoryReservation secondCopy = second;
    QSignalSpy released(MemoryBudget::notifier(), &MemoryBudget::Notifier::released);
    second.release();
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 0);
    QCOMPARE(secondCopy.bytes(), 0);
    QCOMPARE(released.count(), 1);
    QVERIFY(MemoryReservation::take(Pool::ParsedJson, 1000).isHeld());
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 0);
}

void TestMemoryBudget::growAndAbsorb()
{
    MemoryReservation request = MemoryReservation::take(Pool::ParsedJson, 100);
    QVERIFY(request.grow(300));
    QVERIFY(!request.grow(601));
    QCOMPARE(request.bytes(), 400);
    QVERIFY(!MemoryReservation().grow(1)); // holding nothing, it cannot grow

    // An answer's charge moves into its request's and goes back with it.
    MemoryReservation answer = MemoryReservation::take(Pool::ParsedJson, 500);
    request.absorb(answer);
    QVERIFY(!answer.isHeld());
    QCOMPARE(request.bytes(), 900);
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 900);
    answer = MemoryReservation();
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 900);

    // Into one that holds nothing, it simply moves.
    MemoryReservation none;
    none.absorb(request);
    QCOMPARE(none.bytes(), 900);
    none = MemoryReservation();
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 0);
}

// The stdio thread waits for room that the main thread gives back.
void TestMemoryBudget::waitForBlocksUntilRoomIsGivenBack()
{
    QVERIFY(!MemoryReservation::waitFor(Pool::ParsedJson, budget + 1).isHeld()); // never fits: no wait

    MemoryReservation holder = MemoryReservation::take(Pool::ParsedJson, 700);
    std::atomic<bool> got{false};
    std::unique_ptr<QThread> waiter(QThread::create([&] {
        const MemoryReservation room = MemoryReservation::waitFor(Pool::ParsedJson, 400);
        got = room.isHeld() && room.bytes() == 400;
    }));
    waiter->start();
    // It cannot have its room while the holder keeps 700 of 1,000: it waits.
    QTRY_COMPARE(MemoryBudget::waiters(Pool::ParsedJson), 1);
    QVERIFY(!got);
    QVERIFY(!waiter->isFinished());
    holder.release();
    QVERIFY(waiter->wait(10000));
    QVERIFY(got);
}

// Room goes to those waiting in the order they came, and nothing new takes it
// meanwhile, even what would fit: a request needing much room is not passed
// over by small ones.
void TestMemoryBudget::theLineIsServedInArrivalOrder()
{
    QSignalSpy told(MemoryBudget::notifier(), &MemoryBudget::Notifier::released);
    MemoryReservation holder = MemoryReservation::take(Pool::ParsedJson, 600);
    {
        MemoryTurn alone(Pool::ParsedJson, 100); // nobody ahead and it fits: served at once
        QVERIFY(alone.isServed());
        QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 700);
    } // left without taking it: the room goes back
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 600);

    MemoryTurn large(Pool::ParsedJson, 500);
    QVERIFY(!large.isServed());
    MemoryTurn small(Pool::ParsedJson, 50);
    QVERIFY(!small.isServed()); // fits, but behind the large one
    QVERIFY(!MemoryReservation::takeInTurn(Pool::ParsedJson, 50).isHeld());
    // What carries on work already let in is not held back by the line.
    MemoryReservation answer = MemoryReservation::take(Pool::ParsedJson, 50);
    QVERIFY(answer.isHeld());
    QVERIFY(!large.take().isHeld()); // nothing to take before it is served

    told.clear();
    holder.release();
    QVERIFY(large.isServed());
    QVERIFY(small.isServed());
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 600);
    QTRY_VERIFY(told.count() >= 1);
    const MemoryReservation room = large.take();
    QCOMPARE(room.bytes(), 500);
    QVERIFY(!large.take().isHeld()); // taken once
    small.leave();
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 550);
    QVERIFY(MemoryReservation::takeInTurn(Pool::ParsedJson, 50).isHeld()); // nobody waits now

    // One that leaves the head of the line lets those behind it go.
    answer.release();
    MemoryReservation most = MemoryReservation::take(Pool::ParsedJson, 400); // 900 of 1,000 held
    MemoryTurn head(Pool::ParsedJson, 300);
    MemoryTurn behind(Pool::ParsedJson, 100);
    QVERIFY(!behind.isServed());
    head.leave();
    QVERIFY(behind.isServed());
}

// A blocking wait that is not served within its time lets those behind it go
// first, and waits again behind them.
void TestMemoryBudget::aWaitKeepsItsPlaceForItsTimeOnly()
{
    TestLimits::apply({{ResourceLimits::maxParsedJsonBytes, 1000}, {ResourceLimits::roomWaitMs, 50}});
    MemoryReservation holder = MemoryReservation::take(Pool::ParsedJson, 600);
    std::atomic<bool> got{false};
    std::unique_ptr<QThread> waiter(QThread::create([&] {
        const MemoryReservation room = MemoryReservation::waitFor(Pool::ParsedJson, 500);
        got = room.bytes() == 500;
    }));
    waiter->start();
    QTRY_VERIFY(!MemoryReservation::takeInTurn(Pool::ParsedJson, 1).isHeld()); // it waits in line
    MemoryTurn behind(Pool::ParsedJson, 300);
    // Served once the waiter's time at the head has run out, though the
    // waiter is still there, now behind it.
    QTRY_VERIFY(behind.isServed());
    QVERIFY(!got);
    const MemoryReservation second = behind.take();
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 900);
    holder.release();
    QVERIFY(waiter->wait(10000));
    QVERIFY(got);
}

// A client holds at most its share: past it, it waits for its own room to
// come back, whatever the pool has left; one request larger than the whole
// share is taken when the client holds nothing else. What its requests absorb
// counts against it, and so does what they come to.
void TestMemoryBudget::aShareHoldsAClientToItsPart()
{
    const MemoryShare share(Pool::ParsedJson, 300);
    MemoryReservation first = share.waitInTurn(200);
    QCOMPARE(share.held(), 200);
    MemoryReservation answer = MemoryReservation::take(Pool::ParsedJson, 100);
    first.absorb(answer);
    QCOMPARE(share.held(), 300);
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 300);

    // What the client holds as it gets past each wait: a wait that let it
    // through too early shows here.
    std::atomic<qint64> heldPastShare{-1};
    std::atomic<bool> secondDone{false};
    std::atomic<qint64> heldPastAlone{-1};
    std::unique_ptr<QThread> client(QThread::create([&] {
        share.waitForRoom(50);
        heldPastShare = share.held();
        MemoryReservation second = share.waitInTurn(50);
        second.release();
        secondDone = true;
        share.waitForRoom(900); // more than the whole share: once it holds nothing
        heldPastAlone = share.held();
    }));
    client->start();
    first.resizeTo(220); // what the request holds came down; the pool had 700 left all along
    QTRY_VERIFY(secondDone);
    QCOMPARE(heldPastShare.load(), 220);
    QCOMPARE(share.held(), 220);
    QCOMPARE(heldPastAlone.load(), -1);
    // What is held already is counted, even past the budget.
    first.resizeTo(1200);
    QCOMPARE(share.held(), 1200);
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 1200);
    QVERIFY(!MemoryReservation::take(Pool::ParsedJson, 1).isHeld());
    QCOMPARE(heldPastAlone.load(), -1);
    first.release();
    QVERIFY(client->wait(10000));
    QCOMPARE(heldPastAlone.load(), 0);
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 0);
}

// Work already under way (a show file read while its client leaves answers
// unread) that waits for room keeps no place in the line: a new request that
// fits is let in meanwhile. The work has its room once enough is given back,
// or fails at its deadline holding no more than before.
void TestMemoryBudget::workUnderWayWaitsWithoutHoldingTheLine()
{
    MemoryReservation holder = MemoryReservation::take(Pool::ParsedJson, 700);
    MemoryReservation work = MemoryReservation::take(Pool::ParsedJson, 100);
    std::atomic<bool> got{false};
    std::unique_ptr<QThread> waiter(
        QThread::create([&] { got = work.takeMoreWithin(Pool::ParsedJson, 300, QDeadlineTimer(10000)); }));
    waiter->start();
    QTRY_COMPARE(MemoryBudget::waiters(Pool::ParsedJson), 1);
    MemoryReservation newcomer = MemoryReservation::takeInTurn(Pool::ParsedJson, 150);
    QVERIFY(newcomer.isHeld());
    newcomer.release();
    QVERIFY(!got);
    holder.release();
    QVERIFY(waiter->wait(10000));
    QVERIFY(got);
    QCOMPARE(work.bytes(), 400);
    work.release();

    MemoryReservation most = MemoryReservation::take(Pool::ParsedJson, 900);
    MemoryReservation small = MemoryReservation::take(Pool::ParsedJson, 50);
    QVERIFY(!small.takeMoreWithin(Pool::ParsedJson, 100, QDeadlineTimer(50)));
    QCOMPARE(small.bytes(), 50);
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 950);
}

QTEST_GUILESS_MAIN(TestMemoryBudget)
#include "tst_memory_budget.moc"
