#include "MainAppSim.h"
#include "McpServerProcess.h"
#include "RawHttpClient.h"
#include "TestLimits.h"
#include "platform/Platform.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

QByteArray rpc(int id, const QString &method, const QJsonObject &params = QJsonObject())
{
    return QJsonDocument(QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject toolCallObject(int id, const QString &tool, const QJsonObject &arguments = QJsonObject())
{
    return QJsonObject{{"jsonrpc", "2.0"},
                       {"id", id},
                       {"method", "tools/call"},
                       {"params", QJsonObject{{"name", tool}, {"arguments", arguments}}}};
}

QByteArray toolCall(int id, const QString &tool, const QJsonObject &arguments = QJsonObject())
{
    return QJsonDocument(toolCallObject(id, tool, arguments)).toJson(QJsonDocument::Compact);
}

// A batch of set_current_style calls, selecting "<prefix>1", "<prefix>2", ...
QByteArray styleWrites(const QString &prefix, int count)
{
    QJsonArray batch;
    for (int i = 1; i <= count; ++i)
        batch.append(toolCallObject(i, "set_current_style", {{"style", prefix + QString::number(i)}}));
    return QJsonDocument(batch).toJson(QJsonDocument::Compact);
}

// The tool result inside a tools/call response.
QJsonObject toolResult(const QJsonObject &response)
{
    const QJsonArray content = response.value("result").toObject().value("content").toArray();
    return QJsonDocument::fromJson(content.first().toObject().value("text").toString().toUtf8()).object();
}

QJsonObject stdioResponse(McpServerProcess &server)
{
    QByteArray line;
    if (!server.readLine(line, 20000))
        return {};
    return QJsonDocument::fromJson(line).object();
}

const QByteArray interim = "HTTP/1.1 102 Processing\r\n\r\n";

} // namespace

// Clients that leave, clients that half-close, and clients that take turns
// with the main application, against the real binary over raw sockets.
class TestFairTurns : public QObject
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
        const QByteArray log = server->standardError();
        QVERIFY2(server->process().state() == QProcess::Running, log.right(4000).constData());
        QVERIFY2(!log.contains("AddressSanitizer") && !log.contains("runtime error"),
                 log.right(4000).constData());
        server.reset();
    }

    void peersThatLeaveCostNothing();
    void halfClosedClientsGetTheirAnswer_data();
    void halfClosedClientsGetTheirAnswer();
    void othersGoOnBesideARunOfWrites();
    void aFullQueueRefusesTheLargestClientsNewest();

private:
    bool startServer(const QByteArray &limits)
    {
        server->setEnvironmentValue("QUORVANE_HTTP_URL", sim.baseUrl().toString());
        server->setEnvironmentValue(ResourceLimits::testLimitsVariable, QString::fromLatin1(limits));
        QString error;
        if (!server->start(&error)) {
            qWarning() << error;
            return false;
        }
        return server->waitForStandardError("[MCP] Quorvane MCP server event loop starting...");
    }

    QStringList postedStyles() const
    {
        QStringList styles;
        for (const SimRecordedRequest &request : sim.requests()) {
            if (request.method == QLatin1String("POST"))
                styles << QJsonDocument::fromJson(request.body).object().value("currentStyle").toString();
        }
        return styles;
    }

    MainAppSim sim;
    std::unique_ptr<McpServerProcess> server;
};

