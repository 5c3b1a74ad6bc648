#include "TestLimits.h"
#include "ToolFixture.h"

#include "ScriptedHttpPeer.h"
#include "configclient/ConfigHttpClient.h"

#include <QJsonArray>
#include <QJsonParseError>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// The time bound of a request to the main application in the cases that let
// it pass, and the stand-in answers well after it.
constexpr int slowTimeoutMs = 400;

// One request to its end, reported through the client's outcome.
QJsonObject fetchConfig(McpServer &server, bool *ok = nullptr, QString *error = nullptr)
{
    const ConfigOutcome outcome = configOutcomeOf(server);
    if (ok)
        *ok = outcome.ok;
    if (error)
        *error = outcome.error;
    return outcome.object;
}

QJsonObject postConfig(McpServer &server, const QJsonObject &patch, bool *ok = nullptr,
                       QString *error = nullptr)
{
    const ConfigOutcome outcome = configOutcomeOf(server, &patch);
    if (ok)
        *ok = outcome.ok;
    if (error)
        *error = outcome.error;
    return outcome.object;
}

} // namespace

class TestConfigClient : public QObject
{
    Q_OBJECT

private slots:
    void init() { qunsetenv("QUORVANE_HTTP_URL"); }
    void cleanup() { TestLimits::clear(); }

    void fetchReturnsWholeConfigurationWithOneLazyClient();
    void postSendsCompactPatchAsJson();
    void outcomeParametersAreOptional();
    void baseUrlFromEnvironment_data();
    void baseUrlFromEnvironment();
    void baseUrlPathIsReplacedByConfig();
    void outcomeOfEveryFailure_data();
    void outcomeOfEveryFailure();
    void answerFramingAndConnectionReuse_data();
    void answerFramingAndConnectionReuse();
    void aWriteIsSentOnce_data();
    void aWriteIsSentOnce();
    void oversizedAnswerIsCutAtTheBound_data();
    void oversizedAnswerIsCutAtTheBound();
    void redirectsStayOnTheConfiguredOrigin_data();
    void redirectsStayOnTheConfiguredOrigin();
    void noDescriptorLeftIsAFailedCall_data();
    void noDescriptorLeftIsAFailedCall();
    void requestsRunSideBySide();
    void slowAnswerTimesOutAndAbortsRequest();
};

void TestConfigClient::fetchReturnsWholeConfigurationWithOneLazyClient()
{
    ToolFixture fixture;
    QVERIFY(fixture.listening);
    QCOMPARE(fixture.server.findChildren<ConfigHttpClient *>().size(), 0);

    bool ok = false;
    QString error = QStringLiteral("stale");
    const QJsonObject config = fetchConfig(fixture.server, &ok, &error);
    QVERIFY(ok);
    QVERIFY(error.isEmpty());
    QCOMPARE(config, fixture.sim.state());
    fetchConfig(fixture.server);

    QCOMPARE(fixture.requestLines(), QStringList({"GET /config", "GET /config"}));
    QCOMPARE(fixture.server.findChildren<ConfigHttpClient *>().size(), 1);
}

void TestConfigClient::postSendsCompactPatchAsJson()
{
    ToolFixture fixture;
    const QJsonObject patch = parseObject(R"({"elements": {"maskView": {"visible": true, "label": "a b"}}})");

    bool ok = false;
    QString error;
    const QJsonObject answer = postConfig(fixture.server, patch, &ok, &error);
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(answer, fixture.sim.state());

    const QList<SimRecordedRequest> requests = fixture.sim.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).method, QStringLiteral("POST"));
    QCOMPARE(requests.at(0).path, QStringLiteral("/config"));
    QCOMPARE(requests.at(0).contentType, QByteArray("application/json"));
    QCOMPARE(requests.at(0).body, QByteArray(R"({"elements":{"maskView":{"label":"a b","visible":true}}})"));
}

void TestConfigClient::outcomeParametersAreOptional()
{
    ToolFixture fixture;
    QCOMPARE(fetchConfig(fixture.server), fixture.sim.state());
    postConfig(fixture.server, {{"currentStyle", "Quiet"}});
    QCOMPARE(fixture.sim.state().value("currentStyle").toString(), QStringLiteral("Quiet"));

    fixture.sim.setBehaviour({0, 0, true, "[]", {}});
    QCOMPARE(fetchConfig(fixture.server), QJsonObject());
    QCOMPARE(fixture.requestLines(), QStringList({"GET /config", "POST /config", "GET /config"}));
}

