#include "ChildOutputPipe.h"
#include "MainAppSim.h"
#include "McpMessages.h"
#include "McpServerProcess.h"
#include "RawHttpClient.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <memory>
#include <unistd.h>

using namespace McpMessages;

namespace {

// Small bounds, so that each stop is over in well under a second or two; a
// request to the main application keeps its own bound of 5 s, far beyond.
constexpr int answerMs = 600;
constexpr int flushMs = 600;

// Signals the process and waits for its end; the time it took, or -1 when it
// did not end.
qint64 signalAndWait(McpServerProcess &server, int signal)
{
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(server.process().processId()), signal);
    if (!server.waitUntil([&server] { return server.process().state() == QProcess::NotRunning; }, 20000))
        return -1;
    return clock.elapsed();
}

} // namespace

// SIGTERM and SIGINT against the real binary: what is in flight is answered
// (with its error when the main application never answers), the output is
// flushed, and the process ends with status 0 within the stop's bounds.
class TestOrderlyStop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(sim.listenOnLoopback()); }
    void init();
    void cleanup();
    void callsInFlightAreAnsweredBeforeTheEnd_data();
    void callsInFlightAreAnsweredBeforeTheEnd();
    void stopWithNothingInFlight_data();
    void stopWithNothingInFlight();
    void outputsNobodyReadsDoNotHoldTheStop_data();
    void outputsNobodyReadsDoNotHoldTheStop();

private:
    bool startServer(const QUrl &mainApplication);

    MainAppSim sim;
    QTcpServer silent; // accepts, reads nothing, answers nothing
    std::unique_ptr<McpServerProcess> server;
};

void TestOrderlyStop::init()
{
    sim.resetBehaviour();
    sim.clearRequests();
    silent.close();
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    server = std::make_unique<McpServerProcess>(QV_SERVER_BINARY);
}

void TestOrderlyStop::cleanup()
{
    QVERIFY2(server->sanitizerReport().isEmpty(), server->sanitizerReport().constData());
    server.reset();
}

bool TestOrderlyStop::startServer(const QUrl &mainApplication)
{
    server->setEnvironmentValue("QUORVANE_HTTP_URL", mainApplication.toString());
    server->tightenBounds({{ResourceLimits::stopAnswerMs, answerMs}, {ResourceLimits::stopFlushMs, flushMs}});
    QString error;
    if (!server->startServing(&error)) {
        qWarning() << error;
        return false;
    }
    return true;
}

void TestOrderlyStop::callsInFlightAreAnsweredBeforeTheEnd_data()
{
    QTest::addColumn<bool>("overHttp");
    QTest::addColumn<bool>("standIn"); // the stand-in holding its answer, else a peer that never answers
    QTest::addColumn<int>("signal");

    for (const bool overHttp : {false, true}) {
        const char *transport = overHttp ? "HTTP" : "stdio";
        QTest::addRow("%s, main application never answers, SIGTERM", transport)
            << overHttp << false << SIGTERM;
        QTest::addRow("%s, stand-in holds its answer, SIGTERM", transport) << overHttp << true << SIGTERM;
    }
    QTest::newRow("stdio, main application never answers, SIGINT") << false << false << SIGINT;
}