// Peers that send a call and close at once, five times as many as the
// connections held open, while the only request to Quorvane allowed waits for
// an answer that does not come: their places go to the next clients without
// any call ending, none of their reads is sent, and a read in flight whose
// client leaves is given up.
void TestFairTurns::peersThatLeaveCostNothing()
{
    QVERIFY(startServer(TestLimits::text(
        {{ResourceLimits::maxOpenConnections, 8}, {ResourceLimits::maxConfigRequestsInFlight, 1}})));
    sim.setBehaviour({0, 0, false, {}, QStringLiteral("GET"), {600000}});
    RawHttpClient blocker(server->httpPort());
    QVERIFY(blocker.send(postMcp(toolCall(1, "get_config"))));
    QTRY_COMPARE(sim.requests().size(), 1);

    std::vector<std::unique_ptr<RawHttpClient>> leaving;
    for (int i = 0; i < 40; ++i) {
        leaving.push_back(std::make_unique<RawHttpClient>(server->httpPort()));
        QVERIFY(leaving.back()->send(postMcp(toolCall(100 + i, "get_config"))));
        leaving.back()->socket.abort();
    }

    // Accepted after all of them, so only once their places were given up.
    const QByteArray list = httpExchange(server->httpPort(), postMcp(rpc(2, "tools/list")));
    QCOMPARE(statusLine(list), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(responseBody(list).contains("\"tools\""));
    QVERIFY2(!blocker.closed, "the call that holds the request to Quorvane ended meanwhile");

    // The blocker leaves: its GET is given up at once, freeing its turn.
    blocker.socket.abort();
    QTRY_COMPARE(sim.abandonedRequests(), 1);
    const QByteArray config = httpExchange(server->httpPort(), postMcp(toolCall(3, "get_config")));
    QCOMPARE(toolResult(QJsonDocument::fromJson(responseBody(config)).object()).value("success"),
             QJsonValue(true));
    QCOMPARE(sim.requests().size(), 2); // the blocker's and this one's: the leaving peers sent nothing
}

void TestFairTurns::halfClosedClientsGetTheirAnswer_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("waitsForQuorvane"); // so its interim response is sure to come
    QTest::addColumn<QByteArray>("answerHolds");
    QTest::addColumn<QStringList>("posted");

    QTest::newRow("tools/list") << rpc(1, "tools/list") << false << QByteArray("\"tools\"") << QStringList();
    QTest::newRow("a read") << toolCall(1, "get_config") << true << QByteArray("\\\"success\\\":true")
                            << QStringList();
    QTest::newRow("a write") << toolCall(1, "set_current_style", {{"style", "Half"}}) << true
                             << QByteArray("\\\"currentStyle\\\":\\\"Half\\\"") << QStringList{"Half"};
    QTest::newRow("a batch of a write and a read")
        << "[" + toolCall(1, "set_current_style", {{"style", "Closed"}}) + "," +
               toolCall(2, "get_current_style") + "]"
        << true << QByteArray("\\\"currentStyle\\\":\\\"Closed\\\"") << QStringList{"Closed"};
}

// A client that ends its sending side once its request is out still gets the
// whole answer, after one interim response; a write is made once.
void TestFairTurns::halfClosedClientsGetTheirAnswer()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, waitsForQuorvane);
    QFETCH(QByteArray, answerHolds);
    QFETCH(QStringList, posted);

    QVERIFY(startServer(QByteArray()));
    sim.setBehaviour({300, 0, false, {}, QString()}); // each answer after 0.3 s
    RawHttpClient client(server->httpPort());
    QVERIFY(client.send(postMcp(body)));
    QCOMPARE(client.socket.bytesToWrite(), qint64(0));
    Platform::shutdownSending(Platform::NativeHandle(client.socket.socketDescriptor()));
    QVERIFY(client.waitClosed());

    QByteArray response = client.received;
    if (waitsForQuorvane)
        QVERIFY2(response.startsWith(interim), response.left(200).constData());
    if (response.startsWith(interim))
        response.remove(0, interim.size());
    QCOMPARE(statusLine(response), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY2(responseBody(response).contains(answerHolds), responseBody(response).left(400).constData());
    QVERIFY(
        response.contains("Content-Length: " + QByteArray::number(responseBody(response).size()) + "\r\n"));
    QCOMPARE(postedStyles(), posted);
}