void TestConfigClient::baseUrlFromEnvironment_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QUrl>("expected");

    const QUrl fallback(QStringLiteral("http://localhost:8080"));
    QTest::newRow("unset") << false << QByteArray() << fallback;
    QTest::newRow("empty") << true << QByteArray("") << fallback;
    QTest::newRow("invalid") << true << QByteArray("http://[::1") << fallback;
    QTest::newRow("other host and port")
        << true << QByteArray("http://127.0.0.1:9123") << QUrl("http://127.0.0.1:9123");
    QTest::newRow("tolerant spaces") << true << QByteArray("http://127.0.0.1:9123/my path")
                                     << QUrl("http://127.0.0.1:9123/my%20path");
}

void TestConfigClient::baseUrlFromEnvironment()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(QUrl, expected);
    if (set)
        qputenv("QUORVANE_HTTP_URL", value);
    QCOMPARE(McpServer::baseUrl(), expected);
    QCOMPARE(McpServer::baseUrl().resolved(QUrl("/config")).path(), QStringLiteral("/config"));
}

void TestConfigClient::baseUrlPathIsReplacedByConfig()
{
    ToolFixture fixture;
    // The variable is read afresh per request, so changing it after the
    // fixture set it is seen by the next request.
    qputenv("QUORVANE_HTTP_URL", (fixture.sim.baseUrl().toString() + "/api/v2/?x=1#top").toUtf8());
    bool ok = false;
    fetchConfig(fixture.server, &ok);
    QVERIFY(ok);
    QCOMPARE(fixture.requestLines(), QStringList({"GET /config"}));
}

namespace {

// What the main application (or whatever listens in its place) does with one
// request to /config.
enum class Peer {
    Normal,        // the stand-in answers normally
    Status,        // the stand-in answers with `status` and its reason phrase
    Body,          // the stand-in answers 200 with `body`
    Slow,          // the stand-in answers after the client gave up
    Nobody,        // nothing listens on the port
    UnknownHost,   // the base names a host that does not resolve
    CloseAtAccept, // a raw peer accepts and closes at once
    HalfHeader,    // a raw peer reads the request, writes half a header and closes
    HalfBody,      // a raw peer reads the request, writes a header and half the body and closes
};

// A raw TCP peer that answers every request to its script, then closes.
class RawPeer : public QObject
{
public:
    explicit RawPeer(Peer mode) : mode(mode)
    {
        listening = server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                socket->setParent(this);
                if (this->mode == Peer::CloseAtAccept) {
                    socket->close();
                    continue;
                }
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    received += socket->readAll();
                    if (!received.contains("\r\n\r\n"))
                        return;
                    socket->write(this->mode == Peer::HalfHeader
                                      ? QByteArray("HTTP/1.1 200 OK\r\nContent-Len")
                                      : QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"a\":"));
                    socket->flush();
                    socket->close();
                });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())); }

    Peer mode;
    QTcpServer server;
    QByteArray received;
    bool listening = false;
};

QString parserText(const QByteArray &body)
{
    QJsonParseError error;
    QJsonDocument::fromJson(body, &error);
    return QStringLiteral("Invalid JSON: ") + error.errorString();
}

} // namespace

