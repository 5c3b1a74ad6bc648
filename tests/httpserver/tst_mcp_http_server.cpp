/*
 * Drives a real MCP HTTP server over loopback sockets and checks the bytes it answers, from HTTP
 * framing up to JSON-RPC, while a simulated main application records the requests that tool calls
 * cause. Most tests build a raw request, send it through a fresh connection that carries one
 * exchange, and compare the answer or its status line. The simulator lasts for the whole run, but
 * the server and the objects below it are rebuilt around every test and data row, so ports and
 * connections are not shared between rows. The later tests slow the simulator down and act during
 * the wait of a tool call. Client and server share one thread, so the server advances only while
 * the test lets the event loop run.
 */
#include "MainAppSim.h"
#include "RawHttpClient.h"
#include "TestLimits.h"
#include "budget/ResourceLimits.h"
#include "config/ConfigExposer.h"
#include "httpserver/McpHttpServer.h"
#include "tools/McpConfigServer.h"
#include "tools/McpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

// Answers are compared byte for byte. QJsonDocument writes object members sorted by key, so
// expected text must put error before id before jsonrpc, and code before message; equal JSON in
// another order would fail.
const QByteArray
    unknownPing(R"({"error":{"code":-32601,"message":"Unknown method: ping"},"id":9,"jsonrpc":"2.0"})");
const QByteArray
    invalidJson(R"({"error":{"code":-32700,"message":"Invalid JSON request"},"id":null,"jsonrpc":"2.0"})");
// The delimiter j is needed because the message ends in a parenthesis followed by a quote, which
// would close a plain raw string too early.
const QByteArray batchEntryError(
    R"j({"error":{"code":-32600,"message":"Invalid JSON-RPC batch entry (must be object)"},"id":null,"jsonrpc":"2.0"})j");
// No method called ping is served, so a request that is read whole gives the unknownPing answer
// with id 9. That makes it a cheap probe for complete reading which never reaches the simulator.
const QByteArray pingRequest(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
const QByteArray notification(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

// Builds a tools/call request with empty arguments and no _meta, which places it among the legacy
// requests.
QByteArray toolCall(const QJsonValue &id, const QString &tool)
{
    QJsonObject request{{"jsonrpc", "2.0"},
                        {"method", "tools/call"},
                        {"params", QJsonObject{{"name", tool}, {"arguments", QJsonObject()}}}};
    // The member is left out only for an undefined value. A default-constructed QJsonValue is
    // null, not undefined, and is therefore sent as "id":null.
    if (!id.isUndefined())
        request.insert("id", id);
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

// A request of the stateless era, its _meta naming `version`.
QByteArray modernBody(const QByteArray &id, const QByteArray &method, const QByteArray &params = QByteArray(),
                      const QByteArray &version = "2026-07-28")
{
    // Pieces are pasted in as raw JSON: id is 2 or "x" with its own quotes, and an empty id leaves
    // the member out. params holds bare members without a trailing comma, since one is added
    // before _meta. With id 2 and "name":"get_config" the params become
    // {"name":"get_config","_meta":{...}}.
    return R"({"jsonrpc":"2.0")" + (id.isEmpty() ? QByteArray() : ",\"id\":" + id) + R"(,"method":")" +
           method + R"(","params":{)" + params + (params.isEmpty() ? "" : ",") +
           R"("_meta":{"io.modelcontextprotocol/protocolVersion":")" + version +
           R"(","io.modelcontextprotocol/clientCapabilities":{}}}})";
}

// The headers that repeat a modern request's revision, method and target.
QByteArray standardHeaders(const QByteArray &method, const QByteArray &name = QByteArray(),
                           const QByteArray &version = "2026-07-28")
{
    // Each line ends in CRLF, so callers can append further headers directly. The test is isNull,
    // not isEmpty: an empty but non-null name would still send an Mcp-Name header with no value.
    return "MCP-Protocol-Version: " + version + "\r\nMcp-Method: " + method + "\r\n" +
           (name.isNull() ? QByteArray() : "Mcp-Name: " + name + "\r\n");
}

// Spells out an error answer in the sorted key order of QJsonDocument, where data falls between
// code and message. The id is raw JSON, so "null" gives a null id, and the message is not escaped,
// so it must hold no double quotes or backslashes.
QByteArray errorBody(const QByteArray &id, int code, const QByteArray &message,
                     const QByteArray &data = QByteArray())
{
    return R"({"error":{"code":)" + QByteArray::number(code) + (data.isEmpty() ? "" : ",\"data\":" + data) +
           R"(,"message":")" + message + R"("},"id":)" + id + R"(,"jsonrpc":"2.0"})";
}

// Must run before the request that triggers the warning. ignoreMessage also works as a check: Qt
// Test fails the test function if the announced message never appears, so call it only where the
// warning is certain.
void expectInvalidJsonWarning()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(R"(^\[MCP HTTP\] Invalid JSON payload: ".*"$)"));
}

} // namespace

// Holds the fixture and the tests. Qt Test finds the private slots by name: a slot ending in _data
// fills the table for the slot with the same stem, which then runs once per row and reads the row
// with QFETCH or QTEST.
class TestMcpHttpServer : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before everything else, whereas init() and cleanup() run around each test function
    // and, for table-driven ones, around each row.
    void initTestCase();
    void init();
    void cleanup();

    void framing_data();
    void framing();
    void splitArrivalIsAnsweredOnceAtTheLastByte();
    void bodyShorterThanContentLengthGetsNoAnswer();
    void largeBodyIsReadWhole();
    void bodyFraming_data();
    void bodyFraming();
    void requestLine_data();
    void requestLine();
    void origin_data();
    void origin();
    void bytesAfterCompleteRequestAreIgnored();
    void messages_data();
    void messages();
    void notificationOnlyBatchRunsItsTools();
    void modernRequests_data();
    void modernRequests();
    void batchRunsToolsInOrder();
    void batchStopsAtNonObjectEntry();
    void portInUse();
    void slowToolCallLeavesOtherConnectionsServed();
    void peerDisconnectingMidCallIsSafe();
    void answersPeersDoNotTakeAreBounded();
    void stopAcceptingAnswersWhatIsHandled();

