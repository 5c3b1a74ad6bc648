#include "MainAppSim.h"
#include "McpMessages.h"
#include "McpServerProcess.h"
#include "RawHttpClient.h"
#include "budget/JsonParseCost.h"
#include "budget/MemoryBudget.h"
#include "tools/McpToolRegistry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

using namespace McpMessages;
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QJsonObject responseObject(const QByteArray &httpResponse)
{
    return QJsonDocument::fromJson(responseBody(httpResponse)).object();
}

// A request whose `params` carry `items` small values beside its method:
// parsing it costs many times its bytes.
QByteArray paddedRequest(int id, const QString &method, int items, const QJsonObject &params = QJsonObject())
{
    QJsonObject padded = params;
    padded.insert("padding", QJsonArray());
    QByteArray text = rpc(id, method, padded);
    QByteArray values;
    for (int i = 0; i < items; ++i)
        values += i > 0 ? ",[0]" : "[0]";
    return text.replace("\"padding\":[]", "\"padding\":[" + values + "]");
}

// The smallest padding that makes a request's charge pass `charge`.
QByteArray requestChargedAbove(qint64 charge, int id, const QString &method,
                               const std::function<qint64(const QByteArray &)> &chargeOf,
                               const QJsonObject &params = QJsonObject())
{
    int items = 1;
    while (chargeOf(paddedRequest(id, method, items, params)) <= charge)
        items *= 2;
    int low = items / 2;
    while (low + 1 < items) {
        const int middle = (low + items) / 2;
        (chargeOf(paddedRequest(id, method, middle, params)) <= charge ? low : items) = middle;
    }
    return paddedRequest(id, method, items, params);
}

// What an answer of the stand-in is charged with.
qint64 answerChargeOf(const QByteArray &body)
{
    JsonParseCost cost;
    cost.feed(body);
    return MemoryBudget::answerCharge(body.size(), cost);
}

// A get_config call whose body holds room while the call waits for its
// answer, and a budget with room for the body and that answer, and a little
// more.
struct RoomHolder
{
    QByteArray body;
    qint64 charge = 0;
    qint64 budget = 0;
};

RoomHolder roomHolder(const QJsonObject &mainAppState)
{
    RoomHolder holder;
    holder.body = paddedRequest(1, "tools/call", 2000, {{"name", "get_config"}});
    holder.charge = MemoryBudget::requestCharge(holder.body);
    holder.budget =
        holder.charge + answerChargeOf(QJsonDocument(mainAppState).toJson(QJsonDocument::Compact)) + 4096;
    return holder;
}

// An HTTP request sent now whose answer is collected as it comes.
struct PendingCall
{
    PendingCall(quint16 port, const QByteArray &body) : client(std::make_unique<RawHttpClient>(port))
    {
        client->send(postMcp(body));
    }
    bool answered() const { return client->closed; }
    QJsonObject response() const { return responseObject(client->received); }

    std::unique_ptr<RawHttpClient> client;
};

} // namespace

// Attacks a local process could make, against the real binary over real
// sockets, with the bounds made small so that each one is quick to reach.
class TestHostileLoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void idleConnectionsLeaveRoomForNewClients_data();
    void idleConnectionsLeaveRoomForNewClients();
    void refusalsAreReadNotReset_data();
    void refusalsAreReadNotReset();
    void bodyBudgetAnswers503();
    void bodiesAreChargedAsTheyArrive_data();
    void bodiesAreChargedAsTheyArrive();
    void chunkedBodiesCountAsTheyGrow();
    void trickleOfCallsAnswersTheFirstEarly();
    void callsBeyondTheInFlightBoundWaitTheirTurn();
    void deepDocumentsAreHandled_data();
    void deepDocumentsAreHandled();
    void parsedBodiesAreChargedBeforeTheyAreParsed();
    void aStdioLineWaitsForRoom();
    void aStdioLineKeepsItsPlaceInLine();
    void aClientThatStopsReadingHoldsItsShare();
    void costlyAnswersFailAndGiveTheirChargeBack();
    void largeAnswersTakeTurnsAndAllSucceed();
    void cleanup();

private:
    bool startServer(const QByteArray &limits = QByteArray(),
                     const QStringList &launchPrefix = QStringList());

    MainAppSim sim;
    std::unique_ptr<McpServerProcess> server;
    bool serverStarted = false;
};

void TestHostileLoad::initTestCase()
{
    QVERIFY(sim.listenOnLoopback());
}

