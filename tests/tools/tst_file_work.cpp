#include "../dmx/DmxTestDirectory.h"
#include "ToolLayer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QThread>
#include <QtTest>

#include <numeric>
#include <vector>

namespace {

QJsonObject request(const QString &tool, const QJsonObject &arguments = {})
{
    return {{"tool", tool}, {"arguments", arguments}};
}

} // namespace

// The tools that touch files do their work off the tool layer's thread and
// complete their calls back on it, each file's calls in arrival order.
class TestFileWork : public QObject
{
    Q_OBJECT

private slots:
    void callsOnOneFileCompleteInArrivalOrder();
};

void TestFileWork::callsOnOneFileCompleteInArrivalOrder()
{
    DmxTestDirectory dir;
    QVERIFY(dir.isValid());
    ToolLayer tools;

    struct Completed
    {
        int call;
        QJsonObject result;
        bool onToolLayerThread;
    };
    std::vector<Completed> completed;
    const auto start = [&](int call, const QJsonObject &toolRequest) {
        tools.server.handleToolCall(toolRequest, [&completed, call, &tools](McpToolOutcome outcome) {
            completed.push_back({call, outcome.result, QThread::currentThread() == tools.server.thread()});
        });
    };
    // Ten writes of the scenes file, a read of it, and a write of another
    // file in between, all started before any has completed.
    const int writes = 10;
    for (int i = 0; i < writes; ++i) {
        start(i, request("set_dmx_scenes", {{"scenes", QJsonArray{QJsonObject{{"take", i}}}}}));
        if (i == 4)
            start(100,
                  request("set_dmx_patterns_laser", {{"patterns", QJsonArray{QJsonObject{{"beam", 1}}}}}));
    }
    start(writes, request("get_dmx_scenes"));
    QVERIFY(completed.empty()); // nothing completes inside the call that starts it
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), size_t(writes + 2), 30000);

    std::vector<int> scenesOrder;
    for (const Completed &call : completed) {
        QVERIFY(call.onToolLayerThread);
        QCOMPARE(call.result.value("success"), QJsonValue(true));
        if (call.call != 100)
            scenesOrder.push_back(call.call);
    }
    std::vector<int> arrival(writes + 1);
    std::iota(arrival.begin(), arrival.end(), 0);
    QCOMPARE(scenesOrder, arrival);
    // The read came after the last write, and sees it.
    const QJsonObject lastWrite{{"scenes", QJsonArray{QJsonObject{{"take", writes - 1}}}}};
    QCOMPARE(completed.back().result.value("scenes"), QJsonValue(lastWrite));
    QCOMPARE(dir.readJson("dmx_scenes/dmx_scenes.json").object(), lastWrite);
}

QTEST_GUILESS_MAIN(TestFileWork)
#include "tst_file_work.moc"