private:
    // findChildren searches the whole object tree, so sockets owned by connection objects below
    // the server count too. Zero means that no connection is left.
    int liveSockets() const { return http->findChildren<QTcpSocket *>().size(); }
    QJsonArray simGets() const;

    // Declared in order of dependency. Each server object is given a raw pointer to the one before
    // it, and members are destroyed in reverse, so no pointer outlives its target even when
    // cleanup() did not get to the resets.
    QTemporaryDir documents;
    std::unique_ptr<MainAppSim> sim;
    std::unique_ptr<ConfigExposer> exposer;
    std::unique_ptr<McpConfigServer> configServer;
    std::unique_ptr<McpServer> mcpServer;
    std::unique_ptr<McpHttpServer> http;
    quint16 port = 0;
};

void TestMcpHttpServer::initTestCase()
{
    QVERIFY(documents.isValid());
    sim = std::make_unique<MainAppSim>();
    QVERIFY(sim->listenOnLoopback());
    // The address is in the environment before init() builds the first server object, so the tool
    // calls of every test go to the simulator and not to a running main application.
    qputenv("QUORVANE_HTTP_URL", sim->baseUrl().toString().toUtf8());
}

// Clears what the previous row left in the simulator, both its delay and its recorded requests,
// and then builds the chain from the exposer up to the HTTP server. Tests may therefore compare
// recorded requests against absolute counts.
void TestMcpHttpServer::init()
{
    sim->resetBehaviour();
    sim->clearRequests();
    exposer = std::make_unique<ConfigExposer>();
    configServer = std::make_unique<McpConfigServer>(exposer.get(), documents.path());
    mcpServer = std::make_unique<McpServer>(configServer.get());
    http = std::make_unique<McpHttpServer>(mcpServer.get());
    // Registered before start(), which logs this line. The pattern takes any port number because
    // the port is not known yet.
    QTest::ignoreMessage(
        QtDebugMsg,
        QRegularExpression(
            R"(^\[MCP HTTP\] Listening on "127\.0\.0\.1" port \d+ for Streamable HTTP MCP \(/mcp\)\.$)"));
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The real number
    // has to be read back afterwards.
    QVERIFY(http->start(0));
    port = http->serverPort();
    QVERIFY(port != 0);
}

void TestMcpHttpServer::cleanup()
{
    // Every connection deletes itself, with its socket, after its one request.
    QTRY_COMPARE(liveSockets(), 0);
    // Torn down from the top, the reverse of init(), because each object still holds a pointer to
    // the one reset after it. Waiting for zero sockets first also turns a leaked connection into a
    // failure of the test that caused it.
    http.reset();
    mcpServer.reset();
    configServer.reset();
    exposer.reset();
}

// Lists every request the simulator recorded, in its order, as strings such as "GET /config".
// Nothing is filtered by method, so an unexpected write would show up here as well.
QJsonArray TestMcpHttpServer::simGets() const
{
    QJsonArray gets;
    for (const SimRecordedRequest &request : sim->requests())
        gets.append(request.method + ' ' + request.path);
    return gets;
}

// One row per status the server can give at this level, each with the complete answer, so a
// changed header, length or line ending is caught. Later tables often look at the status line
// alone and rely on these rows for the rest.
void TestMcpHttpServer::framing_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("response");

    // A JSON-RPC error on a legacy request is still HTTP 200; the error lives in the body only.
    QTest::newRow("200 json")
        << postMcp(R"({"jsonrpc":"1.0","id":4,"method":"initialize"})")
        << jsonResponseBytes(
               R"({"error":{"code":-32600,"message":"Invalid JSON-RPC request"},"id":4,"jsonrpc":"2.0"})");
    QTest::newRow("202") << postMcp(notification)
                         << QByteArray("HTTP/1.1 202 Accepted\r\nContent-Type: text/plain; "
                                       "charset=utf-8\r\nContent-Length: 0\r\nConnection: "
                                       "close\r\n\r\n");
    QTest::newRow("400") << QByteArray("NONSENSE\r\n\r\n")
                         << plainResponseBytes("400 Bad Request", "Invalid HTTP request");
    // One byte of the announced 50 is sent. A server that waited for the body before judging the
    // origin would never answer, so the row proves that the check needs only the headers.
    QTest::newRow("403 before the body is complete")
        << QByteArray("POST /mcp HTTP/1.1\r\nOrigin: http://evil.example\r\nContent-Length: 50\r\n\r\n{")
        << plainResponseBytes("403 Forbidden", "Forbidden Origin for local MCP server.");
    QTest::newRow("404") << QByteArray("GET / HTTP/1.1\r\n\r\n")
                         << plainResponseBytes("404 Not Found", "Unknown path.");
    QTest::newRow("405") << QByteArray("GET /mcp HTTP/1.1\r\n\r\n")
                         << plainResponseBytes("405 Method Not Allowed",
                                               "GET not supported on /mcp (no SSE stream provided).");
    // The body is never sent: the refusal comes from the headers alone.
    QTest::newRow("413") << "POST /mcp HTTP/1.1\r\nContent-Length: " +
                                QByteArray::number(ResourceLimits::maxBodyBytes + 1) + "\r\n\r\n"
                         << plainResponseBytes("413 Payload Too Large", "Request body too large.");
    // Exactly enough bytes without a blank line to settle the verdict, so
    // nothing is left unread when the server closes.
    const QByteArray start("POST /mcp HTTP/1.1\r\nX-Fill: ");
    // Subtracting the 28 bytes of start makes the whole request exactly maxHeaderBlockBytes + 4
    // bytes long. Keep that total if start is changed.
    QTest::newRow("431") << start + QByteArray(ResourceLimits::maxHeaderBlockBytes + 4 - start.size(), 'a')
                         << plainResponseBytes("431 Request Header Fields Too Large",
                                               "Request header block too large.");
}

