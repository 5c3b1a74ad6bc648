#include "TestLimits.h"
#include "ToolFixture.h"
#include "configclient/ConfigCaller.h"

#include <QtTest>

#include <memory>

namespace {

// Tool calls started back to back, with their results in the order they
// completed.
struct Calls
{
    explicit Calls(McpServer &server) : server(server) {}

    // Started for `caller` when given, as a transport starts its clients' calls.
    void start(const QString &name, const QString &tool, const QJsonObject &arguments = {},
               std::shared_ptr<ConfigCaller> caller = nullptr)
    {
        ++started;
        const McpServer::CallerScope scope(server, std::move(caller));
        server.handleToolCall({{"tool", tool}, {"arguments", arguments}},
                              [this, name](McpToolOutcome outcome) {
                                  completed << name;
                                  results.insert(name, outcome.result);
                              });
    }

    McpServer &server;
    int started = 0;
    QStringList completed;
    QHash<QString, QJsonObject> results;
};

QJsonObject style(const QString &name)
{
    return {{"success", true}, {"currentStyle", name}};
}

} // namespace

// How configuration calls that run at the same time are ordered against the
// main application.
class TestConfigCallOrder : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { TestLimits::clear(); }

    void writesKeepTheirOrder_data()
    {
        QTest::addColumn<QList<int>>("postDelaysMs");

        QTest::newRow("first write slow") << QList<int>{400, 0};
        QTest::newRow("second write slow") << QList<int>{0, 400};
    }

    // Two writes sent back to back reach the main application in the order
    // sent, each read back before the next, and a read sent after them sees
    // the second, whichever answer is slow.
    void writesKeepTheirOrder()
    {
        QFETCH(QList<int>, postDelaysMs);

        ToolFixture fixture;
        QVERIFY(fixture.listening);
        fixture.sim.setBehaviour({0, 0, false, {}, QStringLiteral("POST"), postDelaysMs});
        Calls calls(fixture.server);
        calls.start("first", "set_current_style", {{"style", "First"}});
        calls.start("second", "set_current_style", {{"style", "Second"}});
        calls.start("read", "get_current_style");
        QTRY_COMPARE(calls.completed.size(), calls.started);

        QCOMPARE(fixture.requestLines(),
                 (QStringList{"POST /config", "GET /config", "POST /config", "GET /config", "GET /config"}));
        QCOMPARE(fixture.postedPatches(),
                 (QList<QJsonObject>{{{"currentStyle", "First"}}, {{"currentStyle", "Second"}}}));
        QCOMPARE(calls.completed, (QStringList{"first", "second", "read"}));
        QCOMPARE(calls.results.value("first"), style("First"));
        QCOMPARE(calls.results.value("second"), style("Second"));
        QCOMPARE(calls.results.value("read"), style("Second"));
    }

    // Reads do not wait for each other: a quick read sent after a slow one is
    // answered first.
    void readsOverlap()
    {
        ToolFixture fixture;
        fixture.sim.setBehaviour({0, 0, false, {}, QStringLiteral("GET"), {600, 0}});
        Calls calls(fixture.server);
        calls.start("slow", "get_current_style");
        calls.start("quick", "get_layer_order");
        QTRY_COMPARE(calls.completed.size(), calls.started);
        QCOMPARE(calls.completed, (QStringList{"quick", "slow"}));
        QCOMPARE(fixture.sim.peakOutstandingRequests(), 2);
    }

    // Another client's read goes on beside a write, and may be answered after
    // it with what it read before it: the exposer (which the playlist tools
    // follow) keeps to the write then, instead of going back to the old
    // configuration.
    void aReadOverlappingAWriteDoesNotUndoIt()
    {
        ToolFixture fixture;
        QVERIFY(fixture.listening);
        // The read is answered after 500 ms with what the stand-in held when
        // it came; the write's POST after 100 ms, its read back at once.
        fixture.sim.setBehaviour({0, 0, false, {}, QStringLiteral("GET"), {500, 0}});
        Calls calls(fixture.server);
        calls.start("read", "get_current_style", {}, std::make_shared<ConfigCaller>());
        QTRY_COMPARE(fixture.sim.requests().size(), 1);
        fixture.sim.setBehaviour({0, 0, false, {}, QStringLiteral("POST"), {100}});
        calls.start("write", "set_current_style", {{"style", "Later"}}, std::make_shared<ConfigCaller>());
        QTRY_COMPARE(calls.completed.size(), calls.started);

        QCOMPARE(calls.completed, (QStringList{"write", "read"}));
        QCOMPARE(calls.results.value("write"), style("Later"));
        QVERIFY(calls.results.value("read") != style("Later"));
        QCOMPARE(fixture.exposer.config().value("currentStyle").toString(), QStringLiteral("Later"));
    }

    // A call waiting for its turn is not timed: the time bound of a request
    // starts when it is sent. Two calls of 0.6 s each, one at a time, both
    // succeed under a bound of 1 s although the second ends 1.2 s after it
    // was made.
    void timeBoundStartsWhenTheRequestIsSent()
    {
        TestLimits::apply(
            {{ResourceLimits::maxConfigRequestsInFlight, 1}, {ResourceLimits::configRequestTimeoutMs, 1000}});
        ToolFixture fixture;
        fixture.sim.setBehaviour({600, 0, false, {}, QStringLiteral("GET")});
        Calls calls(fixture.server);
        calls.start("first", "get_current_style");
        calls.start("second", "get_current_style");
        QTRY_COMPARE_WITH_TIMEOUT(calls.completed.size(), calls.started, 15000);
        QCOMPARE(calls.completed, (QStringList{"first", "second"}));
        QCOMPARE(calls.results.value("second"), calls.results.value("first"));
        QCOMPARE(calls.results.value("second").value("success"), QJsonValue(true));
        QCOMPARE(fixture.sim.peakOutstandingRequests(), 1);
    }
};

QTEST_GUILESS_MAIN(TestConfigCallOrder)
#include "tst_config_call_order.moc"
