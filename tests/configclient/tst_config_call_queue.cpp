#include "TestLimits.h"
#include "budget/ResourceLimits.h"
#include "configclient/ConfigCallQueue.h"

#include <QtTest>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace {

// Drives a queue with scripted calls, one word per call: the client (a digit)
// and the call, R or W for a read or a write that runs until the test
// finishes it, r or w for one that ends as soon as it starts. Calls are named
// a, b, c, ... in the order they are made (past z, by number). The log shows
// "+a" when a starts, "-a" when it ends, "!a" when it is refused and "xa" when
// its request in flight is given up.
struct Script
{
    explicit Script(const QString &calls = QString()) { add(calls); }

    void add(const QString &calls)
    {
        for (const QString &word : calls.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            make(word.at(0), word.at(1));
    }

    std::shared_ptr<ConfigCaller> client(QChar digit)
    {
        auto &caller = clients[digit];
        if (!caller)
            caller = std::make_shared<ConfigCaller>([this, digit] { return gone.value(digit); });
        return caller;
    }

    void make(QChar digit, QChar kind)
    {
        const int index = made++;
        const QString name = index < 26 ? QString(QChar('a' + index)) : QString::number(index);
        const auto access = kind.toUpper() == QLatin1Char('W') ? ConfigCallQueue::Access::Write
                                                               : ConfigCallQueue::Access::Read;
        const bool endsAtOnce = kind.isLower();
        queue.enqueue(
            client(digit), access,
            [this, name, endsAtOnce](std::shared_ptr<ConfigTurn> turn) {
                log << '+' + name;
                if (endsAtOnce) {
                    deepest = std::max(deepest, ++depth);
                    log << '-' + name;
                    turn->finish();
                    --depth;
                    return;
                }
                turn->setAbort([this, name] { log << 'x' + name; });
                running[name] = std::move(turn);
            },
            [this, name](const QString &error) {
                log << '!' + name;
                errors[name] = error;
            });
    }

    bool finish(const QString &name)
    {
        const auto call = running.find(name);
        if (call == running.end())
            return false;
        const std::shared_ptr<ConfigTurn> turn = std::move(call->second);
        running.erase(call);
        log << '-' + name;
        turn->finish();
        return true;
    }

    ConfigCallQueue queue;
    QStringList log;
    std::map<QString, std::shared_ptr<ConfigTurn>> running;
    std::map<QString, QString> errors;
    std::map<QChar, std::shared_ptr<ConfigCaller>> clients;
    QHash<QChar, bool> gone; // what each client's probe answers
    int made = 0;
    int depth = 0; // calls that end at once, started within one another
    int deepest = 0;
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

        // One client: its calls in the order it made them.
        QTest::newRow("reads overlap") << QByteArray() << "1R 1R 1R"
                                       << "bca" << QStringList{"+a", "+b", "+c", "-b", "-c", "-a"};
        // Past the bound, reads wait and start in arrival order as room comes.
        QTest::newRow("reads beyond the bound wait")
            << TestLimits::text({{ResourceLimits::maxConfigRequestsInFlight, 2}}) << "1R 1R 1R 1R"
            << "bacd" << QStringList{"+a", "+b", "-b", "+c", "-a", "+d", "-c", "-d"};
        // A write starts after the client's reads before it and holds back
        // its reads after it, so that they see what it wrote.
        QTest::newRow("a write runs after the client's calls before it")
            << QByteArray() << "1R 1W 1R"
            << "abc" << QStringList{"+a", "-a", "+b", "-b", "+c", "-c"};
        QTest::newRow("writes one at a time") << QByteArray() << "1W 1W 1R"
                                              << "abc" << QStringList{"+a", "-a", "+b", "-b", "+c", "-c"};
        // Nothing overtakes a call of its own client that waits.
        QTest::newRow("no overtaking within a client")
            << QByteArray() << "1R 1W 1R 1R"
            << "abcd" << QStringList{"+a", "-a", "+b", "-b", "+c", "+d", "-c", "-d"};
        QTest::newRow("calls that end as they start")
            << QByteArray() << "1w 1R 1w 1r"
            << "b" << QStringList{"+a", "-a", "+b", "-b", "+c", "-c", "+d", "-d"};

        // Several clients.
        QTest::newRow("another client's read goes beside a write")
            << QByteArray() << "1W 2R"
            << "ba" << QStringList{"+a", "+b", "-b", "-a"};
        QTest::newRow("another client's read does not wait behind a waiting write")
            << QByteArray() << "1R 1W 2R"
            << "cab" << QStringList{"+a", "+c", "-c", "-a", "+b", "-b"};
        QTest::newRow("writes of all clients one at a time")
            << QByteArray() << "1W 2W 2R"
            << "abc" << QStringList{"+a", "-a", "+b", "-b", "+c", "-c"};
        // Each client in turn, in the order they came, takes one start.
        QTest::newRow("turns go round the clients")
            << TestLimits::text({{ResourceLimits::maxConfigRequestsInFlight, 1}}) << "1R 1R 1R 2R 3R"
            << "adebc" << QStringList{"+a", "-a", "+d", "-d", "+e", "-e", "+b", "-b", "+c", "-c"};
        // A run of writes holds another client's write back for one write.
        QTest::newRow("a run of writes takes one turn a round")
            << QByteArray() << "1W 1W 1W 2W 2R"
            << "adebc" << QStringList{"+a", "-a", "+d", "-d", "+b", "+e", "-e", "-b", "+c", "-c"};
        QTest::newRow("a client runs its share at most")
            << TestLimits::text({{ResourceLimits::maxConfigCallsRunningPerClient, 2}}) << "1R 1R 1R 2R"
            << "adbc" << QStringList{"+a", "+b", "+d", "-a", "+c", "-d", "-b", "-c"};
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
            QVERIFY2(script.finish(name),
                     qPrintable(name + QStringLiteral(" was not running; log: ") + script.log.join(' ')));
        QCOMPARE(script.log, log);
        QCOMPARE(script.queue.running(), 0);
        QCOMPARE(script.queue.waiting(), 0);
    }