void TestMcpHttpServer::framing()
{
    QFETCH(QByteArray, request);
    // QTEST compares the exchange with the named column of the current row and reports both values
    // when they differ.
    QTEST(httpExchange(port, request), "response");
}

// Feeds one request in four pieces and checks after each of the first three that the server stays
// silent and keeps the connection open. Only the last piece may bring the answer.
void TestMcpHttpServer::splitArrivalIsAnsweredOnceAtTheLastByte()
{
    const QByteArray request = postMcp(pingRequest);
    const qsizetype headerEnd = request.indexOf("\r\n\r\n");
    // The cuts fall at awkward places. The second piece ends after CR LF CR, so the blank line
    // itself is split, and the third carries the final LF plus the first nine body bytes. The
    // fourth starts at headerEnd + 13, which is 3 + 10 past the header end.
    const QList<QByteArray> pieces{request.left(7), request.mid(7, headerEnd + 3 - 7),
                                   request.mid(headerEnd + 3, 10), request.mid(headerEnd + 13)};

    RawHttpClient client(port);
    for (const QByteArray &piece : pieces.mid(0, pieces.size() - 1)) {
        QVERIFY(client.send(piece));
        // A full exchange on another connection lets the server take in the piece.
        QCOMPARE(statusLine(httpExchange(port, "GET / HTTP/1.1\r\n\r\n")),
                 QByteArray("HTTP/1.1 404 Not Found"));
        // Without the exchange above, an empty buffer would prove nothing, since the server might
        // not have seen the piece yet.
        QCOMPARE(client.received, QByteArray());
        QVERIFY(!client.closed);
    }
    QVERIFY(client.send(pieces.last()));
    QVERIFY(client.waitClosed());
    QCOMPARE(client.received, jsonResponseBytes(unknownPing));
}

void TestMcpHttpServer::bodyShorterThanContentLengthGetsNoAnswer()
{
    RawHttpClient client(port);
    // The body has 40 bytes against an announced 100, so the server keeps waiting for 60 more.
    QVERIFY(client.send("POST /mcp HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + pingRequest));
    QCOMPARE(statusLine(httpExchange(port, "GET / HTTP/1.1\r\n\r\n")), QByteArray("HTTP/1.1 404 Not Found"));
    QCOMPARE(client.received, QByteArray());
    QVERIFY(!client.closed);
    // The probing connection has already gone, so the one left is the unfinished request. It has
    // neither been answered nor dropped.
    QCOMPARE(liveSockets(), 1);
    // Needed for cleanup(), which waits until no socket is left; this connection would otherwise
    // stay open waiting for its body.
    client.socket.disconnectFromHost(); // the peer gives up; the server lets go of the connection
}

void TestMcpHttpServer::largeBodyIsReadWhole()
{
    // Far more than one socket read: the body is gathered across many arrivals.
    const QByteArray body =
        R"({"jsonrpc":"2.0","id":9,"method":"ping","pad":")" + QByteArray(4 * 1024 * 1024, 'a') + "\"}";
    // The padding is an ignored member, so the answer is the usual one for ping. The body,
    // slightly over 4 MiB, must stay within maxBodyBytes, or the server would answer 413 instead.
    QCOMPARE(httpExchange(port, postMcp(body)), jsonResponseBytes(unknownPing));
}

// Separates framings that are accepted in unusual spelling from those refused outright. A request
// whose length is ambiguous must get 400, not a best guess at where its body ends.
void TestMcpHttpServer::bodyFraming_data()
{
    QTest::addColumn<QByteArray>("framing"); // header lines that frame the body
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("response");

    const QByteArray length = QByteArray::number(pingRequest.size());
    const QByteArray badRequest = plainResponseBytes("400 Bad Request", "Invalid HTTP request");
    // With neither a length nor chunks the body counts as empty. The empty text is then handed on
    // as JSON, and the result is a parse error inside a 200 answer, not an HTTP error.
    QTest::newRow("missing") << QByteArray() << pingRequest << jsonResponseBytes(invalidJson);
    QTest::newRow("name in capitals") << "CONTENT-LENGTH: " + length + "\r\n"
                                      << pingRequest << jsonResponseBytes(unknownPing);
    QTest::newRow("blanks around the value") << "content-Length:  " + length + "  \r\n"
                                             << pingRequest << jsonResponseBytes(unknownPing);
    // Repetition is harmless while the values agree, here 40 and 40. The row with differing
    // lengths sends 40 and 39 and is refused.
    QTest::newRow("equal lengths repeated")
        << "Content-Length: " + length + "\r\nContent-Length: " + length + "\r\n"
        << pingRequest << jsonResponseBytes(unknownPing);
    QTest::newRow("chunked") << QByteArray("Transfer-Encoding: chunked\r\n") << chunkedBody(pingRequest, 16)
                             << jsonResponseBytes(unknownPing);
    QTest::newRow("negative") << QByteArray("Content-Length: -5\r\n") << pingRequest << badRequest;
    QTest::newRow("not a number") << QByteArray("Content-Length: forty\r\n") << pingRequest << badRequest;
    QTest::newRow("blank before the colon") << "Content-Length : " + length + "\r\n"
                                            << pingRequest << badRequest;
    QTest::newRow("differing lengths")
        << "Content-Length: " + length + "\r\nContent-Length: " + QByteArray::number(pingRequest.size() - 1) +
               "\r\n"
        << pingRequest << badRequest;
    // The two framings contradict each other, so the request is refused even though the chunks by
    // themselves would be readable.
    QTest::newRow("length and chunks") << "Content-Length: " + length + "\r\nTransfer-Encoding: chunked\r\n"
                                       << chunkedBody(pingRequest, 16) << badRequest;
    // A well-formed coding that the server does not implement gets 501, which sets it apart from
    // the malformed framings with 400.
    QTest::newRow("coding under chunked")
        << QByteArray("Transfer-Encoding: gzip, chunked\r\n") << chunkedBody(pingRequest, 16)
        << plainResponseBytes("501 Not Implemented", "Transfer coding not supported.");
}

void TestMcpHttpServer::bodyFraming()
{
    QFETCH(QByteArray, framing);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, response);
    // Only the row without a length ends in a JSON parse error. Announcing the warning for other
    // rows would make them fail, because it would never come.
    if (response == jsonResponseBytes(invalidJson))
        expectInvalidJsonWarning();
    // The request body is there either way; without a usable length it is not read.
    QCOMPARE(httpExchange(port, "POST /mcp HTTP/1.1\r\n" + framing + "\r\n" + body), response);
}