void TestHostileLoad::init()
{
    sim.resetBehaviour();
    sim.clearRequests();
    sim.setState(MainAppSim::sampleState());
    server = std::make_unique<McpServerProcess>(QV_SERVER_BINARY);
}

void TestHostileLoad::cleanup()
{
    if (!serverStarted) { // the case was skipped
        server.reset();
        return;
    }
    serverStarted = false;
    QVERIFY2(server->process().state() == QProcess::Running, server->standardError().right(4000).constData());
    QVERIFY2(server->sanitizerReport().isEmpty(), server->sanitizerReport().constData());
    server.reset();
}

bool TestHostileLoad::startServer(const QByteArray &limits, const QStringList &launchPrefix)
{
    server->setEnvironmentValue("QUORVANE_HTTP_URL", sim.baseUrl().toString());
    server->setEnvironmentValue(ResourceLimits::testLimitsVariable, QString::fromLatin1(limits));
    server->setLaunchPrefix(launchPrefix);
    serverStarted = true;
    QString error;
    if (!server->startServing(&error)) {
        qWarning() << error;
        return false;
    }
    return true;
}

void TestHostileLoad::idleConnectionsLeaveRoomForNewClients_data()
{
    QTest::addColumn<QByteArray>("limits");
    QTest::addColumn<QStringList>("launchPrefix");
    QTest::addColumn<int>("idleClients");

    using namespace ResourceLimits;
    QTest::newRow("connection cap") << TestLimits::text({{maxOpenConnections, 8}, {evictionGraceMs, 50}})
                                    << QStringList() << 24;
    // More idle clients than the process has descriptors: the cap keeps some
    // free for the configuration call's own socket and threads.
    QTest::newRow("descriptors exhausted")
        << TestLimits::text({{maxOpenConnections, 12}, {maxLingeringConnections, 4}, {evictionGraceMs, 50}})
        << QStringList{"prlimit", "--nofile=64:64", "--"} << 80;
    // The default cap is far above this limit: the server sizes it down.
    QTest::newRow("cap sized from the file limit")
        << TestLimits::text({{maxLingeringConnections, 4}, {evictionGraceMs, 50}})
        << QStringList{"prlimit", "--nofile=64:64", "--"} << 80;
}

void TestHostileLoad::idleConnectionsLeaveRoomForNewClients()
{
    QFETCH(QByteArray, limits);
    QFETCH(QStringList, launchPrefix);
    QFETCH(int, idleClients);

    QVERIFY(startServer(limits, launchPrefix));
    std::vector<std::unique_ptr<RawHttpClient>> idle;
    for (int i = 0; i < idleClients; ++i)
        idle.push_back(std::make_unique<RawHttpClient>(server->httpPort()));
    // Some of them have been taken in and sit there without a byte.
    QTRY_VERIFY(std::count_if(idle.cbegin(), idle.cend(), [](const auto &client) {
                    return client->socket.state() == QAbstractSocket::ConnectedState;
                }) >= 8);

    const QByteArray answer = httpExchange(server->httpPort(), postMcp(rpc(1, "tools/list")));
    QCOMPARE(statusLine(answer), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(responseObject(answer).value("result").toObject().value("tools").toArray().size(),
             mcpToolRegistry().size());

    bool ok = false;
    const QJsonObject viaStdio =
        server->request(QJsonDocument::fromJson(toolCall(2, "get_config")).object(), &ok);
    QVERIFY(ok);
    QCOMPARE(toolResult(viaStdio).value("success"), QJsonValue(true));

    // Those that were closed to make room were told so.
    for (const auto &client : idle) {
        if (client->closed && !client->received.isEmpty())
            QCOMPARE(client->received,
                     plainResponseBytes("408 Request Timeout", "Request not completed in time."));
    }
}

void TestHostileLoad::refusalsAreReadNotReset_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("keepsSending"); // written after the request, in pieces
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("silent after part of the header block")
        << QByteArray("POST /mcp HTTP/1.1\r\nContent-Le") << QByteArray()
        << plainResponseBytes("408 Request Timeout", "Request not completed in time.");
    QTest::newRow("body never completes, peer still sending")
        << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: 100000\r\n\r\n{") << QByteArray(20000, ' ')
        << plainResponseBytes("408 Request Timeout", "Request not completed in time.");
    QTest::newRow("oversized body streamed regardless")
        << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n")
        << QByteArray(128 * 1024, 'x')
        << plainResponseBytes("413 Payload Too Large", "Request body too large.");
}

void TestHostileLoad::refusalsAreReadNotReset()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, keepsSending);
    QFETCH(QByteArray, expected);

    QVERIFY(startServer(TestLimits::text({{ResourceLimits::requestTimeoutMs, 300}})));
    RawHttpClient client(server->httpPort());
    QVERIFY(client.send(request));
    for (qsizetype sent = 0; sent < keepsSending.size() && !client.closed; sent += 4096) {
        client.send(keepsSending.mid(sent, 4096));
        QTest::qWait(5);
    }
    QVERIFY(client.waitClosed());
    QCOMPARE(client.received, expected);
}

