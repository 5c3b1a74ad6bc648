#include "ToolFixture.h"

#include <QJsonArray>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

class TestConfigClient : public QObject
{
    Q_OBJECT

private slots:
    void init() { qunsetenv("QUORVANE_HTTP_URL"); }

    void fetchReturnsWholeConfigurationWithOneLazyManager();
    void postSendsCompactPatchAsJson();
    void outcomeParametersAreOptional();
    void baseUrlFromEnvironment_data();
    void baseUrlFromEnvironment();
    void baseUrlPathIsReplacedByConfig();
    void failuresBecomeErrorTexts_data();
    void failuresBecomeErrorTexts();
    void transportFailures_data();
    void transportFailures();
    void eventsKeepFlowingWhileWaiting();
    void slowAnswerTimesOutAndAbortsRequest();
};

void TestConfigClient::fetchReturnsWholeConfigurationWithOneLazyManager()
{
    ToolFixture fixture;
    QVERIFY(fixture.listening);
    QCOMPARE(fixture.server.findChildren<QNetworkAccessManager *>().size(), 0);

    bool ok = false;
    QString error = QStringLiteral("stale");
    const QJsonObject config = fixture.server.fetchConfig(&ok, &error);
    QVERIFY(ok);
    QVERIFY(error.isEmpty());
    QCOMPARE(config, fixture.sim.state());
    fixture.server.fetchConfig();

    QCOMPARE(fixture.requestLines(), QStringList({"GET /config", "GET /config"}));
    QCOMPARE(fixture.server.findChildren<QNetworkAccessManager *>().size(), 1);
}

void TestConfigClient::postSendsCompactPatchAsJson()
{
    ToolFixture fixture;
    const QJsonObject patch = parseObject(R"({"elements": {"maskView": {"visible": true, "label": "a b"}}})");

    bool ok = false;
    QString error;
    const QJsonObject answer = fixture.server.postConfig(patch, &ok, &error);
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
    QCOMPARE(fixture.server.fetchConfig(), fixture.sim.state());
    fixture.server.postConfig({{"currentStyle", "Quiet"}});
    QCOMPARE(fixture.sim.state().value("currentStyle").toString(), QStringLiteral("Quiet"));

    fixture.sim.setBehaviour({0, 0, true, "[]", {}});
    QCOMPARE(fixture.server.fetchConfig(), QJsonObject());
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
    fixture.server.fetchConfig(&ok);
    QVERIFY(ok);
    QCOMPARE(fixture.requestLines(), QStringList({"GET /config"}));
}

void TestConfigClient::failuresBecomeErrorTexts_data()
{
    QTest::addColumn<bool>("post");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    const auto parserText = [](const QByteArray &body) {
        QJsonParseError error;
        QJsonDocument::fromJson(body, &error);
        return QStringLiteral("Invalid JSON: ") + error.errorString();
    };
    QTest::newRow("GET array") << false << QByteArray("[1,2]") << "Expected JSON object";
    // Qt's parser refuses a bare scalar as a document.
    QTest::newRow("GET number") << false << QByteArray("42") << parserText("42");
    QTest::newRow("GET invalid") << false << QByteArray(R"({"a":)") << parserText(R"({"a":)");
    QTest::newRow("GET empty") << false << QByteArray() << parserText(QByteArray());
    QTest::newRow("POST empty") << true << QByteArray() << parserText(QByteArray());
    QTest::newRow("POST array") << true << QByteArray("[]") << "Expected JSON object";
    QTest::newRow("POST invalid") << true << QByteArray("not json") << parserText("not json");
}

void TestConfigClient::failuresBecomeErrorTexts()
{
    QFETCH(bool, post);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    ToolFixture fixture;
    fixture.sim.setBehaviour({0, 0, true, body, {}});
    bool ok = true;
    QString error;
    const QJsonObject result = post ? fixture.server.postConfig({{"currentStyle", "X"}}, &ok, &error)
                                    : fixture.server.fetchConfig(&ok, &error);
    QVERIFY(!ok);
    QCOMPARE(error, expected);
    QCOMPARE(result, QJsonObject());
}

void TestConfigClient::transportFailures_data()
{
    QTest::addColumn<bool>("post");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("detail");

    // The network layer flags every status of 400 and above itself.
    QTest::newRow("GET 500") << false << 500 << "HTTP GET failed: "
                             << "Internal Server Error";
    QTest::newRow("POST 500") << true << 500 << "HTTP POST failed: "
                              << "Internal Server Error";
    QTest::newRow("GET 404") << false << 404 << "HTTP GET failed: "
                             << "Not Found";
    QTest::newRow("GET refused") << false << 0 << "HTTP GET failed: "
                                 << "Connection refused";
    QTest::newRow("POST refused") << true << 0 << "HTTP POST failed: "
                                  << "Connection refused";
}

void TestConfigClient::transportFailures()
{
    QFETCH(bool, post);
    QFETCH(int, status);
    QFETCH(QString, prefix);
    QFETCH(QString, detail);

    ToolFixture fixture;
    if (status != 0) {
        fixture.sim.setBehaviour({0, status, false, {}, {}});
    } else {
        // A port that was free a moment ago: nothing listens there.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        qputenv("QUORVANE_HTTP_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(port));
    }

    bool ok = true;
    QString error;
    const QJsonObject result = post ? fixture.server.postConfig({{"currentStyle", "X"}}, &ok, &error)
                                    : fixture.server.fetchConfig(&ok, &error);
    QVERIFY(!ok);
    QVERIFY2(error.startsWith(prefix) && error.contains(detail), qPrintable(error));
    QCOMPARE(result, QJsonObject());
}

void TestConfigClient::eventsKeepFlowingWhileWaiting()
{
    ToolFixture fixture;
    fixture.sim.setBehaviour({400, 0, false, {}, QStringLiteral("POST")});

    // A read started by another event while the slow write waits runs to its
    // end inside that wait, on the same thread.
    bool innerOk = false;
    bool innerDoneBeforeOuter = false;
    bool outerDone = false;
    QTimer::singleShot(0, &fixture.server, [&] {
        fixture.server.fetchConfig(&innerOk);
        innerDoneBeforeOuter = !outerDone;
    });
    bool ok = false;
    fixture.server.postConfig({{"currentStyle", "Later"}}, &ok);
    outerDone = true;

    QVERIFY(ok);
    QVERIFY(innerOk);
    QVERIFY(innerDoneBeforeOuter);
}

void TestConfigClient::slowAnswerTimesOutAndAbortsRequest()
{
    ToolFixture fixture;
    fixture.sim.setBehaviour({5600, 0, false, {}, {}});

    bool ok = true;
    QString error;
    const QJsonObject result = fixture.server.fetchConfig(&ok, &error);
    QVERIFY(!ok);
    QCOMPARE(error, QStringLiteral("HTTP timeout"));
    QCOMPARE(result, QJsonObject());

    // The aborted request closed its connection, so the late answer finds no
    // one to answer.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.sim.droppedAnswers(), 1, 10000);
}

QTEST_GUILESS_MAIN(TestConfigClient)
#include "tst_config_client.moc"
