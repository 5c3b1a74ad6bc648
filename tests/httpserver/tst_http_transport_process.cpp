#include "MainAppSim.h"
#include "RawHttpClient.h"
#include "ServerProcess.h"
#include "tools/McpServer.h"

#include <QJsonArray>
#include <QTcpServer>
#include <QtTest>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

QByteArray request(const QJsonValue &id, const QString &method, const QJsonObject &params = QJsonObject())
{
    return QJsonDocument(QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}})
        .toJson(QJsonDocument::Compact);
}

QByteArray toolCall(const QJsonValue &id, const QString &tool)
{
    return request(id, "tools/call", QJsonObject{{"name", tool}, {"arguments", QJsonObject()}});
}

// A request of the stateless era: its revision and capabilities in _meta.
QByteArray modernRequest(const QJsonValue &id, const QString &method, QJsonObject params = QJsonObject())
{
    params.insert("_meta", QJsonObject{{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                                       {"io.modelcontextprotocol/clientCapabilities", QJsonObject()}});
    return request(id, method, params);
}

QJsonObject httpJson(quint16 port, const QByteArray &body)
{
    return QJsonDocument::fromJson(responseBody(httpExchange(port, postMcp(body)))).object();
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
    bool startServer(quint16 port);

    MainAppSim sim;
    std::unique_ptr<ServerProcess> server;
};

void TestHttpTransportProcess::initTestCase()
{
    QVERIFY(sim.listenOnLoopback());
}

void TestHttpTransportProcess::init()
{
    sim.resetBehaviour();
    sim.clearRequests();
    server = std::make_unique<ServerProcess>();
}

void TestHttpTransportProcess::cleanup()
{
    QVERIFY2(server->process.state() == QProcess::Running, server->standardError.right(4000).constData());
    QVERIFY2(!server->standardError.contains("AddressSanitizer") &&
                 !server->standardError.contains("runtime error"),
             server->standardError.right(4000).constData());
    server.reset();
}

bool TestHttpTransportProcess::startServer(quint16 port)
{
    return server->start(port, sim.baseUrl().toString()) &&
           server->waitForLog("[MCP] Quorvane MCP server event loop starting...");
}

void TestHttpTransportProcess::portInUseLeavesStdioServing()
{
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    const QByteArray port = QByteArray::number(occupant.serverPort());
    QVERIFY(startServer(occupant.serverPort()));

    const QByteArray listenFailure = "[MCP HTTP] Failed to listen on \"127.0.0.1\" port " + port + " : \"";
    const QByteArray fallback = "[MCP] HTTP transport could not be started on port " + port +
                                " . Only stdio transport will be available.";
    QVERIFY2(server->standardError.contains(listenFailure), server->standardError.constData());
    QVERIFY2(server->standardError.indexOf(fallback) > server->standardError.indexOf(listenFailure),
             server->standardError.constData());

    server->sendLine(request(1, "tools/list"));
    QCOMPARE(server->waitForResponse(1)["result"].toObject(), McpServer::toolDefinitions());
}

void TestHttpTransportProcess::stdioAndHttpServeSideBySide()
{
    const quint16 port = freePort();
    QVERIFY(startServer(port));
    QVERIFY(server->standardError.contains("[MCP HTTP] Listening on \"127.0.0.1\" port " +
                                           QByteArray::number(port) + " for Streamable HTTP MCP (/mcp)."));

    server->sendLine(request(1, "initialize"));
    QCOMPARE(server->waitForResponse(1)["result"].toObject()["protocolVersion"], QJsonValue("2024-11-05"));
    QCOMPARE(httpJson(port, request(2, "initialize"))["result"].toObject()["protocolVersion"],
             QJsonValue("2025-03-26"));

    server->process.closeWriteChannel();
    QVERIFY(server->waitForLog("[MCP] EOF on stdin, stopping MCP I/O thread."));
    QCOMPARE(httpJson(port, request(3, "tools/list"))["result"].toObject(), McpServer::toolDefinitions());
    QCOMPARE(httpJson(port, toolCall(4, "get_config"))["id"], QJsonValue(4));
    QCOMPARE(sim.requests().size(), 1);
}

// A client that probes on a sibling process and then starts the real one
// has two servers wanting one port within milliseconds: the second serves
// its stdio client in both eras while the first keeps the port.
void TestHttpTransportProcess::secondServerOnTheSamePortServesItsStdio()
{
    const quint16 port = freePort();
    QVERIFY(startServer(port));
    QVERIFY(server->waitForLog("[MCP HTTP] Listening on"));

    ServerProcess second;
    QVERIFY(second.start(port, sim.baseUrl().toString()));
    QVERIFY(second.waitForLog("Only stdio transport will be available."));
    second.sendLine(modernRequest(1, "server/discover"));
    QCOMPARE(second.waitForResponse(1)["result"].toObject()["supportedVersions"],
             QJsonValue(QJsonArray{"2026-07-28"}));
    second.sendLine(modernRequest(2, "tools/call", QJsonObject{{"name", "get_config"}}));
    const QJsonObject called = second.waitForResponse(2)["result"].toObject();
    QCOMPARE(called["structuredContent"].toObject()["success"], QJsonValue(true));
    second.sendLine(request(3, "initialize", QJsonObject{{"protocolVersion", "2025-11-25"}}));
    QCOMPARE(second.waitForResponse(3)["result"].toObject()["protocolVersion"], QJsonValue("2025-11-25"));
    QVERIFY2(!second.standardError.contains("AddressSanitizer") &&
                 !second.standardError.contains("runtime error"),
             second.standardError.right(4000).constData());

    const QByteArray headers = "MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: server/discover\r\n";
    const QByteArray answer = httpExchange(port, postMcp(modernRequest(4, "server/discover"), headers));
    QCOMPARE(statusLine(answer), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(QJsonDocument::fromJson(responseBody(answer)).object()["id"], QJsonValue(4));
}

// The stand-in holds its answer back, so the server waits inside the first
// tool call while the other requests arrive.
void TestHttpTransportProcess::slowToolCallDoesNotHoldUpOthers()
{
    const quint16 port = freePort();
    QVERIFY(startServer(port));
    SimBehaviour slow;
    slow.delayMs = 3000;
    sim.setBehaviour(slow);

    RawHttpClient waiting(port);
    QVERIFY(waiting.send(postMcp(toolCall(1, "get_config"))));
    QTRY_COMPARE_WITH_TIMEOUT(sim.requests().size(), 1, 20000);

    QCOMPARE(httpJson(port, request(2, "tools/list"))["result"].toObject(), McpServer::toolDefinitions());
    QCOMPARE(waiting.received, QByteArray());

    server->sendLine(toolCall(3, "get_dmx_fixtures"));
    QVERIFY2(server->waitForResponse(3)["result"].toObject()["content"].isArray(),
             server->standardOutput.constData());
    QCOMPARE(waiting.received, QByteArray());

    QVERIFY(waiting.waitClosed());
    const QJsonObject answer = QJsonDocument::fromJson(responseBody(waiting.received)).object();
    QCOMPARE(answer["id"], QJsonValue(1));
    QVERIFY2(!answer["result"].toObject().contains("isError"), waiting.received.constData());
}

void TestHttpTransportProcess::peerLeavingMidCallLeavesServerServing()
{
    const quint16 port = freePort();
    QVERIFY(startServer(port));
    SimBehaviour slow;
    slow.delayMs = 1500;
    sim.setBehaviour(slow);

    {
        RawHttpClient leaving(port);
        QVERIFY(leaving.send(postMcp(toolCall(1, "get_config"))));
        QTRY_COMPARE_WITH_TIMEOUT(sim.requests().size(), 1, 20000);
        leaving.socket.abort();
    }
    QCOMPARE(httpJson(port, request(2, "tools/list"))["id"], QJsonValue(2));

    // A second slow call starts after the first; its answer comes back after
    // the first one's, so by then the abandoned handling has had its reply.
    QCOMPARE(httpJson(port, toolCall(3, "get_config"))["id"], QJsonValue(3));
    QCOMPARE(sim.requests().size(), 2);
    server->sendLine(request(4, "tools/list"));
    QCOMPARE(server->waitForResponse(4)["id"], QJsonValue(4));
    QCOMPARE(httpJson(port, request(5, "tools/list"))["id"], QJsonValue(5));
}

QTEST_GUILESS_MAIN(TestHttpTransportProcess)
#include "tst_http_transport_process.moc"
