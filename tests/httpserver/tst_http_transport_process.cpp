#include "MainAppSim.h"
#include "McpMessages.h"
#include "McpServerProcess.h"
#include "RawHttpClient.h"
#include "tools/McpServer.h"

#include <QJsonArray>
#include <QTcpServer>
#include <QtTest>

using namespace McpMessages;

namespace {

// Makes one complete exchange and returns the parsed body. The status line is dropped, so tests
// that care about it call httpExchange() themselves.
QJsonObject httpJson(quint16 port, const QByteArray &body)
{
    return parsed(responseBody(httpExchange(port, postMcp(body))));
}

} // namespace

class TestHttpTransportProcess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void portInUseLeavesStdioServing();
    void stdioAndHttpServeSideBySide();
    void secondServerOnTheSamePortServesItsStdio();
    void slowToolCallDoesNotHoldUpOthers();
    void peerLeavingMidCallLeavesServerServing();
    void cleanup();

private:
    // Port 0 leaves the port setting of the process object untouched; the port in use is then read
    // from httpPort().
    bool startServer(McpServerProcess &process, quint16 port = 0);
    // Starts the server with the stand-in answering each request after
    // `delayMs`; the server's HTTP port.
    quint16 startWithSlowStandIn(int delayMs);

    // Shared by all tests, so init() has to clear its behaviour and its recorded requests.
    // Declared before the server, it is also destroyed after it.
    MainAppSim sim;
    std::unique_ptr<McpServerProcess> server;
};

void TestHttpTransportProcess::initTestCase()
{
    QVERIFY(sim.listenOnLoopback());
}

void TestHttpTransportProcess::init()
{
    sim.resetBehaviour();
    sim.clearRequests();
    // Creates the process object without starting it, so that a test can still choose the port.
    server = std::make_unique<McpServerProcess>(QV_SERVER_BINARY);
}

void TestHttpTransportProcess::cleanup()
{
    // Catches a server that died during the test even though the test's own checks passed. On
    // failure the end of its log is shown.
    QVERIFY2(server->process().state() == QProcess::Running, server->standardError().right(4000).constData());
    QVERIFY2(server->sanitizerReport().isEmpty(), server->sanitizerReport().constData());
    server.reset();
}

bool TestHttpTransportProcess::startServer(McpServerProcess &process, quint16 port)
{
    if (port != 0)
        process.setHttpPort(port);
    // A child process receives its environment when it starts, so this has to come before
    // startServing().
    process.setEnvironmentValue("QUORVANE_HTTP_URL", sim.baseUrl().toString());
    QString error;
    if (!process.startServing(&error)) {
        qWarning() << error;
        return false;
    }
    return true;
}

// Returns 0 if the server did not start, which callers must check. The delay is set after the
// start, so it does not slow down the startup.
quint16 TestHttpTransportProcess::startWithSlowStandIn(int delayMs)
{
    if (!startServer(*server))
        return 0;
    SimBehaviour slow;
    slow.delayMs = delayMs;
    sim.setBehaviour(slow);
    return server->httpPort();
}

void TestHttpTransportProcess::portInUseLeavesStdioServing()
{
    // Holds the port until the test returns; the system picks a free one because 0 is asked for.
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    const QByteArray port = QByteArray::number(occupant.serverPort());
    QVERIFY(startServer(*server, occupant.serverPort()));
    const QByteArray log = server->standardError();

    const QByteArray listenFailure = "[MCP HTTP] Failed to listen on \"127.0.0.1\" port " + port + " : \"";
    const QByteArray fallback = "[MCP] HTTP transport could not be started on port " + port +
                                " . Only stdio transport will be available.";
    QVERIFY2(log.contains(listenFailure), log.constData());
    // The fallback message has to follow the listen failure. If it were missing, indexOf() would
    // give -1 and the check would fail as well.
    QVERIFY2(log.indexOf(fallback) > log.indexOf(listenFailure), log.constData());

    server->sendLine(rpc(1, "tools/list"));
    QCOMPARE(server->waitForResponse(1)["result"].toObject(), McpServer::toolDefinitions());
}

void TestHttpTransportProcess::stdioAndHttpServeSideBySide()
{
    QVERIFY(startServer(*server));
    const quint16 port = server->httpPort();
    QVERIFY(server->standardError().contains("[MCP HTTP] Listening on \"127.0.0.1\" port " +
                                             QByteArray::number(port) + " for Streamable HTTP MCP (/mcp)."));

    server->sendLine(rpc(1, "initialize"));
    // The same initialize request, without a protocol version, gets a different default on each
    // transport: 2024-11-05 here and 2025-03-26 over HTTP.
    QCOMPARE(server->waitForResponse(1)["result"].toObject()["protocolVersion"], QJsonValue("2024-11-05"));
    QCOMPARE(httpJson(port, rpc(2, "initialize"))["result"].toObject()["protocolVersion"],
             QJsonValue("2025-03-26"));

    // End of input stops the stdio thread only. Waiting for its log line makes sure that the HTTP
    // requests below come after that.
    server->closeInput();
    QVERIFY(server->waitForStandardError("[MCP] EOF on stdin, stopping MCP I/O thread."));
    QCOMPARE(httpJson(port, rpc(3, "tools/list"))["result"].toObject(), McpServer::toolDefinitions());
    QCOMPARE(httpJson(port, toolCall(4, "get_config"))["id"], QJsonValue(4));
    QCOMPARE(sim.requests().size(), 1);
}