// Method and path are matched exactly, including case and query string. Only GET on /mcp earns a
// 405; other methods on that path get the same 404 as an unknown path.
void TestMcpHttpServer::requestLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("status");

    QTest::newRow("POST /mcp") << QByteArray("POST /mcp HTTP/1.1") << QByteArray("HTTP/1.1 200 OK");
    // The second blank is not folded away, so the line parses but does not name /mcp. That is why
    // it gives 404 and not 400.
    QTest::newRow("two blanks") << QByteArray("POST  /mcp HTTP/1.1") << QByteArray("HTTP/1.1 404 Not Found");
    QTest::newRow("query string") << QByteArray("POST /mcp?session=1 HTTP/1.1")
                                  << QByteArray("HTTP/1.1 404 Not Found");
    QTest::newRow("capital path") << QByteArray("POST /MCP HTTP/1.1") << QByteArray("HTTP/1.1 404 Not Found");
    QTest::newRow("trailing slash") << QByteArray("POST /mcp/ HTTP/1.1")
                                    << QByteArray("HTTP/1.1 404 Not Found");
    QTest::newRow("lower-case method")
        << QByteArray("post /mcp HTTP/1.1") << QByteArray("HTTP/1.1 404 Not Found");
    QTest::newRow("OPTIONS") << QByteArray("OPTIONS /mcp HTTP/1.1") << QByteArray("HTTP/1.1 404 Not Found");
    QTest::newRow("DELETE") << QByteArray("DELETE /mcp HTTP/1.1") << QByteArray("HTTP/1.1 404 Not Found");
    QTest::newRow("PUT") << QByteArray("PUT /mcp HTTP/1.1") << QByteArray("HTTP/1.1 404 Not Found");
    // The answer says HTTP/1.1 even though the request spoke 1.0.
    QTest::newRow("GET with HTTP/1.0")
        << QByteArray("GET /mcp HTTP/1.0") << QByteArray("HTTP/1.1 405 Method Not Allowed");
    QTest::newRow("no protocol version") << QByteArray("POST /mcp") << QByteArray("HTTP/1.1 400 Bad Request");
}

void TestMcpHttpServer::requestLine()
{
    QFETCH(QByteArray, line);
    // The Content-Length matches the body in every row, so the request line is the only thing that
    // can change the status.
    const QByteArray request =
        line + "\r\nContent-Length: " + QByteArray::number(pingRequest.size()) + "\r\n\r\n" + pingRequest;
    QTEST(statusLine(httpExchange(port, request)), "status");
}

// Only loopback host names pass, with either scheme and any port. An absent or empty Origin passes
// too.
void TestMcpHttpServer::origin_data()
{
    QTest::addColumn<QByteArray>("originHeader");
    QTest::addColumn<QByteArray>("status");

    // An allowed origin shows as 202 because origin() posts a notification, which has no JSON
    // answer.
    const QByteArray accepted("HTTP/1.1 202 Accepted");
    const QByteArray forbidden("HTTP/1.1 403 Forbidden");
    QTest::newRow("none") << QByteArray() << accepted;
    QTest::newRow("empty") << QByteArray("Origin:\r\n") << accepted;
    QTest::newRow("localhost with a development port")
        << QByteArray("Origin: http://localhost:5173\r\n") << accepted;
    QTest::newRow("https 127.0.0.1 without port") << QByteArray("Origin: https://127.0.0.1\r\n") << accepted;
    QTest::newRow("upper case, name too") << QByteArray("ORIGIN: HTTP://LOCALHOST:3000\r\n") << accepted;
    // Guards against comparing by prefix: this host starts with localhost but is a different name.
    QTest::newRow("localhost with more labels")
        << QByteArray("Origin: http://localhost.evil.example\r\n") << forbidden;
    QTest::newRow("null") << QByteArray("Origin: null\r\n") << forbidden;
    QTest::newRow("remote page") << QByteArray("Origin: https://example.com\r\n") << forbidden;
    // The first header alone would be accepted, so the 403 shows that the later one decides.
    QTest::newRow("last one wins") << QByteArray(
                                          "Origin: http://localhost\r\nOrigin: http://evil.example\r\n")
                                   << forbidden;
}

void TestMcpHttpServer::origin()
{
    QFETCH(QByteArray, originHeader);
    QTEST(statusLine(httpExchange(port, postMcp(notification, originHeader))), "status");
}

void TestMcpHttpServer::bytesAfterCompleteRequestAreIgnored()
{
    RawHttpClient client(port);
    // Three requests go out in one write. Only the first is answered, and the closed connection
    // shows that the server supports neither pipelining nor keep-alive.
    QVERIFY(client.send(postMcp(pingRequest) + "GET /mcp HTTP/1.1\r\n\r\n" + postMcp(notification)));
    QVERIFY(client.waitClosed());
    QCOMPARE(client.received, jsonResponseBytes(unknownPing));
}