void TestConfigClient::outcomeOfEveryFailure_data()
{
    QTest::addColumn<bool>("post");
    QTest::addColumn<int>("peer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // The exact error text; "%1" stands for the request's address, whose port
    // differs per run. Empty: the call succeeds with the stand-in's state.
    QTest::addColumn<QString>("expected");

    for (const bool post : {false, true}) {
        const QString method = post ? QStringLiteral("POST") : QStringLiteral("GET");
        const QString failed = QStringLiteral("HTTP %1 failed: ").arg(method);
        const auto row = [&](const char *name) -> QTestData & {
            return QTest::addRow("%s %s", qPrintable(method), name) << post;
        };
        row("success") << int(Peer::Normal) << 0 << QByteArray() << QString();
        row("refused") << int(Peer::Nobody) << 0 << QByteArray() << failed + "Connection refused";
        row("unknown host") << int(Peer::UnknownHost) << 0 << QByteArray()
                            << failed + "Host nonexistent.invalid not found";
        row("closed at accept") << int(Peer::CloseAtAccept) << 0 << QByteArray()
                                << failed + "Connection closed";
        row("closed in header") << int(Peer::HalfHeader) << 0 << QByteArray() << failed + "Connection closed";
        row("closed in body") << int(Peer::HalfBody) << 0 << QByteArray() << failed + "Connection closed";
        row("time-out") << int(Peer::Slow) << 0 << QByteArray() << "HTTP timeout";
        row("status 400") << int(Peer::Status) << 400 << QByteArray()
                          << failed + "Error transferring %1 - server replied: Bad Request";
        row("status 404") << int(Peer::Status) << 404 << QByteArray()
                          << failed + "Error transferring %1 - server replied: Not Found";
        row("status 500") << int(Peer::Status) << 500 << QByteArray()
                          << failed + "Error transferring %1 - server replied: Internal Server Error";
        row("invalid JSON") << int(Peer::Body) << 0 << QByteArray(R"({"a":)") << parserText(R"({"a":)");
        row("empty body") << int(Peer::Body) << 0 << QByteArray() << parserText(QByteArray());
        // Qt's parser refuses a bare scalar as a document.
        row("number") << int(Peer::Body) << 0 << QByteArray("42") << parserText("42");
        row("array") << int(Peer::Body) << 0 << QByteArray("[1,2]") << "Expected JSON object";
    }
}

void TestConfigClient::outcomeOfEveryFailure()
{
    QFETCH(bool, post);
    QFETCH(int, peer);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    ToolFixture fixture;
    QVERIFY(fixture.listening);
    RawPeer raw{Peer(peer)};
    QVERIFY(raw.listening);
    QUrl base = fixture.sim.baseUrl();
    switch (Peer(peer)) {
    case Peer::Normal:
        break;
    case Peer::Status:
        fixture.sim.setBehaviour({0, status, false, {}, {}});
        break;
    case Peer::Body:
        fixture.sim.setBehaviour({0, 0, true, body, {}});
        break;
    case Peer::Slow:
        TestLimits::apply({{ResourceLimits::configRequestTimeoutMs, slowTimeoutMs}});
        fixture.sim.setBehaviour({3 * slowTimeoutMs, 0, false, {}, {}});
        break;
    case Peer::Nobody: {
        // A port that was free a moment ago: nothing listens there.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        base = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()));
        break;
    }
    case Peer::UnknownHost:
        base = QUrl(QStringLiteral("http://nonexistent.invalid:8080"));
        break;
    case Peer::CloseAtAccept:
    case Peer::HalfHeader:
    case Peer::HalfBody:
        base = raw.url();
        break;
    }
    qputenv("QUORVANE_HTTP_URL", base.toString().toUtf8());
    const QJsonObject patch{{"currentStyle", "Pinned"}};

    bool ok = !expected.isEmpty();
    QString error = QStringLiteral("stale");
    const QJsonObject result =
        post ? postConfig(fixture.server, patch, &ok, &error) : fetchConfig(fixture.server, &ok, &error);

    if (expected.contains(QLatin1String("%1")))
        expected = expected.arg(base.resolved(QUrl("/config")).toString());
    QCOMPARE(error, expected);
    QCOMPARE(ok, expected.isEmpty());
    QCOMPARE(result, expected.isEmpty() ? fixture.sim.state() : QJsonObject());
}

void TestConfigClient::answerFramingAndConnectionReuse_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("peerCloses");
    QTest::addColumn<int>("connections"); // needed for two requests in a row

    const QByteArray body = R"({"a":1})";
    const QByteArray sized = "Content-Length: 7\r\n\r\n" + body;
    QTest::newRow("length, kept alive") << "HTTP/1.1 200 OK\r\n" + sized << false << 1;
    QTest::newRow("chunked, kept alive")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                      "chunked\r\n\r\n3\r\n{\"a\r\n4;ext=1\r\n\":1}\r\n0\r\n\r\n")
        << false << 1;
    QTest::newRow("interim 100 first")
        << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n" + sized << false << 1;
    QTest::newRow("connection close") << "HTTP/1.1 200 OK\r\nConnection: close\r\n" + sized << true << 2;
    QTest::newRow("HTTP/1.0 is not reused") << "HTTP/1.0 200 OK\r\n" + sized << false << 2;
    QTest::newRow("body until close") << "HTTP/1.1 200 OK\r\n\r\n" + body << true << 2;
    // The peer closes the kept connection without saying so: the next request
    // finds it dead before any byte of its answer and is sent again afresh.
    QTest::newRow("closed while idle, retried") << "HTTP/1.1 200 OK\r\n" + sized << true << 2;
}