    void refusesCalls_data()
    {
        QTest::addColumn<QByteArray>("limits");
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QString>("leaving"); // clients whose callers leave after the calls are made
        QTest::addColumn<QString>("finishOrder");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("refusal"); // why every refused call was refused: "full" or "left"

        const QByteArray full = TestLimits::text(
            {{ResourceLimits::maxConfigRequestsInFlight, 1}, {ResourceLimits::maxWaitingConfigCalls, 2}});
        // At the bound, the client with the most waiting calls gives way with
        // its newest; when that is the newcomer's own client, the newcomer.
        QTest::newRow("full: the largest client gives way")
            << full << "1R 1R 1R 2R" << QString() << "adb"
            << QStringList{"+a", "!c", "-a", "+d", "-d", "+b", "-b"} << "full";
        QTest::newRow("full: a newcomer of the largest client is refused")
            << full << "1R 1R 1R 1R" << QString() << "abc"
            << QStringList{"+a", "!d", "-a", "+b", "-b", "+c", "-c"} << "full";
        QTest::newRow("full: a tie goes against the newcomer")
            << TestLimits::text({{ResourceLimits::maxConfigRequestsInFlight, 1},
                                 {ResourceLimits::maxWaitingConfigCalls, 2},
                                 {ResourceLimits::maxConfigCallsRunningPerClient, 1}})
            << "1R 2R 3R 4R" << QString() << "abc" << QStringList{"+a", "!d", "-a", "+b", "-b", "+c", "-c"}
            << "full";

        // A client that leaves: its waiting reads are refused, its read in
        // flight given up, its write still made in turn.
        QTest::newRow("a client that left")
            << QByteArray() << "1R 1R 1W 1R 2R"
            << "1"
            << "abce" << QStringList{"+a", "+b", "+e", "xa", "xb", "!d", "-a", "-b", "+c", "-c", "-e"}
            << "left";
    }

    void refusesCalls()
    {
        QFETCH(QByteArray, limits);
        QFETCH(QString, calls);
        QFETCH(QString, leaving);
        QFETCH(QString, finishOrder);
        QFETCH(QStringList, log);
        QFETCH(QString, refusal);

        TestLimits::apply(limits);
        const QString error = refusal == "full" ? ConfigCallQueue::fullError() : ConfigCallQueue::leftError();
        Script script(calls);
        for (const QChar client : leaving)
            script.client(client)->leave();
        // Refusals come from the event loop.
        QTest::qWait(0);
        for (const QChar name : finishOrder) {
            // A given-up read ends as its request reports, here when the test says.
            QVERIFY2(script.finish(name),
                     qPrintable(name + QStringLiteral(" was not running; log: ") + script.log.join(' ')));
            QTest::qWait(0);
        }
        QCOMPARE(script.log, log);
        for (const auto &[name, text] : script.errors)
            QCOMPARE(text, error);
        QCOMPARE(script.queue.running(), 0);
        QCOMPARE(script.queue.waiting(), 0);
    }

    // A read is not sent for a client that left while it waited: the queue
    // asks just before its turn, and starts the next client's call instead.
    void asksWhetherTheClientIsStillThere()
    {
        TestLimits::apply({{ResourceLimits::maxConfigRequestsInFlight, 1}});
        Script script("1W 2R 3R");
        script.gone['2'] = true;
        QVERIFY(script.finish("a"));
        QTRY_COMPARE(script.log, (QStringList{"+a", "-a", "+c", "!b"}));
        QCOMPARE(script.errors.at("b"), ConfigCallQueue::leftError());
        // Gone before its call came: a read is refused at once, a write made.
        script.add("2R 2W");
        QCOMPARE(script.log.mid(4), (QStringList{"!d"}));
        QVERIFY(script.finish("c"));
        QCOMPARE(script.log.mid(5), (QStringList{"-c", "+e"}));
    }

    // A call whose turn does not come in time is refused and never started.
    void waitingCallsRunOutOfTime()
    {
        TestLimits::apply({{ResourceLimits::configCallDeadlineMs, 50}});
        Script script("1W 1R 1W");
        QTRY_COMPARE(script.log, (QStringList{"+a", "!b", "!c"}));
        QCOMPARE(script.errors.at("b"), ConfigCallQueue::deadlineError());
        QVERIFY(script.errors.at("b").contains("configCallDeadlineMs"));
        QCOMPARE(script.queue.waiting(), 0);
        QVERIFY(script.finish("a"));
        QCOMPARE(script.queue.running(), 0);
    }

    // A full line of calls that end as they start, held behind a write: they
    // start one after another from one loop, not each from inside the last.
    void aLongQueueDoesNotGrowTheStack()
    {
        const int calls = int(ResourceLimits::maxWaitingConfigCalls);
        Script script("1W");
        for (int i = 0; i < calls; ++i)
            script.make('1', 'r');
        QCOMPARE(script.queue.waiting(), calls);
        QVERIFY(script.finish("a"));
        QCOMPARE(script.queue.waiting(), 0);
        QCOMPARE(script.queue.running(), 0);
        QCOMPARE(script.log.size(), 2 + 2 * calls);
        QCOMPARE(script.deepest, 1);
    }
};

QTEST_GUILESS_MAIN(TestConfigCallQueue)
#include "tst_config_call_queue.moc"
