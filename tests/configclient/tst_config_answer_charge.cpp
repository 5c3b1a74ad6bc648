#include "TestLimits.h"
#include "configclient/ConfigAnswerCharge.h"

#include "budget/ResourceLimits.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using MemoryBudget::Pool;

namespace {

constexpr qint64 mib = 1024 * 1024;

} // namespace

// Answers of the main application charged as they arrive, against a budget of
// 10 MiB.
class TestConfigAnswerCharge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void anAnswerThatDoesNotFitWaitsForRoom();
    void largeAnswersGrowOneAtATime();
    void theTurnGoesInArrivalOrder();
};

void TestConfigAnswerCharge::initTestCase()
{
    TestLimits::apply({{ResourceLimits::maxParsedJsonBytes, 10 * mib}});
    QCOMPARE(MemoryBudget::capacity(Pool::ParsedJson), 10 * mib);
    QCOMPARE(ConfigAnswerCharge::room(), 10 * mib);
}

void TestConfigAnswerCharge::init()
{
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 0);
}

void TestConfigAnswerCharge::anAnswerThatDoesNotFitWaitsForRoom()
{
    MemoryReservation others = MemoryReservation::take(Pool::ParsedJson, 9 * mib + mib / 2);
    MemoryReservation kept;
    {
        ConfigAnswerCharge answer;
        QSignalSpy mayRetry(&answer, &ConfigAnswerCharge::mayRetry);
        QVERIFY(answer.cover(mib / 4));
        QVERIFY(!answer.cover(mib / 2 + 1)); // a quarter more does not fit
        QVERIFY(answer.isWaiting());
        QCOMPARE(answer.reservation().bytes(), mib / 4);

        others.release();
        QCOMPARE(mayRetry.count(), 0); // not from inside the release
        QTRY_COMPARE(mayRetry.count(), 1);
        QVERIFY(answer.cover(mib / 2 + 1));
        QVERIFY(!answer.isWaiting());

        // A complete answer hands its charge on to the response it goes into:
        // it outlives the exchange.
        answer.finish(true);
        kept = answer.reservation();
    }
    QCOMPARE(kept.bytes(), mib / 2 + 1);
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), mib / 2 + 1);
    kept = MemoryReservation();
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 0);

    // A failed one gives it back at once, and so does one whose exchange
    // goes without finishing (its request timed out).
    ConfigAnswerCharge failed;
    QVERIFY(failed.cover(mib));
    failed.finish(false);
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 0);
    {
        ConfigAnswerCharge abandoned;
        QVERIFY(abandoned.cover(mib));
    }
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 0);
}

// Two large answers taking turns at the room cannot end up each holding half
// of it while waiting for the other.
void TestConfigAnswerCharge::largeAnswersGrowOneAtATime()
{
    ConfigAnswerCharge first;
    ConfigAnswerCharge second;
    ConfigAnswerCharge small;
    QSignalSpy secondMayRetry(&second, &ConfigAnswerCharge::mayRetry);
    QVERIFY(first.cover(2 * mib));
    QVERIFY(!second.cover(2 * mib)); // room enough, but not its turn
    QVERIFY(second.isWaiting());
    QVERIFY(second.cover(ResourceLimits::smallAnswerCharge)); // up to the small charge it may grow
    QVERIFY(!second.cover(ResourceLimits::smallAnswerCharge + 1));
    QVERIFY(small.cover(ResourceLimits::smallAnswerCharge)); // small answers do not wait for turns

    // The first may grow up to all the room the others leave.
    QVERIFY(first.cover(10 * mib - 2 * ResourceLimits::smallAnswerCharge));
    QCOMPARE(MemoryBudget::inUse(Pool::ParsedJson), 10 * mib);

    secondMayRetry.clear();
    first.finish(false);
    QTRY_VERIFY(secondMayRetry.count() >= 1);
    QVERIFY(second.cover(5 * mib));
}

// Answers that wait for the turn get it in the order they asked, so none
// waits for ever behind later ones; one that goes while waiting leaves the
// line.
void TestConfigAnswerCharge::theTurnGoesInArrivalOrder()
{
    ConfigAnswerCharge holder;
    QVERIFY(holder.cover(2 * mib));
    auto gone = std::make_unique<ConfigAnswerCharge>();
    ConfigAnswerCharge second;
    ConfigAnswerCharge third;
    QVERIFY(!gone->cover(2 * mib));
    QVERIFY(!second.cover(2 * mib));
    QVERIFY(!third.cover(2 * mib));
    gone.reset();

    QSignalSpy secondMayRetry(&second, &ConfigAnswerCharge::mayRetry);
    holder.finish(false);
    QTRY_VERIFY(secondMayRetry.count() >= 1);
    // The later one asks first, and still waits: the turn is the second's.
    QVERIFY(!third.cover(2 * mib));
    QVERIFY(second.cover(2 * mib));

    QSignalSpy thirdMayRetry(&third, &ConfigAnswerCharge::mayRetry);
    second.finish(true);
    QTRY_VERIFY(thirdMayRetry.count() >= 1);
    QVERIFY(third.cover(2 * mib));
}

QTEST_GUILESS_MAIN(TestConfigAnswerCharge)
#include "tst_config_answer_charge.moc"