void TestConfigClient::answerFramingAndConnectionReuse()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, peerCloses);
    QFETCH(int, connections);

    ScriptedHttpPeer peer({answer}, peerCloses);
    QVERIFY(peer.listening);
    qputenv("QUORVANE_HTTP_URL", peer.url().toString().toUtf8());
    McpServer server(nullptr);
    for (int i = 0; i < 2; ++i) {
        bool ok = false;
        QString error;
        const QJsonObject config = fetchConfig(server, &ok, &error);
        QVERIFY2(ok, qPrintable(error));
        QCOMPARE(config, QJsonObject({{"a", 1}}));
    }
    QCOMPARE(peer.requests.size(), 2);
    QCOMPARE(peer.connections, connections);
    QVERIFY(peer.requests.at(0).startsWith("GET /config HTTP/1.1\r\nHost: 127.0.0.1:"));
}

void TestConfigClient::aWriteIsSentOnce_data()
{
    QTest::addColumn<bool>("post");
    QTest::addColumn<QByteArray>("second"); // what the peer does with the second request
    QTest::addColumn<bool>(
        "closesWhenIdle");                 // the peer ends the kept connection just before the second request
    QTest::addColumn<int>("sends");        // times the second request reached the peer
    QTest::addColumn<QString>("expected"); // error text; empty: success

    const QByteArray close = ScriptedHttpPeer::closeWithoutAnswer();
    const QByteArray reset = ScriptedHttpPeer::resetWithoutAnswer();
    const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":1}";
    // Read by the peer and left unanswered: it may have been applied, so it
    // is not sent again, and the call fails.
    QTest::newRow("POST read, then closed")
        << true << close << false << 1 << "HTTP POST failed: Connection closed";
    QTest::newRow("POST read, then reset")
        << true << reset << false << 1 << "HTTP POST failed: Connection closed";
    // Reading twice changes nothing: a GET is sent again on a new connection.
    QTest::newRow("GET read, then closed") << false << close << false << 2 << QString();
    QTest::newRow("GET read, then reset") << false << reset << false << 2 << QString();
    // The kept connection is found closed before anything is written on it,
    // although the event loop has not run since it was: the POST goes out
    // once, on a new connection.
    QTest::newRow("POST after the kept connection closed") << true << answer << true << 1 << QString();
}

void TestConfigClient::aWriteIsSentOnce()
{
    QFETCH(bool, post);
    QFETCH(QByteArray, second);
    QFETCH(bool, closesWhenIdle);
    QFETCH(int, sends);
    QFETCH(QString, expected);

    const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":1}";
    ScriptedHttpPeer peer({answer, second, answer});
    QVERIFY(peer.listening);
    qputenv("QUORVANE_HTTP_URL", peer.url().toString().toUtf8());
    McpServer server(nullptr);
    bool ok = false;
    QString error;
    fetchConfig(server, &ok, &error);
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(peer.connections, 1);
    if (closesWhenIdle)
        peer.closeConnections();

    const QJsonObject result =
        post ? postConfig(server, {{"currentStyle", "Once"}}, &ok, &error) : fetchConfig(server, &ok, &error);
    QCOMPARE(error, expected);
    QCOMPARE(ok, expected.isEmpty());
    QCOMPARE(result, expected.isEmpty() ? QJsonObject({{"a", 1}}) : QJsonObject());
    QCOMPARE(peer.requests.size() - 1, sends);
    for (qsizetype i = 1; i < peer.requests.size(); ++i)
        QVERIFY(peer.requests.at(i).startsWith(post ? "POST /config " : "GET /config "));
}