// Legacy messages and batches without extra headers. The rule running through the rows is that a
// message without an id, or with a null id, gets no JSON answer, only an empty 202.
void TestMcpHttpServer::messages_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("response"); // empty: 202 Accepted
    QTest::addColumn<bool>("warns");

    // Taken from the server's own definitions, so adding a tool does not break this row. It checks
    // how the catalogue is wrapped, not what it contains.
    const QByteArray catalogue = QJsonDocument(McpServer::toolDefinitions()).toJson(QJsonDocument::Compact);
    QTest::newRow("tools/list") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")
                                << R"({"id":1,"jsonrpc":"2.0","result":)" + catalogue + "}" << false;
    QTest::newRow("initialize without params")
        << QByteArray(R"({"jsonrpc":"2.0","id":"x","method":"initialize"})")
        << QByteArray(
               R"({"id":"x","jsonrpc":"2.0","result":{"capabilities":{"tools":{}},)"
               R"("protocolVersion":"2025-03-26","serverInfo":{"name":"Quorvane MCP Server","version":"1.0.0"}}})")
        << false;
    QTest::newRow("notification") << notification << QByteArray() << false;
    QTest::newRow("null id") << QByteArray(R"({"jsonrpc":"2.0","id":null,"method":"tools/list"})")
                             << QByteArray() << false;
    // The missing jsonrpc member would be an error, but without an id there is nobody to report it
    // to, so it is accepted silently. The next row has the same kind of defect with id 4 and does
    // get the error.
    QTest::newRow("empty object") << QByteArray("{}") << QByteArray() << false;
    QTest::newRow("wrong jsonrpc") << QByteArray(R"({"jsonrpc":"1.0","id":4,"method":"tools/list"})")
                                   << QByteArray(
                                          R"({"error":{"code":-32600,"message":"Invalid JSON-RPC request"},)"
                                          R"("id":4,"jsonrpc":"2.0"})")
                                   << false;
    QTest::newRow("empty batch") << QByteArray("[]") << QByteArray() << false;
    // The first ping is a notification and leaves no gap: the array holds one element, for id 2.
    QTest::newRow("batch of a notification and a request")
        << QByteArray(R"([{"jsonrpc":"2.0","method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])")
        << QByteArray(
               R"([{"error":{"code":-32601,"message":"Unknown method: ping"},"id":2,"jsonrpc":"2.0"}])")
        << false;
    QTest::newRow("batch of notifications")
        << "[" + notification + "," + notification + "]" << QByteArray() << false;
    // One non-object entry replaces the whole result. The answer is a single error object with a
    // null id, not an array, and the ping before the number gets no answer of its own.
    QTest::newRow("batch with a number")
        << "[" + pingRequest + ",5," + pingRequest + "]" << batchEntryError << false;
    QTest::newRow("not JSON") << QByteArray("{oops") << invalidJson << true;
    QTest::newRow("empty body") << QByteArray() << invalidJson << true;
}

// An empty expected response stands for a 202 with no body; anything else is the JSON body of a
// 200.
void TestMcpHttpServer::messages()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, response);
    QFETCH(bool, warns);
    if (warns)
        expectInvalidJsonWarning();

    const QByteArray answer = httpExchange(port, postMcp(body));
    if (response.isEmpty())
        QCOMPARE(answer, plainResponseBytes("202 Accepted", QByteArray()));
    else
        QCOMPARE(answer, jsonResponseBytes(response));
}

