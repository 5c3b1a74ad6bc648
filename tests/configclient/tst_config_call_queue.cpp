#include "TestLimits.h"
#include "configclient/ConfigCallQueue.h"

#include <QtTest>

#include <functional>
#include <map>

namespace {

// Drives a queue with scripted calls: a letter per call, named a, b, c, ...
// in arrival order (past z, by number). R and W are a read and a write that run until the test
// finishes them; r and w end as soon as they start.
struct Script
{
    explicit Script(const QString &calls)
    {
        for (int i = 0; i < calls.size(); ++i) {
            const QChar kind = calls.at(i);
            const QString name = i < 26 ? QString(QChar('a' + i)) : QString::number(i);
            const auto access = kind.toUpper() == QLatin1Char('W') ? ConfigCallQueue::Access::Write
                                                                   : ConfigCallQueue::Access::Read;
            const bool endsAtOnce = kind.isLower();
            queue.enqueue(access, [this, name, endsAtOnce](std::function<void()> finished) {
                log << '+' + name;
                if (endsAtOnce) {
                    log << '-' + name;
                    finished();
                    return;
                }
                running[name] = std::move(finished);
            });
        }
    }

    bool finish(const QString &name)
    {
        const auto call = running.find(name);
        if (call == running.end())
            return false;
        const std::function<void()> finished = std::move(call->second);
        running.erase(call);
        log << '-' + name;
        finished();
        return true;
    }

    ConfigCallQueue queue;
    QStringList log;
    std::map<QString, std::function<void()>> running;
};

} // namespace

class TestConfigCallQueue : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { TestLimits::clear(); }

    void startsCallsInTurn_data()
    {
        QTest::addColumn<QByteArray>("limits");
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QString>("finishOrder");
        QTest::addColumn<QStringList>("log");

        QTest::newRow("reads overlap") << QByteArray() << "RRR"
                                       << "bca" << QStringList{"+a", "+b", "+c", "-b", "-c", "-a"};
        // Past the bound, reads wait and start in arrival order as room comes.
        QTest::newRow("reads beyond the bound wait")
            << TestLimits::text({{ResourceLimits::maxConfigRequestsInFlight, 2}}) << "RRRR"
            << "bacd" << QStringList{"+a", "+b", "-b", "+c", "-a", "+d", "-c", "-d"};
        // A write starts after the reads before it and holds back the reads
        // after it, so that they see what it wrote.
        QTest::newRow("a write runs alone, in its turn")
            << QByteArray() << "RWR"
            << "abc" << QStringList{"+a", "-a", "+b", "-b", "+c", "-c"};
        QTest::newRow("writes one at a time") << QByteArray() << "WWR"
                                              << "abc" << QStringList{"+a", "-a", "+b", "-b", "+c", "-c"};
        // Nothing overtakes a call that waits, not even a read behind a
        // waiting write while other reads run.
        QTest::newRow("no overtaking")
            << QByteArray() << "RWRR"
            << "abcd" << QStringList{"+a", "-a", "+b", "-b", "+c", "+d", "-c", "-d"};
        QTest::newRow("calls that end as they start")
            << QByteArray() << "wRwr"
            << "b" << QStringList{"+a", "-a", "+b", "-b", "+c", "-c", "+d", "-d"};
    }

    void startsCallsInTurn()
    {
        QFETCH(QByteArray, limits);
        QFETCH(QString, calls);
        QFETCH(QString, finishOrder);
        QFETCH(QStringList, log);

        TestLimits::apply(limits);
        Script script(calls);
        for (const QChar name : finishOrder)
            QVERIFY2(script.finish(name), qPrintable(name + QStringLiteral(" was not running")));
        QCOMPARE(script.log, log);
        QCOMPARE(script.queue.running(), 0);
        QCOMPARE(script.queue.waiting(), 0);
    }

    // A long line of calls that end as they start, held behind a write: they
    // start one after another from one loop, not each from inside the last.
    void aLongQueueDoesNotGrowTheStack()
    {
        const int calls = 200000;
        Script script("W" + QString(calls, QLatin1Char('r')));
        QCOMPARE(script.queue.waiting(), calls);
        QVERIFY(script.finish("a"));
        QCOMPARE(script.queue.waiting(), 0);
        QCOMPARE(script.queue.running(), 0);
        QCOMPARE(script.log.size(), 2 + 2 * calls);
    }
};

QTEST_GUILESS_MAIN(TestConfigCallQueue)
#include "tst_config_call_queue.moc"