void TestHostileLoad::bodyBudgetAnswers503()
{
    QVERIFY(startServer(TestLimits::text({{ResourceLimits::maxBufferedBodyBytes, 1000}})));
    const QByteArray listBody = rpc(1, "tools/list");
    const QByteArray large = listBody + QByteArray(800 - listBody.size(), ' ');
    const QByteArray small = listBody + QByteArray(300 - listBody.size(), ' ');

    RawHttpClient holder(server->httpPort());
    const QByteArray holderRequest = postMcp(large);
    QVERIFY(holder.send(holderRequest.left(holderRequest.size() - 1)));
    // A complete exchange on another connection: by then the holder's header
    // block has been read and its body counted.
    QCOMPARE(statusLine(httpExchange(server->httpPort(), postMcp(listBody))), QByteArray("HTTP/1.1 200 OK"));

    const QByteArray refused = httpExchange(server->httpPort(), postMcp(small));
    QCOMPARE(refused, "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
                      "Content-Length: 49\r\nRetry-After: 1\r\nConnection: close\r\n\r\n"
                      "Too many request bodies in progress; retry later.");

    QVERIFY(holder.send(holderRequest.right(1)));
    QVERIFY(holder.waitClosed());
    QCOMPARE(statusLine(holder.received), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(statusLine(httpExchange(server->httpPort(), postMcp(small))), QByteArray("HTTP/1.1 200 OK"));
}

// A body is charged as its bytes arrive, not from the length it announces.
// When one does not fit, the body arriving most slowly gives way (408), not
// the newcomer.
void TestHostileLoad::bodiesAreChargedAsTheyArrive_data()
{
    QTest::addColumn<int>("holders");
    QTest::addColumn<QByteArray>("announced");
    QTest::addColumn<int>("sentByEach"); // body bytes each holder sends before it stalls
    QTest::addColumn<int>("givingWay");  // holders refused to make room for the newcomer

    // Header blocks announcing the largest body, and nothing more.
    QTest::newRow("header blocks alone") << 8 << QByteArray("33554432") << 0 << 0;
    // Two bodies sent halfway, then stalled: they hold 900 of 1,000 bytes, and
    // the older one gives way to a newcomer of 300.
    QTest::newRow("stalled bodies") << 2 << QByteArray("900") << 450 << 1;
}

void TestHostileLoad::bodiesAreChargedAsTheyArrive()
{
    QFETCH(int, holders);
    QFETCH(QByteArray, announced);
    QFETCH(int, sentByEach);
    QFETCH(int, givingWay);

    QVERIFY(startServer(TestLimits::text(
        {{ResourceLimits::maxBufferedBodyBytes, 1000}, {ResourceLimits::evictionGraceMs, 1}})));
    const quint16 port = server->httpPort();
    const QByteArray listBody = rpc(1, "tools/list");
    const QByteArray holderBody = listBody + QByteArray(900 - listBody.size(), ' ');
    std::vector<std::unique_ptr<RawHttpClient>> held;
    for (int i = 0; i < holders; ++i) {
        held.push_back(std::make_unique<RawHttpClient>(port));
        QVERIFY(held.back()->send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + announced +
                                  "\r\n\r\n" + holderBody.left(sentByEach)));
        // A complete exchange after each: by then its bytes have been read,
        // and each holder's body began after the one before it.
        QCOMPARE(statusLine(httpExchange(port, postMcp(listBody))), QByteArray("HTTP/1.1 200 OK"));
    }

    const QByteArray newcomer = postMcp(listBody + QByteArray(300 - listBody.size(), ' '));
    QCOMPARE(statusLine(httpExchange(port, newcomer)), QByteArray("HTTP/1.1 200 OK"));
    const auto refused = [&held] {
        return std::count_if(held.cbegin(), held.cend(), [](const auto &client) { return client->closed; });
    };
    QTRY_COMPARE(int(refused()), givingWay);
    // The oldest, and so the slowest, gave way: told why.
    for (int i = 0; i < givingWay; ++i)
        QCOMPARE(held[i]->received,
                 plainResponseBytes("408 Request Timeout", "Request not completed in time."));
    // The others are still being read, and are served once their bodies come.
    if (sentByEach == 0)
        return;
    for (int i = givingWay; i < holders; ++i) {
        QVERIFY(held[i]->send(holderBody.mid(sentByEach)));
        QVERIFY(held[i]->waitClosed());
        QCOMPARE(statusLine(held[i]->received), QByteArray("HTTP/1.1 200 OK"));
    }
}