// A client's batch of writes to a Quorvane that never answers a POST: a read
// of another client, over stdio and over HTTP, is answered while the batch
// still waits; another client's write takes its turn after the batch's first
// write, not after all of them; and the batch ends at the call deadline,
// its writes not sent by then never sent.
void TestFairTurns::othersGoOnBesideARunOfWrites()
{
    QVERIFY(startServer(TestLimits::text(
        {{ResourceLimits::configRequestTimeoutMs, 1000}, {ResourceLimits::configCallDeadlineMs, 4500}})));
    sim.setBehaviour({600000, 0, false, {}, QStringLiteral("POST")});
    RawHttpClient batch(server->httpPort());
    QVERIFY(batch.send(postMcp(styleWrites("A", 12))));
    QTRY_COMPARE(postedStyles(), QStringList{"A1"});

    QVERIFY(server->sendLine(toolCall(1, "get_current_style")));
    QJsonObject read = stdioResponse(*server);
    QCOMPARE(read.value("id"), QJsonValue(1));
    QCOMPARE(toolResult(read).value("success"), QJsonValue(true));
    const QByteArray viaHttp = httpExchange(server->httpPort(), postMcp(toolCall(2, "get_layer_order")));
    QCOMPARE(toolResult(QJsonDocument::fromJson(responseBody(viaHttp)).object()).value("success"),
             QJsonValue(true));
    QVERIFY2(!batch.closed, "the batch ended before the other clients' reads were answered");

    QVERIFY(server->sendLine(toolCall(3, "set_current_style", {{"style", "S"}})));
    QVERIFY(batch.waitClosed(20000));
    const QJsonArray answers = QJsonDocument::fromJson(responseBody(batch.received)).array();
    QCOMPARE(answers.size(), 12);
    const QStringList styles = postedStyles();
    QCOMPARE(styles.mid(0, 2), (QStringList{"A1", "S"}));
    const qsizetype sent = styles.count() - 1;
    QVERIFY2(sent >= 2 && sent < 12, qPrintable(styles.join(' ')));
    int unsent = 0;
    for (const QJsonValue &answer : answers) {
        const QJsonObject result = toolResult(answer.toObject());
        QCOMPARE(result.value("success"), QJsonValue(false));
        const QString error = result.value("error").toString();
        if (error.contains("not sent")) {
            QVERIFY2(error.contains("configCallDeadlineMs"), qPrintable(error));
            ++unsent;
        }
    }
    QCOMPARE(qsizetype(unsent), 12 - sent);

    const QJsonObject write = stdioResponse(*server);
    QCOMPARE(write.value("id"), QJsonValue(3));
    QCOMPARE(toolResult(write).value("error"), QJsonValue("HTTP timeout"));
}

// With the waiting calls at their bound, the client with the most of them
// gives way with its newest: a batch of writes keeps what fits and the rest is
// refused at once, and another client's write still gets in, and its turn.
void TestFairTurns::aFullQueueRefusesTheLargestClientsNewest()
{
    QVERIFY(startServer(TestLimits::text(
        {{ResourceLimits::maxWaitingConfigCalls, 3}, {ResourceLimits::configRequestTimeoutMs, 1000}})));
    sim.setBehaviour({600000, 0, false, {}, QStringLiteral("POST")});
    RawHttpClient batch(server->httpPort());
    QVERIFY(batch.send(postMcp(styleWrites("A", 12))));
    QTRY_COMPARE(postedStyles(), QStringList{"A1"});

    QVERIFY(server->sendLine(toolCall(1, "set_current_style", {{"style", "S"}})));
    QVERIFY(batch.waitClosed(20000));
    QCOMPARE(postedStyles(), (QStringList{"A1", "S", "A2", "A3"}));
    const QJsonArray answers = QJsonDocument::fromJson(responseBody(batch.received)).array();
    QCOMPARE(answers.size(), 12);
    for (int i = 0; i < 12; ++i) {
        const QString error = toolResult(answers.at(i).toObject()).value("error").toString();
        if (i < 3)
            QCOMPARE(error, QStringLiteral("HTTP timeout"));
        else
            QCOMPARE(error, QStringLiteral("Configuration call not sent: too many calls wait for Quorvane "
                                           "(bound maxWaitingConfigCalls: 3)"));
    }
    const QJsonObject write = stdioResponse(*server);
    QCOMPARE(toolResult(write).value("error"), QJsonValue("HTTP timeout"));
}

QTEST_GUILESS_MAIN(TestFairTurns)
#include "tst_fair_turns_e2e.moc"
