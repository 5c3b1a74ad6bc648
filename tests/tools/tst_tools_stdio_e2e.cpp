/*
 * Drives the server binary as an MCP client would, while that server talks over HTTP to a
 * simulated main app in another process. The simulator starts first because the server needs its
 * URL. One session then mixes reads, writes and a rejected write, so later checks depend on the
 * state left by earlier calls. Expected values come from the simulator's sample state, and its
 * request log is checked at the end.
 */
#include "MainAppSim.h"
#include "MainAppSimProcess.h"
#include "McpMessages.h"
#include "McpServerProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

// The real server binary over stdio, pointed at the stand-in in another
// process: what an MCP client sees for a short configuration session.
class TestToolsStdioEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void configurationSession();

private:
    QJsonObject callTool(const QString &name, const QJsonObject &arguments, bool *isError);

    // Members are destroyed in reverse order, so the server object goes before the simulator it
    // talks to.
    MainAppSimProcess sim{QStringLiteral(QV_SIM_BINARY)};
    McpServerProcess server{QStringLiteral(QV_SERVER_BINARY)};
    int nextId = 1;
};

void TestToolsStdioEndToEnd::initTestCase()
{
    QString error;
    QVERIFY2(sim.start({}, &error), qPrintable(error));
    // Must precede the server's start, since a process receives its environment at launch.
    server.setEnvironmentValue("QUORVANE_HTTP_URL", sim.baseUrl().toString());
    QVERIFY2(server.start(&error), qPrintable(error));
}

QJsonObject TestToolsStdioEndToEnd::callTool(const QString &name, const QJsonObject &arguments, bool *isError)
{
    const int id = nextId++;
    // An absent isError flag reads as false. A reply with another id yields an empty object, which
    // fails the callers' comparisons.
    const QJsonObject response = server.request(McpMessages::toolCall(id, name, arguments));
    *isError = response.value("result").toObject().value("isError").toBool();
    if (response.value("id").toInt() != id)
        return {};
    return McpMessages::toolResult(response);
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
    // The sibling element must keep its sample value: switching off strobes may not disturb
    // spotlights.
    QCOMPARE(lighting.value("data").toObject().value("spotlights"),
             sample.value("elements").toObject().value("lightingView").toObject().value("spotlights"));
    // A fresh read must equal the setter's whole reply, success flag included.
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
    // Three setter calls leave only two POSTs: index 99 is refused without one.
    QCOMPARE(seen, QStringList({"GET", "GET", "POST", "GET", "GET", "POST", "GET", "GET"}));
    QCOMPARE(sim.state().value("currentStyle").toString(), QStringLiteral("Sunset"));
}

QTEST_GUILESS_MAIN(TestToolsStdioEndToEnd)
#include "tst_tools_stdio_e2e.moc"