void TestConfigClient::oversizedAnswerIsCutAtTheBound_data()
{
    QTest::addColumn<bool>("post");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("endless");

    const QByteArray block(1000, ' ');
    QTest::newRow("GET length over the bound")
        << false << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99999999\r\n\r\n{") << block;
    QTest::newRow("POST length over the bound")
        << true << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4097\r\n\r\n") << QByteArray();
    QTest::newRow("GET endless chunks")
        << false << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        << "3e8\r\n" + block + "\r\n";
    QTest::newRow("GET endless until close") << false << QByteArray("HTTP/1.1 200 OK\r\n\r\n[") << block;
    QTest::newRow("GET endless header")
        << false << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray("X-Filler: " + block + "\r\n");
}

void TestConfigClient::oversizedAnswerIsCutAtTheBound()
{
    QFETCH(bool, post);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, endless);

    TestLimits::apply({{ResourceLimits::maxConfigAnswerBytes, 4096}});
    ScriptedHttpPeer peer({head});
    peer.endlessChunk = endless;
    QVERIFY(peer.listening);
    qputenv("QUORVANE_HTTP_URL", peer.url().toString().toUtf8());
    McpServer server(nullptr);

    bool ok = true;
    QString error;
    const QJsonObject result =
        post ? postConfig(server, {{"a", 1}}, &ok, &error) : fetchConfig(server, &ok, &error);
    TestLimits::clear();

    // Cut where the bound is passed, not held until the time-out.
    const QString bound =
        head.endsWith("OK\r\n") && endless.startsWith("X-")
            ? QStringLiteral("Answer header larger than 65536 bytes (bound maxHeaderBlockBytes)")
            : QStringLiteral("Answer larger than 4096 bytes (bound maxConfigAnswerBytes)");
    QCOMPARE(error,
             (post ? QStringLiteral("HTTP POST failed: ") : QStringLiteral("HTTP GET failed: ")) + bound);
    QVERIFY(!ok);
    QCOMPARE(result, QJsonObject());
    // The rest of the answer is refused by closing, not read and dropped.
    QTRY_COMPARE(peer.closedConnections, 1);
}

void TestConfigClient::redirectsStayOnTheConfiguredOrigin_data()
{
    QTest::addColumn<bool>("post");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("location"); // "%other": another peer's address, "%port": this peer's port
    QTest::addColumn<QString>("expected");    // error text, "%1" the redirect target; empty: success
    QTest::addColumn<QByteArray>("secondRequestLine");

    const QByteArray temporary = "307 Temporary Redirect";
    QTest::newRow("GET to another port")
        << false << temporary << QByteArray("%other/config")
        << "HTTP GET failed: Redirect to another host or port not followed: %1" << QByteArray();
    QTest::newRow("POST to another host name")
        << true << temporary << QByteArray("http://localhost:%port/config")
        << "HTTP POST failed: Redirect to another host or port not followed: %1" << QByteArray();
    QTest::newRow("POST 307 on the same origin keeps method and body")
        << true << temporary << QByteArray("/moved?x=1") << QString()
        << QByteArray("POST /moved?x=1 HTTP/1.1");
    QTest::newRow("POST 303 on the same origin reads with GET")
        << true << QByteArray("303 See Other") << QByteArray("/moved") << QString()
        << QByteArray("GET /moved HTTP/1.1");
    QTest::newRow("loop on the same origin")
        << false << QByteArray("302 Found") << QByteArray("/config")
        << "HTTP GET failed: Too many redirects (bound maxConfigRedirects: 5)"
        << QByteArray("GET /config HTTP/1.1");
}

void TestConfigClient::redirectsStayOnTheConfiguredOrigin()
{
    QFETCH(bool, post);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, location);
    QFETCH(QString, expected);
    QFETCH(QByteArray, secondRequestLine);

    const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":1}";
    ScriptedHttpPeer other({answer});
    ScriptedHttpPeer peer({});
    QVERIFY(other.listening && peer.listening);
    location.replace("%other", other.url().toString().toUtf8());
    location.replace("%port", QByteArray::number(peer.url().port()));
    const QByteArray redirect =
        "HTTP/1.1 " + status + "\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
    const bool loop = expected.contains(QLatin1String("Too many"));
    peer.answers = loop ? QList<QByteArray>{redirect} : QList<QByteArray>{redirect, answer};
    qputenv("QUORVANE_HTTP_URL", peer.url().toString().toUtf8());
    McpServer server(nullptr);

    bool ok = false;
    QString error;
    const QJsonObject result = post ? postConfig(server, {{"currentStyle", "Moved"}}, &ok, &error)
                                    : fetchConfig(server, &ok, &error);

    if (expected.contains(QLatin1String("%1")))
        expected = expected.arg(peer.url().resolved(QUrl::fromEncoded(location)).toString());
    QCOMPARE(error, expected);
    QCOMPARE(ok, expected.isEmpty());
    QCOMPARE(result, expected.isEmpty() ? QJsonObject({{"a", 1}}) : QJsonObject());
    // Nothing, and no POST body, ever reaches another host or port.
    QCOMPARE(other.connections, 0);
    QCOMPARE(peer.requests.size(), loop ? 6 : secondRequestLine.isEmpty() ? 1 : 2);
    if (!secondRequestLine.isEmpty()) {
        const QByteArray second = peer.requests.at(1);
        QVERIFY2(second.startsWith(secondRequestLine + "\r\n"), second.constData());
        QCOMPARE(second.endsWith(R"({"currentStyle":"Moved"})"), secondRequestLine.startsWith("POST"));
    }
}

