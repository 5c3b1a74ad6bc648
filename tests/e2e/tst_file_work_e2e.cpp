#include "McpServerProcess.h"
#include "TestFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray toolCall(int id, const QString &tool, const QJsonObject &arguments = {})
{
    return QJsonDocument(QJsonObject{{"jsonrpc", "2.0"},
                                     {"id", id},
                                     {"method", "tools/call"},
                                     {"params", QJsonObject{{"name", tool}, {"arguments", arguments}}}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject toolResult(const QJsonObject &response)
{
    const QJsonArray content = response.value("result").toObject().value("content").toArray();
    return QJsonDocument::fromJson(content.first().toObject().value("text").toString().toUtf8()).object();
}

// The body of an HTTP answer, or an empty object.
QJsonObject httpBody(const QByteArray &answer)
{
    return QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
}

// A rig of `count` fixtures of 48 channels each, as a client sends it.
QJsonArray rig(int count)
{
    QJsonArray fixtures;
    for (int i = 0; i < count; ++i) {
        QJsonArray channels;
        for (int c = 0; c < 48; ++c)
            channels.append(
                QJsonObject{{"index", c}, {"role", "Dimmer"}, {"label", QStringLiteral("Ch %1").arg(c)}});
        fixtures.append(QJsonObject{{"id", QStringLiteral("bar-%1").arg(i)},
                                    {"channelCount", 48},
                                    {"startChannel", 1 + (i * 48) % 464},
                                    {"channels", channels}});
    }
    return fixtures;
}

} // namespace

// The file tools work off the thread that serves everyone, against the real
// binary: what they cost shows only to their own caller.
class TestFileWorkE2e : public QObject
{
    Q_OBJECT

private slots:
    void aLargeFixturesSaveHoldsUpNoOtherClient();
    void unreadDmxAnswersStayCharged();
};

// 2,000 fixtures of 48 channels saved over stdio: while the server normalises
// and writes them, HTTP clients are answered.
void TestFileWorkE2e::aLargeFixturesSaveHoldsUpNoOtherClient()
{
    McpServerProcess server(QStringLiteral(QV_SERVER_BINARY));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY(server.waitForStandardError("MCP I/O thread started"));

    QVERIFY(server.sendLine(toolCall(1, "set_dmx_fixtures", {{"fixtures", rig(2000)}})));
    QVERIFY(server.waitForStandardError("tools/call for tool: \"set_dmx_fixtures\""));

    const QJsonObject listed = httpBody(server.postMcp(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
    const QJsonObject read = httpBody(server.postMcp(toolCall(3, "get_config")));
    const bool saveStillRunning = !server.pendingOutput().contains('\n');
    QCOMPARE(listed.value("result").toObject().value("tools").toArray().size(), 48);
    QVERIFY(toolResult(read).contains("success")); // answered (Quorvane is absent here)
    QVERIFY2(saveStillRunning, "the save was answered before the HTTP clients");

    QByteArray line;
    QVERIFY(server.readLine(line, 120000));
    const QJsonObject saved = toolResult(QJsonDocument::fromJson(line).object());
    QCOMPARE(saved.value("success"), QJsonValue(true));
    QCOMPARE(saved.value("fixtures").toArray().size(), 2000);
}

// A stdio client that sends reads of a large scenes file and does not read
// its answers: each answer holds its charge until it is written, so once the
// budget is taken the next read fails within its wait instead of piling up
// memory; once the client reads, reads succeed again.
void TestFileWorkE2e::unreadDmxAnswersStayCharged()
{
    McpServerProcess server(QStringLiteral(QV_SERVER_BINARY));
    QJsonArray scenes;
    for (int i = 0; i < 3000; ++i)
        scenes.append(
            QJsonObject{{"name", QStringLiteral("scene %1").arg(i)}, {"steps", QJsonArray{i, i + 1}}});
    QVERIFY(TestFiles::make(server.applicationDir() + "/dmx_scenes/dmx_scenes.json",
                            QJsonDocument(QJsonObject{{"scenes", scenes}}).toJson()));
    // Room for a read and a few answers: the stdio client is taken one line at
    // a time while its answers wait, so only the answers it leaves unread
    // (not reads running side by side) fill the budget.
    server.tightenBounds(
        {{ResourceLimits::maxParsedJsonBytes, 4 * 1024 * 1024}, {ResourceLimits::fileWorkRoomWaitMs, 200}});

    // Standard output goes to a pipe that this test reads only at the end.
    QTemporaryDir fifoDir;
    const QByteArray fifo = QFile::encodeName(fifoDir.filePath("stdout"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([reader] { ::close(reader); });
    server.setEnvironmentValue("QV_TEST_STDOUT", QString::fromLocal8Bit(fifo));
    server.setLaunchPrefix({"sh", "-c", "exec \"$0\" >\"$QV_TEST_STDOUT\""});
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY(server.waitForStandardError("MCP I/O thread started"));

    const int calls = 30;
    for (int id = 1; id <= calls; ++id)
        QVERIFY(server.sendLine(toolCall(id, "get_dmx_scenes")));
    // Others are served meanwhile.
    const QJsonObject listed = httpBody(server.postMcp(R"({"jsonrpc":"2.0","id":99,"method":"tools/list"})"));
    QCOMPARE(listed.value("result").toObject().value("tools").toArray().size(), 48);
    // The stdio client's lines are taken one at a time while its answers
    // wait, so the thirty start one after another. A read over HTTP made
    // once the last of them has started takes its turn at the file behind
    // all thirty: once it is answered, every one of them has its answer,
    // held or refused, and the client has read none.
    QTRY_VERIFY_WITH_TIMEOUT(server.standardError().count("tools/call for tool: \"get_dmx_scenes\"") >= calls,
                             60000);
    const QJsonObject behind = httpBody(server.postMcp(toolCall(98, "get_dmx_scenes"), 60000));
    QVERIFY(toolResult(behind).contains("success"));

    QByteArray output;
    const auto linesRead = [&] {
        char buffer[65536];
        for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
            output.append(buffer, got);
        return output.count('\n');
    };
    QTRY_VERIFY_WITH_TIMEOUT(linesRead() >= calls, 60000);
    int succeeded = 0;
    int refused = 0;
    for (const QByteArray &line : output.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject result = toolResult(QJsonDocument::fromJson(line).object());
        if (result.value("success").toBool())
            ++succeeded;
        else if (result.value("error") ==
                 QJsonValue("Not enough memory free to answer now, retry later (bound maxParsedJsonBytes)"))
            ++refused;
    }
    QVERIFY2(succeeded >= 1 && refused >= 1 && succeeded + refused == calls,
             qPrintable(QStringLiteral("%1 succeeded, %2 refused").arg(succeeded).arg(refused)));

    // Read, the answers gave their charges back.
    QVERIFY(server.sendLine(toolCall(100, "get_dmx_scenes")));
    QTRY_VERIFY_WITH_TIMEOUT(linesRead() >= calls + 1, 30000);
    const QByteArray last = output.trimmed().mid(output.trimmed().lastIndexOf('\n') + 1);
    QCOMPARE(toolResult(QJsonDocument::fromJson(last).object()).value("success"), QJsonValue(true));
}

QTEST_GUILESS_MAIN(TestFileWorkE2e)
#include "tst_file_work_e2e.moc"