void TestOrderlyStop::callsInFlightAreAnsweredBeforeTheEnd()
{
    QFETCH(bool, overHttp);
    QFETCH(bool, standIn);
    QFETCH(int, signal);

    if (standIn)
        sim.setBehaviour({60000, 0, false, {}, {}});
    const QUrl mainApplication =
        standIn ? sim.baseUrl() : QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
    QVERIFY(startServer(mainApplication));

    std::unique_ptr<RawHttpClient> client;
    if (overHttp) {
        client = std::make_unique<RawHttpClient>(server->httpPort());
        QVERIFY(client->send(postMcp(toolCall(1, "get_config"))));
    } else {
        QVERIFY(server->sendLine(toolCall(1, "get_config")));
    }
    // The call waits on the main application.
    if (standIn)
        QTRY_COMPARE(sim.requests().size(), 1);
    else
        QTRY_VERIFY(silent.hasPendingConnections());

    const qint64 tookMs = signalAndWait(*server, signal);
    QVERIFY2(tookMs >= 0, server->standardError().right(2000).constData());
    QCOMPARE(server->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(server->process().exitCode(), 0);
    // Its time bound did not end the call: the stop did, long before.
    QVERIFY2(tookMs < answerMs + flushMs + 3000, qPrintable(QString::number(tookMs)));

    QJsonObject response;
    if (overHttp) {
        QVERIFY(client->waitClosed());
        QCOMPARE(statusLine(client->received), QByteArray("HTTP/1.1 200 OK"));
        response = parsed(responseBody(client->received));
    } else {
        response = server->waitForResponse(1, 0);
    }
    QCOMPARE(response.value("id"), QJsonValue(1));
    QCOMPARE(toolResult(response),
             (QJsonObject{{"success", false}, {"error", "HTTP GET failed: Server is stopping"}}));

    const QByteArray log = server->standardError();
    QVERIFY2(log.contains("[MCP] Stop requested, answering the calls in flight before exiting."),
             log.right(2000).constData());
    QVERIFY(log.contains("[MCP] Calls still waiting after " + QByteArray::number(answerMs) +
                         " ms are answered with an error."));
    QVERIFY(log.contains("[MCP] Stop requested, stopping MCP I/O thread."));
    // The last line is written out before the end.
    QVERIFY2(log.endsWith("[MCP] Quorvane MCP server stopped.\n"), log.right(2000).constData());
}

void TestOrderlyStop::stopWithNothingInFlight_data()
{
    QTest::addColumn<bool>("inputEndedFirst");
    QTest::newRow("stdio still open") << false;
    QTest::newRow("standard input ended before") << true;
}

// Nothing to wait for: the process ends at once, having written nothing on
// standard output; a stdio transport that had already ended is no obstacle.
void TestOrderlyStop::stopWithNothingInFlight()
{
    QFETCH(bool, inputEndedFirst);

    QVERIFY(startServer(sim.baseUrl()));
    if (inputEndedFirst) {
        server->closeInput();
        QVERIFY(server->waitForStandardError("[MCP] EOF on stdin, stopping MCP I/O thread."));
        QCOMPARE(server->process().state(), QProcess::Running);
    }
    const qint64 tookMs = signalAndWait(*server, SIGTERM);
    QVERIFY(tookMs >= 0);
    QCOMPARE(server->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(server->process().exitCode(), 0);
    QVERIFY2(tookMs < answerMs, qPrintable(QString::number(tookMs)));
    QCOMPARE(server->pendingOutput(), QByteArray());
    const QByteArray log = server->standardError();
    QVERIFY(!log.contains("[MCP] Calls still waiting after"));
    QVERIFY2(log.endsWith("[MCP] Quorvane MCP server stopped.\n"), log.right(2000).constData());
}

void TestOrderlyStop::outputsNobodyReadsDoNotHoldTheStop_data()
{
    QTest::addColumn<int>("unreadFd");
    QTest::newRow("standard output") << int(STDOUT_FILENO);
    QTest::newRow("standard error") << int(STDERR_FILENO);
}

// A client that stopped reading standard output (or never reads standard
// error) while the server is blocked writing to it: the stop ends that write
// when its time is up, and the process still ends with status 0.
void TestOrderlyStop::outputsNobodyReadsDoNotHoldTheStop()
{
    QFETCH(int, unreadFd);

    ChildOutputPipe unread(*server, unreadFd);
    QVERIFY(unread.isValid());
    // With standard error unread, its lines do not tell when the server
    // serves; an answer over HTTP does.
    server->setEnvironmentValue("QUORVANE_HTTP_URL", sim.baseUrl().toString());
    // Log lines wait in the sink only while standard error is the pipe nobody
    // reads: with standard output unread, the lines that say what the stop
    // dropped must not be dropped themselves.
    if (unreadFd == STDERR_FILENO) {
        server->tightenBounds({{ResourceLimits::stopAnswerMs, answerMs},
                               {ResourceLimits::stopFlushMs, flushMs},
                               {ResourceLimits::maxPendingLogBytes, 4096}});
    } else {
        server->tightenBounds(
            {{ResourceLimits::stopAnswerMs, answerMs}, {ResourceLimits::stopFlushMs, flushMs}});
    }
    QString error;
    QVERIFY2(server->start(&error), qPrintable(error));
    unread.serverStarted();
    QTRY_VERIFY_WITH_TIMEOUT(statusLine(server->postMcp(rpc(1, "tools/list"))) == "HTTP/1.1 200 OK", 30000);

    // Answers (or their log lines) far beyond what the pipe holds: it fills
    // (pieces of the answers written into it fill its pages only so far),
    // and the answers yet to be written cannot all go in. A write is known
    // to wait once the pipe, well filled, has taken nothing for a second.
    for (int i = 0; i < 200; ++i)
        QVERIFY(server->sendLine(rpc(i, "tools/list")));
    int lastHeld = -1;
    QElapsedTimer unchanged;
    const auto writeWaits = [&] {
        const int held = unread.bytesHeld();
        if (held != lastHeld) {
            lastHeld = held;
            unchanged.start();
        }
        return held >= unread.capacity() / 2 && unchanged.elapsed() >= 1000;
    };
    QTRY_VERIFY_WITH_TIMEOUT(writeWaits(), 30000);

    const qint64 tookMs = signalAndWait(*server, SIGTERM);
    QVERIFY(tookMs >= 0);
    QCOMPARE(server->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(server->process().exitCode(), 0);
    QVERIFY2(tookMs < answerMs + flushMs + 3000, qPrintable(QString::number(tookMs)));
    if (unreadFd == STDOUT_FILENO) {
        QVERIFY2(server->standardError().contains("[MCP] Answers not taken within " +
                                                  QByteArray::number(flushMs) + " ms more are dropped."),
                 server->standardError().right(2000).constData());
    }
}

QTEST_GUILESS_MAIN(TestOrderlyStop)
#include "tst_orderly_stop_e2e.moc"