void TestConfigClient::noDescriptorLeftIsAFailedCall_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected");
    QTest::newRow("address") << "127.0.0.1"
                             << "HTTP GET failed: Out of resources";
    // A name would be looked up on a new thread, whose start needs descriptors.
    QTest::newRow("host name") << "localhost"
                               << "HTTP GET failed: No file descriptor left to look up localhost";
}

void TestConfigClient::noDescriptorLeftIsAFailedCall()
{
    QFETCH(QString, host);
    QFETCH(QString, expected);
    ToolFixture fixture;
    QVERIFY(fixture.listening);
    // A first call through the other host leaves its connection kept, so the
    // call under test needs a new socket.
    QUrl base = fixture.sim.baseUrl();
    base.setHost(host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1")
                                                    : QStringLiteral("localhost"));
    qputenv("QUORVANE_HTTP_URL", base.toString().toUtf8());
    bool ok = false;
    QString error;
    fetchConfig(fixture.server, &ok, &error);
    QVERIFY2(ok, qPrintable(error));
    base.setHost(host);
    qputenv("QUORVANE_HTTP_URL", base.toString().toUtf8());

    // Use up every descriptor under a small soft limit, so that the request
    // cannot create its socket.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = 256;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &tight), 0);
    QList<int> held;
    for (int fd = dup(0); fd >= 0; fd = dup(0))
        held << fd;

    ok = true;
    const QJsonObject result = fetchConfig(fixture.server, &ok, &error);

    for (int fd : held)
        close(fd);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &saved), 0);
    QVERIFY(!ok);
    QCOMPARE(result, QJsonObject());
    QCOMPARE(error, expected);

    // With descriptors back, the next call succeeds.
    fetchConfig(fixture.server, &ok, &error);
    QVERIFY2(ok, qPrintable(error));
}

void TestConfigClient::requestsRunSideBySide()
{
    ToolFixture fixture;
    fixture.sim.setBehaviour({400, 0, false, {}, QStringLiteral("POST")});

    // Nothing waits for the slow write: a read sent after it is answered
    // first, on a connection of its own, and neither call blocks its caller.
    QStringList answered;
    fixture.server.postConfig({{"currentStyle", "Later"}}, [&](const ConfigOutcome &outcome) {
        answered << QStringLiteral("post ") + (outcome.ok ? "ok" : "failed");
    });
    fixture.server.fetchConfig([&](const ConfigOutcome &outcome) {
        answered << QStringLiteral("get ") + (outcome.ok ? "ok" : "failed");
    });
    QVERIFY(answered.isEmpty());
    QTRY_COMPARE(answered, (QStringList{"get ok", "post ok"}));
}

void TestConfigClient::slowAnswerTimesOutAndAbortsRequest()
{
    TestLimits::apply({{ResourceLimits::configRequestTimeoutMs, slowTimeoutMs}});
    ToolFixture fixture;
    fixture.sim.setBehaviour({3 * slowTimeoutMs, 0, false, {}, {}});

    bool ok = true;
    QString error;
    const QJsonObject result = fetchConfig(fixture.server, &ok, &error);
    QVERIFY(!ok);
    QCOMPARE(error, QStringLiteral("HTTP timeout"));
    QCOMPARE(result, QJsonObject());

    // The aborted request closed its connection, so the late answer finds no
    // one to answer.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.sim.droppedAnswers(), 1, 10000);
}

QTEST_GUILESS_MAIN(TestConfigClient)
#include "tst_config_client.moc"
