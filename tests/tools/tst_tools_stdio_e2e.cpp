#include "MainAppSim.h"
#include "MainAppSimProcess.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

// The real server binary over stdio, pointed at the stand-in in another
// process: what an MCP client sees for a short configuration session.
class TestToolsStdioEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void configurationSession();

private:
    QJsonObject callTool(const QString &name, const QJsonObject &arguments, bool *isError);
    QJsonObject request(const QJsonObject &message);

    QTemporaryDir home;
    MainAppSimProcess sim{QStringLiteral(QV_SIM_BINARY)};
    QProcess server;
    int nextId = 1;
};

void TestToolsStdioEndToEnd::initTestCase()
{
    QVERIFY(home.isValid());
    QString error;
    QVERIFY2(sim.start({}, &error), qPrintable(error));

    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 httpPort = probe.serverPort();
    probe.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    environment.insert("QUORVANE_HTTP_URL", sim.baseUrl().toString());
    environment.insert("QUORVANE_MCP_HTTP_PORT", QString::number(httpPort));
    server.setProcessEnvironment(environment);
    server.start(QStringLiteral(QV_SERVER_BINARY), {});
    QVERIFY(server.waitForStarted(10000));
}

void TestToolsStdioEndToEnd::cleanupTestCase()
{
    server.closeWriteChannel();
    server.terminate();
    if (!server.waitForFinished(5000))
        server.kill();
}

QJsonObject TestToolsStdioEndToEnd::request(const QJsonObject &message)
{
    server.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + "\n");
    const QDeadlineTimer deadline(20000);
    while (!server.canReadLine() && !deadline.hasExpired())
        server.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    if (!server.canReadLine())
        return {};
    return QJsonDocument::fromJson(server.readLine()).object();
}

QJsonObject TestToolsStdioEndToEnd::callTool(const QString &name, const QJsonObject &arguments, bool *isError)
{
    const int id = nextId++;
    const QJsonObject response = request({{"jsonrpc", "2.0"},
                                          {"id", id},
                                          {"method", "tools/call"},
                                          {"params", QJsonObject{{"name", name}, {"arguments", arguments}}}});
    *isError = response.value("result").toObject().value("isError").toBool();
    if (response.value("id").toInt() != id)
        return {};
    const QJsonArray content = response.value("result").toObject().value("content").toArray();
    return QJsonDocument::fromJson(content.at(0).toObject().value("text").toString().toUtf8()).object();
}

void TestToolsStdioEndToEnd::configurationSession()
{
    const QJsonObject sample = MainAppSim::sampleState();
    const QJsonObject artist = sample.value("artist").toObject();
    const int index = artist.value("currentArtistIndex").toInt();
    bool isError = true;

    QCOMPARE(
        callTool("get_current_artist", {}, &isError),
        QJsonObject(
            {{"success", true}, {"artist", artist.value("artists").toArray().at(index)}, {"index", index}}));
    QVERIFY(!isError);

    QCOMPARE(callTool("get_layer_order", {}, &isError),
             QJsonObject({{"success", true}, {"data", sample.value("layerOrder")}}));

    const QJsonObject lighting =
        callTool("set_layer_enabled", {{"layerId", "lightingView.strobes"}, {"enabled", false}}, &isError);
    QVERIFY(!isError);
    QCOMPARE(lighting.value("data").toObject().value("strobes").toObject().value("visible"),
             QJsonValue(false));
    QCOMPARE(lighting.value("data").toObject().value("spotlights"),
             sample.value("elements").toObject().value("lightingView").toObject().value("spotlights"));
    QCOMPARE(callTool("get_lighting_layer", {}, &isError), lighting);

    QCOMPARE(callTool("set_current_style", {{"style", "Sunset"}}, &isError),
             QJsonObject({{"success", true}, {"currentStyle", "Sunset"}}));

    QCOMPARE(
        callTool("set_current_artist", {{"index", 99}}, &isError),
        QJsonObject({{"success", false}, {"error", "Argument 'index' is out of range for artist.artists"}}));
    QVERIFY(isError);

    // The stand-in saw exactly the requests of those calls, in order.
    QStringList seen;
    for (const QJsonValue &entry : sim.requests())
        seen << entry.toObject().value("method").toString();
    QCOMPARE(seen, QStringList({"GET", "GET", "POST", "GET", "GET", "POST", "GET", "GET"}));
    QCOMPARE(sim.state().value("currentStyle").toString(), QStringLiteral("Sunset"));
}

QTEST_GUILESS_MAIN(TestToolsStdioEndToEnd)
#include "tst_tools_stdio_e2e.moc"