// Covers requests whose headers or _meta name the stateless revision. Each row also gives the
// number of requests the simulator may record, so a refusal that still ran the tool would fail.
void TestMcpHttpServer::modernRequests_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("response"); // the whole JSON body; empty: none
    QTest::addColumn<int>("configGets");      // a refused call fetches nothing

    const QByteArray list = modernBody("1", "tools/list");
    const QByteArray call = modernBody("2", "tools/call", R"("name":"get_config")");
    const QByteArray ok = "200 OK";
    const QByteArray bad = "400 Bad Request";
    // All header disagreements share one code and one message prefix, so a row supplies only the
    // id and the rest of the text.
    const auto mismatch = [](const QByteArray &id, const QByteArray &message) {
        return errorBody(id, -32020, "Header mismatch: " + message);
    };

    // An empty response next to 200 means that modernRequests() checks only the shape of the
    // result, since the exact content is not spelled out here.
    QTest::newRow("headers agree") << standardHeaders("tools/list") << list << ok << QByteArray() << 0;
    QTest::newRow("tools/call with its name")
        << standardHeaders("tools/call", "get_config") << call << ok << QByteArray() << 1;
    // A header value may be sent in this wrapped form; it is unwrapped before being compared with
    // the plain name in the body.
    QTest::newRow("name in base64") << standardHeaders("tools/call", "=?base64?Z2V0X2NvbmZpZw==?=") << call
                                    << ok << QByteArray() << 1;
    QTest::newRow("header names in any case")
        << QByteArray(
               "mcp-protocol-version: 2026-07-28\r\nMCP-METHOD: tools/call\r\nmcp-name: get_config\r\n")
        << call << ok << QByteArray() << 1;
    QTest::newRow("blanks around values")
        << QByteArray("MCP-Protocol-Version:  2026-07-28 \r\nMcp-Method:\ttools/list\r\n") << list << ok
        << QByteArray() << 0;
    QTest::newRow("session id ignored") << standardHeaders("tools/list") + "Mcp-Session-Id: abc\r\n"
                                        << list << ok << QByteArray() << 0;

    QTest::newRow("version header missing")
        << QByteArray("Mcp-Method: tools/list\r\n") << list << bad
        << mismatch("1", "MCP-Protocol-Version header is missing (body value '2026-07-28')") << 0;
    QTest::newRow("version header differs")
        << standardHeaders("tools/list", QByteArray(), "2025-11-25") << list << bad
        << mismatch("1",
                    "MCP-Protocol-Version header value '2025-11-25' does not match body value '2026-07-28'")
        << 0;
    QTest::newRow("method header missing")
        << QByteArray("MCP-Protocol-Version: 2026-07-28\r\n") << list << bad
        << mismatch("1", "Mcp-Method header is missing (body value 'tools/list')") << 0;
    // Header names match in any case, as a row above shows, but the method value is compared
    // exactly.
    QTest::newRow("method header in capitals")
        << standardHeaders("TOOLS/LIST") << list << bad
        << mismatch("1", "Mcp-Method header value 'TOOLS/LIST' does not match body value 'tools/list'") << 0;
    QTest::newRow("name header missing")
        << standardHeaders("tools/call") << call << bad
        << mismatch("2", "Mcp-Name header is missing (body value 'get_config')") << 0;
    QTest::newRow("name header differs")
        << standardHeaders("tools/call", "set_mask_layer") << call << bad
        << mismatch("2", "Mcp-Name header value 'set_mask_layer' does not match body value 'get_config'")
        << 0;
    // The two escapes form one non-ASCII letter. The n after the second one ends it; a hex digit
    // in that place would be swallowed into the escape.
    QTest::newRow("name header not in ASCII")
        << standardHeaders("tools/call", "get_c\xc3\xb6nfig") << call << bad
        << mismatch("2", "Mcp-Name header value holds invalid characters") << 0;
    QTest::newRow("name header not base64")
        << standardHeaders("tools/call", "=?base64?***?=") << call << bad
        << mismatch("2", "Mcp-Name header value holds invalid characters") << 0;
    QTest::newRow("method header twice")
        << standardHeaders("tools/list") + "Mcp-Method: tools/list\r\n"
        << list << bad << mismatch("1", "Mcp-Method header is sent more than once") << 0;
    // Header against body comes first, whatever the body's revision.
    QTest::newRow("header agrees, body names an unknown revision")
        << standardHeaders("tools/list") << modernBody("3", "tools/list", QByteArray(), "v999") << bad
        << mismatch("3", "MCP-Protocol-Version header value '2026-07-28' does not match body value 'v999'")
        << 0;
    // Reached only because header and body agree on v999. With a differing header the mismatch of
    // the row above would win, so this pair of rows fixes the order of the two checks.
    QTest::newRow("both name an unknown revision")
        << standardHeaders("tools/list", QByteArray(), "v999")
        << modernBody("3", "tools/list", QByteArray(), "v999") << bad
        << errorBody("3", -32022, "Unsupported protocol version",
                     R"({"requested":"v999","supported":["2026-07-28"]})")
        << 0;
    // The header alone is enough to have the request treated as modern, and the missing _meta is
    // then an error instead of a fallback to legacy handling.
    QTest::newRow("modern header, no _meta")
        << standardHeaders("server/discover")
        << QByteArray(R"({"jsonrpc":"2.0","id":4,"method":"server/discover"})") << bad
        << errorBody("4", -32602, "Invalid _meta: io.modelcontextprotocol/protocolVersion must be a string")
        << 0;
    // The same method succeeds for a legacy request in messages_data. For modern ones it is
    // unknown, and an unknown method also changes the HTTP status to 404.
    QTest::newRow("removed method") << standardHeaders("initialize") << modernBody("5", "initialize")
                                    << QByteArray("404 Not Found")
                                    << errorBody("5", -32601, "Unknown method: initialize") << 0;
    QTest::newRow("unknown method") << standardHeaders("a/b") << modernBody("5", "a/b")
                                    << QByteArray("404 Not Found")
                                    << errorBody("5", -32601, "Unknown method: a/b") << 0;
    QTest::newRow("unknown tool") << standardHeaders("tools/call", "nope")
                                  << modernBody("6", "tools/call", R"("name":"nope")") << bad
                                  << errorBody("6", -32602, "Unknown tool: nope") << 0;
    QTest::newRow("notification") << standardHeaders("notifications/cancelled")
                                  << modernBody(QByteArray(), "notifications/cancelled")
                                  << QByteArray("202 Accepted") << QByteArray() << 0;
    // The tool named here does not run, as the count of 0 shows. Legacy notifications differ:
    // notificationOnlyBatchRunsItsTools expects their tools to be run.
    QTest::newRow("notification, modern header, no _meta")
        << standardHeaders("tools/call", "get_config")
        << QByteArray(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"get_config"}})")
        << QByteArray("202 Accepted") << QByteArray() << 0;
    // Batches left the protocol before the stateless revision: one holding a
    // modern request runs nothing, its legacy neighbours included.
    QTest::newRow("batch holding a modern request")
        << standardHeaders("tools/call", "get_config") << "[" + toolCall(1, "get_config") + "," + call + "]"
        << bad
        << errorBody(
               "null", -32600,
               "Invalid JSON-RPC batch: a request with a protocol version in _meta must be sent on its own")
        << 0;
    // Legacy requests keep today's answers, whatever headers they carry.
    QTest::newRow("legacy request with stray headers")
        << standardHeaders("ping", "x", "2025-11-25") << toolCall(7, "get_config") << ok << QByteArray() << 1;
}

// Modern requests over HTTP: headers checked against the body first, then
// the request's own checks; each answer with its status, and no session.
void TestMcpHttpServer::modernRequests()
{
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, response);
    QFETCH(int, configGets);

    const QByteArray answer = httpExchange(port, postMcp(body, headers));
    QCOMPARE(statusLine(answer), "HTTP/1.1 " + status);
    // Searched without regard to case over the whole answer, because header names may be written
    // in any case.
    QVERIFY2(!answer.toLower().contains("mcp-session-id"), answer.constData());
    if (status.startsWith("202")) {
        QCOMPARE(answer, plainResponseBytes("202 Accepted", QByteArray()));
    } else if (!response.isEmpty()) {
        // jsonResponseBytes builds a 200 answer, so the status text is swapped for the one in the
        // row. This relies on "200 OK" not occurring in the expected body.
        QCOMPARE(answer, jsonResponseBytes(response).replace("200 OK", status));
    } else {
        const QJsonObject result =
            QJsonDocument::fromJson(responseBody(answer)).object().value("result").toObject();
        QVERIFY2(!result.isEmpty(), answer.constData());
        // Decided from the request body, not the headers, so the legacy row with stray headers
        // counts as legacy. Its result must then not carry resultType "complete", while every
        // modern result must.
        const bool modern = body.contains("io.modelcontextprotocol/protocolVersion");
        QCOMPARE(result.value("resultType") == QLatin1String("complete"), modern);
    }
    // Each get_config call causes exactly one request, so the count tells whether the tool ran.
    QCOMPARE(simGets().size(), configGets);
}

