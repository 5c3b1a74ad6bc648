#include "MainAppSim.h"
#include "McpMessages.h"
#include "McpServerProcess.h"
#include "RawHttpClient.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace McpMessages;

// Calls that wait for the main application at the same time, against the real
// binary: each is answered when its own answers are in, on both transports.
class TestConcurrentCalls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(sim.listenOnLoopback()); }

    void init()
    {
        sim.resetBehaviour();
        sim.clearRequests();
        server = std::make_unique<McpServerProcess>(QV_SERVER_BINARY);
    }

    void cleanup()
    {
        QVERIFY2(server->sanitizerReport().isEmpty(), server->sanitizerReport().constData());
        server.reset();
    }

    void eachCallIsAnsweredWhenItsAnswerIsIn_data();
    void eachCallIsAnsweredWhenItsAnswerIsIn();
    void stdioAnswersOthersWhileACallWaits();

private:
    bool startServer(const QUrl &mainApplication)
    {
        server->setEnvironmentValue("QUORVANE_HTTP_URL", mainApplication.toString());
        QString error;
        if (!server->startServing(&error)) {
            qWarning() << error;
            return false;
        }
        return true;
    }

    MainAppSim sim;
    std::unique_ptr<McpServerProcess> server;
};

void TestConcurrentCalls::eachCallIsAnsweredWhenItsAnswerIsIn_data()
{
    QTest::addColumn<bool>("overStdio");
    QTest::addColumn<QList<int>>("delaysMs"); // of the first and the second GET

    for (const bool overStdio : {false, true}) {
        const char *transport = overStdio ? "stdio" : "HTTP";
        QTest::addRow("%s, first answered after 0.1 s, second after 4.5 s", transport)
            << overStdio << QList<int>{100, 4500};
        QTest::addRow("%s, first answered after 4.5 s, second after 0.1 s", transport)
            << overStdio << QList<int>{4500, 100};
    }
}

// Two reads, the second sent once the first has reached the stand-in: the one
// whose answer comes quickly is answered while the other still waits for its
// own, whichever was sent first.
void TestConcurrentCalls::eachCallIsAnsweredWhenItsAnswerIsIn()
{
    QFETCH(bool, overStdio);
    QFETCH(QList<int>, delaysMs);

    QVERIFY(startServer(sim.baseUrl()));
    sim.setBehaviour({0, 0, false, {}, QStringLiteral("GET"), delaysMs});
    const QList<QByteArray> calls{toolCall(1, "get_current_artist"), toolCall(2, "get_config")};
    const int quick = delaysMs.at(0) < delaysMs.at(1) ? 0 : 1;

    std::unique_ptr<RawHttpClient> clients[2];
    QElapsedTimer clock;
    qint64 sentAt[2] = {0, 0};
    clock.start();
    for (int i = 0; i < 2; ++i) {
        sentAt[i] = clock.elapsed();
        if (overStdio) {
            QVERIFY(server->sendLine(calls.at(i)));
        } else {
            clients[i] = std::make_unique<RawHttpClient>(server->httpPort());
            QVERIFY(clients[i]->send(postMcp(calls.at(i))));
        }
        QTRY_COMPARE(sim.requests().size(), i + 1);
    }

    // The quick call is answered, and the other one is still waiting.
    QJsonObject answer;
    if (overStdio) {
        QByteArray line;
        QVERIFY(server->readLine(line, 4000));
        answer = QJsonDocument::fromJson(line).object();
        QCOMPARE(server->pendingOutput(), QByteArray());
    } else {
        QVERIFY(clients[quick]->waitClosed(4000));
        QVERIFY(!clients[1 - quick]->closed);
        answer = QJsonDocument::fromJson(responseBody(clients[quick]->received)).object();
    }
    const qint64 answeredAfter = clock.elapsed() - sentAt[quick];
    QCOMPARE(answer.value("id"), QJsonValue(quick + 1));
    const QJsonObject result = toolResult(answer);
    QVERIFY2(result.value("success").toBool(), qPrintable(QString::number(answeredAfter) + " ms"));
    QVERIFY(result.contains(quick == 0 ? "artist" : "config"));
}

// A call waits for a main application that never answers; whatever runs no
// request to it is answered meanwhile, and the call itself when its time is up.
void TestConcurrentCalls::stdioAnswersOthersWhileACallWaits()
{
    QTcpServer silent; // accepts, reads nothing, answers nothing
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    server->tightenBounds({{ResourceLimits::configRequestTimeoutMs, 2500}});
    QVERIFY(startServer(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()))));

    QVERIFY(server->sendLine(toolCall(1, "get_config")));
    // The call has reached the main application, which keeps it waiting.
    QTRY_VERIFY(silent.hasPendingConnections());
    QVERIFY(server->sendLine(rpc(2, "tools/list")));
    QVERIFY(server->sendLine(rpc(3, "initialize")));
    QVERIFY(server->sendLine(toolCall(4, "get_layers")));
    QVERIFY(server->sendLine(rpc(5, "ping")));
    QList<int> ids;
    for (int i = 0; i < 4; ++i) {
        QByteArray line;
        QVERIFY(server->readLine(line));
        ids << QJsonDocument::fromJson(line).object().value("id").toInt();
    }
    // In any order: the local tool runs on the main thread, the rest is
    // answered as it is read.
    std::sort(ids.begin(), ids.end());
    QCOMPARE(ids, (QList<int>{2, 3, 4, 5}));

    QByteArray line;
    QVERIFY(server->readLine(line));
    const QJsonObject response = QJsonDocument::fromJson(line).object();
    QCOMPARE(response.value("id"), QJsonValue(1));
    QCOMPARE(toolResult(response), (QJsonObject{{"success", false}, {"error", "HTTP timeout"}}));
}

QTEST_GUILESS_MAIN(TestConcurrentCalls)
#include "tst_concurrent_calls_e2e.moc"