// A chunked body announces no length: it is counted against the budget as
// its chunks arrive, and a body that grows past what is left gets 503.
void TestHostileLoad::chunkedBodiesCountAsTheyGrow()
{
    QVERIFY(startServer(TestLimits::text({{ResourceLimits::maxBufferedBodyBytes, 1000}})));
    const QByteArray listBody = rpc(1, "tools/list");
    const QByteArray large = listBody + QByteArray(800 - listBody.size(), ' ');
    const QByteArray chunkedPost =
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";

    RawHttpClient holder(server->httpPort());
    const QByteArray holderChunks = chunkedBody(large, 400);
    const QByteArray lastChunk = "0\r\n\r\n";
    QVERIFY(holder.send(chunkedPost + holderChunks.left(holderChunks.size() - lastChunk.size())));
    // A complete exchange on another connection: by then the holder's 800
    // bytes have been decoded and counted.
    QCOMPARE(statusLine(httpExchange(server->httpPort(), postMcp(listBody))), QByteArray("HTTP/1.1 200 OK"));

    // 300 more bytes would take the bodies past the budget.
    const QByteArray growing = listBody + QByteArray(300 - listBody.size(), ' ');
    const QByteArray refused = httpExchange(server->httpPort(), chunkedPost + chunkedBody(growing, 150));
    QCOMPARE(statusLine(refused), QByteArray("HTTP/1.1 503 Service Unavailable"));
    QVERIFY2(refused.contains("\r\nRetry-After: 1\r\n"), refused.constData());

    QVERIFY(holder.send(lastChunk));
    QVERIFY(holder.waitClosed());
    QCOMPARE(statusLine(holder.received), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(statusLine(httpExchange(server->httpPort(), chunkedPost + chunkedBody(growing, 150))),
             QByteArray("HTTP/1.1 200 OK"));
}

// The stand-in answers each GET late while new calls keep coming. Each call
// is answered as soon as its own answer has arrived, so the first one after a
// handful of calls have reached the stand-in, not after all of them.
void TestHostileLoad::trickleOfCallsAnswersTheFirstEarly()
{
    QVERIFY(startServer());
    sim.setBehaviour(SimBehaviour{400, 0, false, QByteArray(), "GET"});
    const int calls = 10;
    std::vector<std::unique_ptr<PendingCall>> pending;
    int requestsSeenWhenFirstAnswered = -1;
    QTimer trickle;
    trickle.setInterval(250);
    connect(&trickle, &QTimer::timeout, this, [&] {
        pending.push_back(
            std::make_unique<PendingCall>(server->httpPort(), toolCall(int(pending.size()), "get_config")));
        if (pending.size() == 2)
            server->sendLine(toolCall(100, "get_config"));
        if (int(pending.size()) == calls)
            trickle.stop();
    });
    trickle.start();
    QTRY_VERIFY(!pending.empty());
    connect(&pending.front()->client->socket, &QTcpSocket::disconnected, this,
            [&] { requestsSeenWhenFirstAnswered = int(sim.requests().size()); });

    QTRY_VERIFY_WITH_TIMEOUT(
        int(pending.size()) == calls &&
            std::all_of(pending.cbegin(), pending.cend(), [](const auto &call) { return call->answered(); }),
        30000);
    for (const auto &call : pending)
        QCOMPARE(toolResult(call->response()).value("success"), QJsonValue(true));
    QByteArray line;
    QVERIFY(server->readLine(line));
    QCOMPARE(toolResult(QJsonDocument::fromJson(line).object()).value("success"), QJsonValue(true));

    QVERIFY(requestsSeenWhenFirstAnswered > 0);
    QVERIFY2(requestsSeenWhenFirstAnswered <= 4,
             QByteArray::number(requestsSeenWhenFirstAnswered).constData());
}

// Far more concurrent calls than the bound of requests in flight: all are
// answered, the stand-in never has more than the bound to answer at once, and
// a request that runs no tool is answered while the calls wait their turn.
void TestHostileLoad::callsBeyondTheInFlightBoundWaitTheirTurn()
{
    QVERIFY(startServer(TestLimits::text({{ResourceLimits::maxConfigRequestsInFlight, 4}})));
    sim.setBehaviour(SimBehaviour{30, 0, false, QByteArray(), "GET"});
    std::vector<std::unique_ptr<PendingCall>> pending;
    for (int i = 0; i < 60; ++i)
        pending.push_back(std::make_unique<PendingCall>(server->httpPort(), toolCall(i, "get_config")));
    QTRY_VERIFY(sim.requests().size() >= 4);

    const QByteArray list = httpExchange(server->httpPort(), postMcp(rpc(1000, "tools/list")));
    QCOMPARE(statusLine(list), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(
        !std::all_of(pending.cbegin(), pending.cend(), [](const auto &call) { return call->answered(); }));

    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(pending.cbegin(), pending.cend(), [](const auto &call) { return call->answered(); }),
        30000);
    for (const auto &call : pending)
        QCOMPARE(toolResult(call->response()).value("success"), QJsonValue(true));
    QCOMPARE(sim.requests().size(), 60);
    QCOMPARE(sim.peakOutstandingRequests(), 4);
}

// The JSON parser takes documents up to 1024 levels deep; everything that
// writes, merges or normalises what a client sent must cope with that depth.
void TestHostileLoad::deepDocumentsAreHandled_data()
{
    QTest::addColumn<QByteArray>("message");

    const int depth = 1010;
    const QByteArray deepArray = QByteArray(depth, '[') + QByteArray(depth, ']');
    QByteArray deepObject;
    for (int i = 0; i < depth; ++i)
        deepObject += "{\"a\":";
    deepObject += "1" + QByteArray(depth, '}');

    QTest::newRow("deep id") << R"({"jsonrpc":"2.0","method":"tools/list","id":)" + deepArray + "}";
    QTest::newRow("deep section payload")
        << R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"set_section_config","arguments":{"key":"visualization.deep","payload":)" +
               deepObject + "}}}";
    QTest::newRow("deep fixture member")
        << R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"set_dmx_fixtures","arguments":{"fixtures":[{"extra":)" +
               deepObject + "}]}}}";
    QTest::newRow("deep scenes")
        << R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"set_dmx_scenes","arguments":{"scenes":)" +
               deepArray.mid(4, deepArray.size() - 8) + "}}}";
}

void TestHostileLoad::deepDocumentsAreHandled()
{
    QFETCH(QByteArray, message);

    QVERIFY(startServer());
    QVERIFY(!QJsonDocument::fromJson(message).isNull());
    const QByteArray overHttp = httpExchange(server->httpPort(), postMcp(message));
    QCOMPARE(statusLine(overHttp), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(responseObject(overHttp).contains("result"));

    QVERIFY(server->sendLine(message));
    QByteArray line;
    QVERIFY(server->readLine(line));
    QVERIFY(QJsonDocument::fromJson(line).object().contains("result"));
}

// A body is charged with its parse before it is parsed, and keeps the charge
// while its tool call waits. One that could never fit is refused for good
// (413); one that does not fit beside another now waits its turn, and is
// asked to retry (503) when room does not come back within its wait.
void TestHostileLoad::parsedBodiesAreChargedBeforeTheyAreParsed()
{
    const RoomHolder room = roomHolder(sim.state());
    const QByteArray &holderBody = room.body;
    const qint64 budget = room.budget;
    QVERIFY(startServer(TestLimits::text(
        {{ResourceLimits::maxParsedJsonBytes, budget}, {ResourceLimits::roomWaitMs, 1500}})));

    const QByteArray tooCostly = requestChargedAbove(budget, 2, "tools/list", MemoryBudget::requestCharge);
    QVERIFY(tooCostly.size() < 256 * 1024); // small in bytes, large once parsed
    QCOMPARE(httpExchange(server->httpPort(), postMcp(tooCostly)),
             plainResponseBytes("413 Payload Too Large", "Request body too large."));

    // The holder's call waits far longer than the newcomer may.
    sim.setBehaviour(SimBehaviour{3000, 0, false, QByteArray(), "GET"});
    PendingCall holder(server->httpPort(), holderBody);
    QTRY_COMPARE(sim.requests().size(), 1); // its body has been charged, its call waits
    const QByteArray notBeside =
        requestChargedAbove(budget - room.charge, 3, "tools/list", MemoryBudget::requestCharge);
    QVERIFY(MemoryBudget::requestCharge(notBeside) <= budget);
    QCOMPARE(httpExchange(server->httpPort(), postMcp(notBeside)),
             "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
             "Content-Length: 49\r\nRetry-After: 1\r\nConnection: close\r\n\r\n"
             "Too many request bodies in progress; retry later.");
    QVERIFY(!holder.answered());
    QTRY_VERIFY_WITH_TIMEOUT(holder.answered(), 10000);
    QCOMPARE(toolResult(holder.response()).value("success"), QJsonValue(true));

    // Now the holder's call ends well within the newcomer's wait: the
    // newcomer is served once the holder has given its room back.
    sim.setBehaviour(SimBehaviour{100, 0, false, QByteArray(), "GET"});
    PendingCall shortHolder(server->httpPort(), holderBody);
    QTRY_COMPARE(sim.requests().size(), 2);
    const QByteArray served = httpExchange(server->httpPort(), postMcp(notBeside));
    QCOMPARE(statusLine(served), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(responseObject(served).value("id"), QJsonValue(3));
    QTRY_VERIFY(shortHolder.answered());
    QCOMPARE(toolResult(shortHolder.response()).value("success"), QJsonValue(true));
}

// A stdio line that does not fit beside a request being handled waits for it
// (standard input is read no further meanwhile); one that could never fit is
// answered as invalid JSON.
void TestHostileLoad::aStdioLineWaitsForRoom()
{
    const RoomHolder room = roomHolder(sim.state());
    const QByteArray &holderBody = room.body;
    const qint64 budget = room.budget;
    QVERIFY(startServer(TestLimits::text({{ResourceLimits::maxParsedJsonBytes, budget}})));

    QVERIFY(server->sendLine(requestChargedAbove(budget, 7, "tools/list", MemoryBudget::stdioLineCharge)));
    QByteArray line;
    QVERIFY(server->readLine(line));
    QCOMPARE(QJsonDocument::fromJson(line).object(),
             QJsonDocument::fromJson(
                 R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Invalid JSON request"}})")
                 .object());
    QVERIFY(server->waitForStandardError("[MCP] Invalid JSON request: \"line needs "));

    sim.setBehaviour(SimBehaviour{1500, 0, false, QByteArray(), "GET"});
    PendingCall holder(server->httpPort(), holderBody);
    QTRY_COMPARE(sim.requests().size(), 1);
    const QByteArray waits =
        requestChargedAbove(budget - room.charge, 8, "tools/list", MemoryBudget::stdioLineCharge);
    QVERIFY(MemoryBudget::stdioLineCharge(waits) <= budget);
    QVERIFY(server->sendLine(waits));
    QVERIFY(server->readLine(line));
    QCOMPARE(QJsonDocument::fromJson(line).object().value("id"), QJsonValue(8));
    // It was read only once the holder's answer had been written, so after
    // the stand-in answered the holder's call (which it held back for far
    // longer than this line takes on its own).
    QCOMPARE(sim.outstandingRequests(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(holder.answered(), 10000);
    QCOMPARE(toolResult(holder.response()).value("success"), QJsonValue(true));
}

// A stdio line that does not fit keeps its place in the one line of new
// requests: HTTP calls that keep coming wait behind it instead of taking the
// room as it comes back, so it is served once the calls ahead of it are done
// (and a request behind it on stdio with it), not once the flood ends.
void TestHostileLoad::aStdioLineKeepsItsPlaceInLine()
{
    const qint64 budget = 1200000;
    QVERIFY(startServer(TestLimits::text({{ResourceLimits::maxParsedJsonBytes, budget}})));
    const quint16 port = server->httpPort();
    // Each call holds a fifth of the room, and about as much more for its
    // answer, while the stand-in takes 200 ms over it; three at a time,
    // ending apart, so that two or more hold room at any moment.
    const QByteArray floodBody = requestChargedAbove(budget / 5, 1, "tools/call", MemoryBudget::requestCharge,
                                                     {{"name", "get_config"}});
    sim.setBehaviour(SimBehaviour{200, 0, false, QByteArray(), "GET", {200, 270, 340}});
    const int most = 40;
    std::vector<std::unique_ptr<PendingCall>> flood;
    bool lineAnswered = false;
    std::function<void()> keepFlooding = [&] {
        if (int(flood.size()) >= most || lineAnswered)
            return;
        flood.push_back(std::make_unique<PendingCall>(port, floodBody));
        connect(&flood.back()->client->socket, &QTcpSocket::disconnected, this, [&] { keepFlooding(); });
    };
    const auto answered = [&flood] {
        return int(
            std::count_if(flood.cbegin(), flood.cend(), [](const auto &call) { return call->answered(); }));
    };
    for (int i = 0; i < 3; ++i)
        keepFlooding();
    QTRY_VERIFY(answered() >= 3);

    // Needs more than half the room: it never fits beside two of the calls.
    const QByteArray line =
        requestChargedAbove(budget * 27 / 50, 8, "tools/list", MemoryBudget::stdioLineCharge);
    const int answeredBefore = answered();
    QVERIFY(server->sendLine(line));
    QVERIFY(server->sendLine(rpc(9, "tools/list")));
    QByteArray first;
    QVERIFY(server->readLine(first));
    const int answeredMeanwhile = answered() - answeredBefore;
    lineAnswered = true;
    QByteArray second;
    QVERIFY(server->readLine(second));
    QCOMPARE(QJsonDocument::fromJson(first).object().value("id"), QJsonValue(8));
    QCOMPARE(QJsonDocument::fromJson(second).object().value("id"), QJsonValue(9));
    QVERIFY(QJsonDocument::fromJson(second).object().value("result").toObject().contains("tools"));
    // Only the calls that held room or waited when it came went first.
    QVERIFY2(answeredMeanwhile <= 6, QByteArray::number(answeredMeanwhile).constData());

    // Those that came after it waited their turn and were served.
    QTRY_VERIFY_WITH_TIMEOUT(answered() == int(flood.size()), 20000);
    for (const auto &call : flood)
        QCOMPARE(toolResult(call->response()).value("success"), QJsonValue(true));
}

// A stdio client that stops reading its answers: what they hold stays within
// its share, it is read no further meanwhile, and HTTP clients have the rest
// of the room. Once it reads again, every answer comes.
void TestHostileLoad::aClientThatStopsReadingHoldsItsShare()
{
    // A configuration of about 64 KB, so that each get_config answer is
    // larger still, and needs far more than that while it is made.
    QJsonObject state = sim.state();
    QJsonArray layers;
    for (int i = 0; i < 1500; ++i)
        layers.append(QJsonObject{{"name", QStringLiteral("layer %1").arg(i)}, {"opacity", 0.5}});
    state.insert("manyLayers", layers);
    sim.setState(state);
    const qint64 budget = 8 * 1024 * 1024;
    const qint64 share = 128 * 1024;

    // Standard output goes to a pipe that the test holds open and does not read.
    QTemporaryDir pipeDir;
    const QByteArray fifo = QFile::encodeName(pipeDir.filePath("stdout"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    const int output = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(output >= 0);
    server->process().setStandardOutputFile(QFile::decodeName(fifo));
    QVERIFY(startServer(TestLimits::text(
        {{ResourceLimits::maxParsedJsonBytes, budget}, {ResourceLimits::maxStdioShareBytes, share}})));

    // A burst of calls whose answers (some 64 KB each) fill the pipe (1 MiB)
    // and more.
    const int burst = 24;
    for (int id = 1; id <= burst; ++id)
        QVERIFY(server->sendLine(toolCall(id, "get_config")));
    QTRY_COMPARE(sim.requests().size(), burst);
    // A configuration call over HTTP: its answer, the size of theirs, is read
    // in its turn after theirs, so by its end the burst's answers are all
    // made, and those the pipe cannot take hold more than the client's share.
    const QByteArray viaHttp = httpExchange(server->httpPort(), postMcp(toolCall(101, "get_config")));
    QCOMPARE(toolResult(responseObject(viaHttp)).value("success"), QJsonValue(true));
    // So it is read no further.
    const int calls = 40;
    for (int id = burst + 1; id <= calls; ++id)
        QVERIFY(server->sendLine(toolCall(id, "get_config")));

    // Half the room is there for an HTTP request meanwhile.
    const QByteArray half = requestChargedAbove(budget / 2, 102, "tools/list", MemoryBudget::requestCharge);
    QCOMPARE(statusLine(httpExchange(server->httpPort(), postMcp(half))), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(sim.requests().size(), burst + 1);

    // Once it reads, every line is read and every answer comes.
    QByteArray answers;
    const auto readSome = [&] {
        char buffer[65536];
        for (ssize_t got; (got = ::read(output, buffer, sizeof buffer)) > 0;)
            answers.append(buffer, got);
        return answers.count('\n');
    };
    QTRY_VERIFY_WITH_TIMEOUT(readSome() == calls, 30000);
    ::close(output);
    QSet<int> ids;
    for (const QByteArray &line : answers.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject response = QJsonDocument::fromJson(line).object();
        QCOMPARE(toolResult(response).value("success"), QJsonValue(true));
        ids.insert(response.value("id").toInt());
    }
    QCOMPARE(ids.size(), calls);
    QCOMPARE(sim.requests().size(), calls + 1);
}

// An answer of the main application that would cost more than the budget
// once parsed fails as it arrives, with the text of its bound, and gives back
// what it had taken: afterwards a request needing nearly all the room fits.
void TestHostileLoad::costlyAnswersFailAndGiveTheirChargeBack()
{
    const qint64 budget = 400000;
    QVERIFY(startServer(TestLimits::text({{ResourceLimits::maxParsedJsonBytes, budget}})));
    QByteArray costly = "{\"a\":[";
    for (int i = 0; i < 20000; ++i)
        costly += i > 0 ? ",[0]" : "[0]";
    costly += "]}";
    QVERIFY(answerChargeOf(costly) > budget);
    sim.setBehaviour(SimBehaviour{0, 0, true, costly, "GET"});

    for (int i = 0; i < 3; ++i) {
        const QByteArray answer = httpExchange(server->httpPort(), postMcp(toolCall(i, "get_config")));
        QCOMPARE(
            toolResult(responseObject(answer)),
            QJsonObject({{"success", false},
                         {"error", QStringLiteral("HTTP GET failed: Answer larger than %1 bytes once parsed "
                                                  "(bound maxParsedJsonBytes)")
                                       .arg(budget)}}));
    }
    bool ok = false;
    const QJsonObject viaStdio =
        server->request(QJsonDocument::fromJson(toolCall(9, "get_config")).object(), &ok);
    QVERIFY(ok);
    QCOMPARE(toolResult(viaStdio).value("success"), QJsonValue(false));

    sim.resetBehaviour();
    const QByteArray nearlyAll =
        requestChargedAbove(budget * 9 / 10, 10, "tools/list", MemoryBudget::requestCharge);
    QVERIFY(MemoryBudget::requestCharge(nearlyAll) <= budget);
    QCOMPARE(statusLine(httpExchange(server->httpPort(), postMcp(nearlyAll))), QByteArray("HTTP/1.1 200 OK"));
    const QByteArray normal = httpExchange(server->httpPort(), postMcp(toolCall(11, "get_config")));
    QCOMPARE(toolResult(responseObject(normal)).value("success"), QJsonValue(true));
}

// Several calls whose answers of the main application are each too large to
// share the room with another wait their turn, one large answer at a time,
// and every one of them succeeds: none fails and none waits past its time.
void TestHostileLoad::largeAnswersTakeTurnsAndAllSucceed()
{
    QJsonObject state;
    QJsonArray values;
    for (int i = 0; i < 12000; ++i)
        values.append(QJsonArray{i});
    state.insert("values", values);
    const QByteArray body = QJsonDocument(state).toJson(QJsonDocument::Compact);
    const qint64 charge = answerChargeOf(body);
    QVERIFY(charge > 1024 * 1024); // past what small answers may take without a turn
    // One answer fits with room to spare, two never do.
    const qint64 budget = charge * 3 / 2;
    QVERIFY(startServer(TestLimits::text({{ResourceLimits::maxParsedJsonBytes, budget}})));
    sim.setBehaviour(SimBehaviour{0, 0, true, body, "GET"});

    std::vector<std::unique_ptr<PendingCall>> pending;
    for (int i = 0; i < 6; ++i)
        pending.push_back(std::make_unique<PendingCall>(server->httpPort(), toolCall(i, "get_config")));
    bool ok = false;
    const QJsonObject viaStdio =
        server->request(QJsonDocument::fromJson(toolCall(6, "get_config")).object(), &ok);
    QVERIFY(ok);
    QCOMPARE(toolResult(viaStdio).value("config").toObject(), state);
    for (const auto &call : pending) {
        QTRY_VERIFY_WITH_TIMEOUT(call->answered(), 30000);
        const QJsonObject result = toolResult(call->response());
        QVERIFY2(result.value("success") == QJsonValue(true), qPrintable(result.value("error").toString()));
        QCOMPARE(result.value("config").toObject(), state);
    }
}

QTEST_GUILESS_MAIN(TestHostileLoad)
#include "tst_hostile_load_e2e.moc"