// Having nothing to answer does not mean having nothing to do. Both entries carry a null id and
// get no response, yet two requests reach the simulator before the empty 202.
void TestMcpHttpServer::notificationOnlyBatchRunsItsTools()
{
    const QByteArray batch =
        "[" + toolCall(QJsonValue(), "get_config") + "," + toolCall(QJsonValue::Null, "get_config") + "]";
    QCOMPARE(httpExchange(port, postMcp(batch)), plainResponseBytes("202 Accepted", QByteArray()));
    QCOMPARE(simGets(), (QJsonArray{"GET /config", "GET /config"}));
}

// Checks that responses follow the order of the batch and that each id keeps its JSON type, one a
// string and one a number. Each of the two tools causes one request, hence the total of two.
void TestMcpHttpServer::batchRunsToolsInOrder()
{
    const QByteArray batch =
        "[" + toolCall("first", "get_config") + "," + toolCall(2, "get_current_style") + "]";
    const QJsonDocument answer = QJsonDocument::fromJson(responseBody(httpExchange(port, postMcp(batch))));
    QVERIFY(answer.isArray());
    const QJsonArray responses = answer.array();
    QCOMPARE(responses.size(), 2);
    QCOMPARE(responses.at(0)["id"], QJsonValue("first"));
    QCOMPARE(responses.at(1)["id"], QJsonValue(2));
    for (const QJsonValue &response : responses) {
        const QJsonObject result = response["result"].toObject();
        QVERIFY2(!result.contains("isError"), qPrintable(QJsonDocument(result).toJson()));
        QCOMPARE(result["content"].toArray().size(), 1);
    }
    QCOMPARE(simGets().size(), 2);
}

// Entries run while the batch is walked, not after it has been checked as a whole. The effect of
// the first call therefore remains although its result is replaced by the error.
void TestMcpHttpServer::batchStopsAtNonObjectEntry()
{
    const QByteArray batch = "[" + toolCall(1, "get_config") + ",\"x\"," + toolCall(3, "get_config") + "]";
    QCOMPARE(responseBody(httpExchange(port, postMcp(batch))), batchEntryError);
    QCOMPARE(simGets(), QJsonArray{"GET /config"}); // the first entry ran, the third did not
}

void TestMcpHttpServer::portInUse()
{
    // The occupant takes the port first, so its number can go into the expected warning and the
    // second server is certain to find it in use.
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    McpHttpServer second(mcpServer.get());
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(
            QStringLiteral(R"(^\[MCP HTTP\] Failed to listen on "127\.0\.0\.1" port %1 : ".+"$)")
                .arg(occupant.serverPort())));
    QVERIFY(!second.start(occupant.serverPort()));
    // A failed start must not report the port it was asked for; 0 means not listening.
    QCOMPARE(second.serverPort(), quint16(0));
}

