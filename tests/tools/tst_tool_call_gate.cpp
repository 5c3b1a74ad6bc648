#include "McpToolCallGate.h"

#include <QEventLoop>
#include <QTimer>
#include <QtTest>

namespace {

// A call that waits `waitMs` for its answer in a local loop, as the
// configuration client does, and logs when it starts and ends.
struct ScriptedCall
{
    QString name;
    int arrivesAtMs;
    int waitMs;
};

} // namespace

Q_DECLARE_METATYPE(ScriptedCall)

class TestToolCallGate : public QObject
{
    Q_OBJECT

private slots:
    void startsCallsInTurn_data()
    {
        QTest::addColumn<QByteArray>("limits");
        QTest::addColumn<QList<ScriptedCall>>("calls");
        QTest::addColumn<QStringList>("log");

        // Two may nest; the third and fourth wait and start in arrival order,
        // once the first two have returned (the fourth then nests in the third).
        QTest::newRow("depth bound") << QByteArray("maxToolCallNesting=2")
                                     << QList<ScriptedCall>{{"a", 0, 60},
                                                            {"b", 5, 60},
                                                            {"c", 10, 10},
                                                            {"d", 15, 10}}
                                     << QStringList{"a+", "b+", "b-", "a-", "c+", "d+", "d-", "c-"};
        // a's answer is in when c arrives: c must not start above a (it could
        // only return after a, and a after everything above it).
        QTest::newRow("no start above an answered call")
            << QByteArray() << QList<ScriptedCall>{{"a", 0, 50}, {"b", 10, 200}, {"c", 100, 10}}
            << QStringList{"a+", "b+", "b-", "a-", "c+", "c-"};
        // Nothing holds them: later calls nest inside earlier waits.
        QTest::newRow("free nesting")
            << QByteArray() << QList<ScriptedCall>{{"a", 0, 150}, {"b", 20, 100}, {"c", 40, 10}}
            << QStringList{"a+", "b+", "c+", "c-", "b-", "a-"};
    }

    void startsCallsInTurn()
    {
        QFETCH(QByteArray, limits);
        QFETCH(QList<ScriptedCall>, calls);
        QFETCH(QStringList, log);

        qputenv("QUORVANE_MCP_TEST_LIMITS", limits);
        McpToolCallGate gate;
        QStringList actual;
        int finished = 0;
        for (const ScriptedCall &call : calls) {
            QTimer::singleShot(call.arrivesAtMs, &gate, [&gate, &actual, &finished, call] {
                gate.admit([&actual, &finished, call] {
                    actual << call.name + "+";
                    McpToolCallGate::Wait wait;
                    QEventLoop loop;
                    QTimer::singleShot(call.waitMs, &loop, [&] {
                        wait.answerArrived();
                        loop.quit();
                    });
                    loop.exec();
                    actual << call.name + "-";
                    ++finished;
                });
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished, int(calls.size()), 10000);
        qunsetenv("QUORVANE_MCP_TEST_LIMITS");
        QCOMPARE(actual, log);
        QCOMPARE(gate.depth(), 0);
        QCOMPARE(gate.waiting(), 0);
    }
};

QTEST_GUILESS_MAIN(TestToolCallGate)
#include "tst_tool_call_gate.moc"
