#include "TestLimits.h"
#include "budget/MemoryBudget.h"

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

QTEST_GUILESS_MAIN(TestMemoryBudget)
#include "tst_memory_budget.moc"