// While a tool call waits for the main application, the event loop runs
// nested inside that connection's handling. Everything below happens inside
// that wait, driven by the stand-in recording the request.
void TestMcpHttpServer::slowToolCallLeavesOtherConnectionsServed()
{
    SimBehaviour slow;
    slow.delayMs = 1500;
    sim->setBehaviour(slow);

    RawHttpClient waiting(port);
    RawHttpClient other(port);
    // Starts with a text that the server never sends, so the comparison at the end also fails if
    // the other connection never closed.
    QByteArray waitingSeenWhenOtherClosed = "<other never closed>";
    connect(&other.socket, &QTcpSocket::disconnected, this,
            [&] { waitingSeenWhenOtherClosed = waiting.received; });
    // The slot runs when the simulator records the tool's request, at which point the answer to
    // the first connection is still 1500 ms away. Anything written here thus arrives during the
    // wait.
    const QMetaObject::Connection duringWait = connect(sim.get(), &MainAppSim::requestRecorded, this, [&] {
        // A second request on the waiting connection must not be acted on.
        waiting.socket.write(postMcp(pingRequest));
        other.socket.write(postMcp(R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})"));
    });
    // The other connection has to be open beforehand, because the slot writes to it without
    // waiting.
    QVERIFY(other.waitConnected());
    QVERIFY(waiting.send(postMcp(toolCall(1, "get_config"))));

    QVERIFY(waiting.waitClosed());
    // The slot refers to local variables while the simulator outlives this function, so the
    // connection must be cut before returning.
    disconnect(duringWait);
    QVERIFY(other.closed);
    QCOMPARE(waitingSeenWhenOtherClosed, QByteArray()); // answered while the tool call still waited
    QCOMPARE(statusLine(other.received), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(QJsonDocument::fromJson(responseBody(other.received))["id"], QJsonValue(5));

    // One status line means that the ping sent during the wait was dropped, not queued and
    // answered later.
    QCOMPARE(waiting.received.count("HTTP/1.1 "), 1);
    const QJsonObject answer = QJsonDocument::fromJson(responseBody(waiting.received)).object();
    QCOMPARE(answer["id"], QJsonValue(1));
    QVERIFY2(!answer["result"].toObject().contains("isError"), waiting.received.constData());
    QCOMPARE(simGets(), QJsonArray{"GET /config"});
}

void TestMcpHttpServer::peerDisconnectingMidCallIsSafe()
{
    SimBehaviour slow;
    slow.delayMs = 1000;
    sim->setBehaviour(slow);

    RawHttpClient leaving(port);
    // Starts at -1, a count that cannot occur, so the wait below also shows that the slot has run.
    int socketsDuringWait = -1;
    // abort() drops the connection at once, while the server is still inside the handling of that
    // very request.
    const QMetaObject::Connection duringWait = connect(sim.get(), &MainAppSim::requestRecorded, this, [&] {
        socketsDuringWait = liveSockets();
        leaving.socket.abort();
    });
    QVERIFY(leaving.send(postMcp(toolCall(1, "get_config"))));
    // The value 1 was taken just before the abort, which proves that the request was being handled
    // when its peer left.
    QTRY_COMPARE(socketsDuringWait, 1);
    disconnect(duringWait);

    // The handling runs to its end (its answer is lost), then the connection goes.
    QTRY_COMPARE_WITH_TIMEOUT(liveSockets(), 0, 15000);
    QCOMPARE(leaving.received, QByteArray());
    sim->resetBehaviour();
    QCOMPARE(httpExchange(port, postMcp(pingRequest)), jsonResponseBytes(unknownPing));
}

// A peer that asks for a large answer and never reads it leaves the server
// holding what the kernel does not take; past the bound on such held answers
// the next answer makes room by dropping that peer.
void TestMcpHttpServer::answersPeersDoNotTakeAreBounded()
{
    // Asks for the tool catalogue 256 times in a request of only about 12 KB, so the answer is far
    // larger than the question.
    QByteArray batch = "[";
    for (int i = 0; i < 256; ++i)
        batch += (i ? "," : "") + QByteArray(R"({"jsonrpc":"2.0","method":"tools/list","id":)") +
                 QByteArray::number(i) + "}";
    batch += "]";

    // A plain blocking socket, because a QTcpSocket would read into its own buffer whenever the
    // event loop runs and so take the answer after all.
    const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(peer >= 0);
    // Has to be set before connecting to shape the receive window that the peer advertises. A
    // small window leaves most of the answer on the server's side.
    const int smallWindow = 4096;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &smallWindow, sizeof smallWindow);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the handshake for a listening socket, so this returns although the
    // server, on the same thread, cannot run meanwhile. The write below likewise depends on the
    // short request fitting into the socket buffers.
    QCOMPARE(::connect(peer, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const QByteArray request = postMcp(batch);
    QCOMPARE(::write(peer, request.constData(), size_t(request.size())), ssize_t(request.size()));

    // Adds up what the server's sockets have accepted but not yet passed to the kernel.
    const auto heldBytes = [this] {
        qint64 held = 0;
        for (const QTcpSocket *socket : http->findChildren<QTcpSocket *>())
            held += socket->bytesToWrite();
        return held;
    };
    QTRY_VERIFY(heldBytes() > 100000);

    QByteArray answer;
    {
        // Lowered only now, when more than 100000 bytes are already held, so the first answer was
        // queued under the normal bound. The small exchange then finds the bound exceeded and has
        // to make room. The inner block limits the change to this one exchange.
        const TestLimits::Scope limits({{ResourceLimits::maxHeldResponseBytes, 100000}});
        answer = httpExchange(port, postMcp(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
    }
    QCOMPARE(statusLine(answer), QByteArray("HTTP/1.1 200 OK"));
    // The peer has still read nothing, so the held bytes can only have gone by dropping its
    // connection. It is closed afterwards so that its leaving cannot be the cause.
    QTRY_COMPARE(heldBytes(), qint64(0));
    ::close(peer);
}

// An orderly stop: nobody new gets in, a request not complete yet is refused,
// and the one being handled is answered before drained() says all is done.
void TestMcpHttpServer::stopAcceptingAnswersWhatIsHandled()
{
    SimBehaviour slow;
    slow.delayMs = 1000;
    sim->setBehaviour(slow);
    RawHttpClient handled(port);
    QVERIFY(handled.send(postMcp(toolCall(1, "get_config"))));
    // Waits until the tool call has reached the simulator; stopping sooner might catch the request
    // before its handling began.
    QTRY_COMPARE(sim->requests().size(), 1);
    RawHttpClient incomplete(port);
    QVERIFY(incomplete.send("POST /mcp HTTP/1.1\r\nContent-Length: 100\r\n\r\n{"));
    // A whole exchange on another connection: by then the incomplete request has been read.
    QCOMPARE(statusLine(httpExchange(port, "GET / HTTP/1.1\r\n\r\n")), QByteArray("HTTP/1.1 404 Not Found"));

    // Created before stopAccepting() so that the signal cannot be missed.
    QSignalSpy drained(http.get(), &McpHttpServer::drained);
    http->stopAccepting();
    QVERIFY(http->hasWorkInFlight());
    QVERIFY(incomplete.waitClosed());
    QCOMPARE(incomplete.received, plainResponseBytes("503 Service Unavailable", "Server is stopping."));
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    // Must fail although the server object is alive and still busy, which shows that the listening
    // socket closes at once and not after draining.
    QVERIFY(!late.waitForConnected(5000));

    // wait() counts only signals that arrive after it starts, so the 1000 ms delay has to outlast
    // all the steps above.
    QVERIFY(drained.wait(10000));
    QVERIFY(!http->hasWorkInFlight());
    QVERIFY(handled.waitClosed());
    const QJsonObject answer = QJsonDocument::fromJson(responseBody(handled.received)).object();
    QCOMPARE(answer["id"], QJsonValue(1));
    QVERIFY2(!answer["result"].toObject().contains("isError"), handled.received.constData());
}

// Provides a main() with a core application and no display, which is enough for sockets and
// timers. The moc output is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestMcpHttpServer)
#include "tst_mcp_http_server.moc"