// A client that probes on a sibling process and then starts the real one
// has two servers wanting one port within milliseconds: the second serves
// its stdio client in both eras while the first keeps the port.
void TestHttpTransportProcess::secondServerOnTheSamePortServesItsStdio()
{
    QVERIFY(startServer(*server));
    const quint16 port = server->httpPort();
    QVERIFY(server->waitForStandardError("[MCP HTTP] Listening on"));

    McpServerProcess second(QV_SERVER_BINARY);
    QVERIFY(startServer(second, port));
    QVERIFY(second.waitForStandardError("Only stdio transport will be available."));
    // The stateless requests come first and initialize follows on the same input, so using one
    // style must not shut out the other.
    second.sendLine(statelessRpc(1, "server/discover"));
    QCOMPARE(second.waitForResponse(1)["result"].toObject()["supportedVersions"],
             QJsonValue(QJsonArray{"2026-07-28"}));
    second.sendLine(statelessRpc(2, "tools/call", QJsonObject{{"name", "get_config"}}));
    const QJsonObject called = second.waitForResponse(2)["result"].toObject();
    QCOMPARE(called["structuredContent"].toObject()["success"], QJsonValue(true));
    second.sendLine(rpc(3, "initialize", QJsonObject{{"protocolVersion", "2025-11-25"}}));
    QCOMPARE(second.waitForResponse(3)["result"].toObject()["protocolVersion"], QJsonValue("2025-11-25"));
    // cleanup() looks at the member server only, so the report of this second process is checked
    // here.
    QVERIFY2(second.sanitizerReport().isEmpty(), second.sanitizerReport().constData());

    const QByteArray headers = "MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: server/discover\r\n";
    const QByteArray answer = httpExchange(port, postMcp(statelessRpc(4, "server/discover"), headers));
    QCOMPARE(statusLine(answer), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(QJsonDocument::fromJson(responseBody(answer)).object()["id"], QJsonValue(4));
}

// The stand-in holds its answer back, so the server waits inside the first
// tool call while the other requests arrive.
void TestHttpTransportProcess::slowToolCallDoesNotHoldUpOthers()
{
    const quint16 port = startWithSlowStandIn(3000);
    QVERIFY(port != 0);

    RawHttpClient waiting(port);
    QVERIFY(waiting.send(postMcp(toolCall(1, "get_config"))));
    QTRY_COMPARE_WITH_TIMEOUT(sim.requests().size(), 1, 20000);

    QCOMPARE(httpJson(port, rpc(2, "tools/list"))["result"].toObject(), McpServer::toolDefinitions());
    // Still empty, so the tools/list answer did come back while the first call was pending. The
    // same check after the stdio call shows this for the other transport.
    QCOMPARE(waiting.received, QByteArray());

    server->sendLine(toolCall(3, "get_dmx_fixtures"));
    QVERIFY2(server->waitForResponse(3)["result"].toObject()["content"].isArray(),
             server->pendingOutput().constData());
    QCOMPARE(waiting.received, QByteArray());

    // The answer is complete once the server has closed the connection, so it is parsed only after
    // that.
    QVERIFY(waiting.waitClosed());
    const QJsonObject answer = QJsonDocument::fromJson(responseBody(waiting.received)).object();
    QCOMPARE(answer["id"], QJsonValue(1));
    QVERIFY2(!answer["result"].toObject().contains("isError"), waiting.received.constData());
}

void TestHttpTransportProcess::peerLeavingMidCallLeavesServerServing()
{
    const quint16 port = startWithSlowStandIn(1500);
    QVERIFY(port != 0);

    {
        RawHttpClient leaving(port);
        QVERIFY(leaving.send(postMcp(toolCall(1, "get_config"))));
        QTRY_COMPARE_WITH_TIMEOUT(sim.requests().size(), 1, 20000);
        leaving.socket.abort();
    }
    QCOMPARE(httpJson(port, rpc(2, "tools/list"))["id"], QJsonValue(2));

    // A second slow call starts after the first; its answer comes back after
    // the first one's, so by then the abandoned handling has had its reply.
    QCOMPARE(httpJson(port, toolCall(3, "get_config"))["id"], QJsonValue(3));
    QCOMPARE(sim.requests().size(), 2);
    server->sendLine(rpc(4, "tools/list"));
    QCOMPARE(server->waitForResponse(4)["id"], QJsonValue(4));
    QCOMPARE(httpJson(port, rpc(5, "tools/list"))["id"], QJsonValue(5));
}

QTEST_GUILESS_MAIN(TestHttpTransportProcess)
#include "tst_http_transport_process.moc"
