/*
 * Sends tool calls through McpServer to a simulated main application and checks the way from the
 * request to the result: the entry checks, the lookup of the tool by name, the HTTP requests made
 * and the object answered. Tests of the configuration tools compare the request lines as well as
 * the result, so a superfluous or missing request fails them too. Apart from the test without a
 * configuration server, each run of a test builds its own ToolFixture, so no configuration carries
 * over. The application directory is the exception: it is set once, before the first test, for the
 * whole run.
 */
#include "ToolFixture.h"

#include "config/ApplicationDirectory.h"
#include "tools/McpToolRegistry.h"

#include <QJsonArray>
#include <QTcpServer>

namespace {

// A small configuration whose every value is easy to see in a result.
const char *smallConfig = R"({
    "currentStyle": "NeonNights",
    "layerOrder": ["maskView", "waveFormView"],
    "empty": null,
    "visualization": {"defaultColor": "#7f3fff", "transitionSeconds": 8, "beatSync": true},
    "elements": {"maskView": {"visible": false, "shape": "circle"}}
})";

// Results are compared as whole objects, so an expectation built here also fails on a member too
// many.
QJsonObject success(const QString &member, const QJsonValue &value)
{
    return {{"success", true}, {member, value}};
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot with a matching
// _data function once for each row that function adds.
class TestToolDispatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void entryChecks_data();
    void entryChecks();
    void nullConfigurationServerRefusesEveryCall();
    void everyCatalogueToolIsDispatched();
    void argumentsThatAreNotAnObjectReadAsEmpty();

    void getConfigAnswersWholeConfiguration();
    void getConfigSection_data();
    void getConfigSection();
    void setSectionConfigPostsPatchThenReads_data();
    void setSectionConfigPostsPatchThenReads();
    void clientFailuresReachTheResult_data();
    void clientFailuresReachTheResult();
    void unreachableApplication_data();
    void unreachableApplication();

private:
    // A member and not a local of initTestCase, because the folder is deleted with this object and
    // the override has to name an existing folder during all tests.
    QTemporaryDir appDir;
};

// Qt Test calls this once before the first test; if the check fails, the tests are not run.
void TestToolDispatch::initTestCase()
{
    // DMX tools read beside the executable; keep them out of the build tree.
    QVERIFY(appDir.isValid());
    setApplicationDirectoryOverride(appDir.path());
}

void TestToolDispatch::entryChecks_data()
{
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<QJsonObject>("expected");

    // An absent name, a name that is not a string and an empty one all get the same answer.
    const QJsonObject missing = failure("Missing 'tool' field in request");
    QTest::newRow("no tool") << QJsonObject{{"arguments", QJsonObject()}} << missing;
    QTest::newRow("tool is a number") << QJsonObject{{"tool", 5}} << missing;
    QTest::newRow("tool is empty") << QJsonObject{{"tool", ""}} << missing;
    // Names are matched exactly: neither case nor the trailing space of the next row is forgiven,
    // and the error repeats the name as it was sent.
    QTest::newRow("capitalised name")
        << QJsonObject{{"tool", "GET_CONFIG"}} << failure("Unknown tool: GET_CONFIG");
    QTest::newRow("unknown name") << QJsonObject{{"tool", "get_config "}}
                                  << failure("Unknown tool: get_config ");
}

void TestToolDispatch::entryChecks()
{
    QFETCH(QJsonObject, request);
    QFETCH(QJsonObject, expected);
    ToolFixture fixture;
    QCOMPARE(toolResultOf(fixture.server, request), expected);
    // A refused call must not reach the main application.
    QVERIFY(fixture.sim.requests().isEmpty());
}

void TestToolDispatch::nullConfigurationServerRefusesEveryCall()
{
    McpServer server(nullptr);
    const QJsonObject expected = failure("McpConfigServer is null");
    QCOMPARE(toolResultOf(server, {{"tool", "get_layers"}}), expected);
    // A request without a tool gets the same error and not the one about the missing field, so the
    // check for the configuration server has to come before the look at the request.
    QCOMPARE(toolResultOf(server, {}), expected);
}

// Guards against the catalogue and the registry drifting apart. A tool added to only one of them
// changes one of the two sizes, and a catalogue name the server cannot dispatch shows up in the
// loop.
void TestToolDispatch::everyCatalogueToolIsDispatched()
{
    ToolFixture fixture;
    const QJsonArray tools = McpServer::toolDefinitions().value("tools").toArray();
    QCOMPARE(tools.size(), mcpToolRegistry().size());
    for (const QJsonValue &tool : tools) {
        const QString name = tool.toObject().value("name").toString();
        // Called without arguments, so a tool may well answer with a failure. Only the form of the
        // result and the absence of the unknown tool error count.
        const QJsonObject result = fixture.call(name);
        QVERIFY2(result.value("success").isBool(), qPrintable(name));
        QVERIFY2(!result.value("error").toString().startsWith("Unknown tool: "), qPrintable(name));
    }
}

// Without a usable object the key reads as empty, so the error ends right after the colon. The
// requests go through toolResultOf because they need an array, or nothing at all, in the place of
// the arguments.
void TestToolDispatch::argumentsThatAreNotAnObjectReadAsEmpty()
{
    ToolFixture fixture(parseObject(smallConfig));
    const QJsonObject expected = failure("Section not found: ");
    QCOMPARE(toolResultOf(fixture.server, {{"tool", "get_config_section"}, {"arguments", QJsonArray{"key"}}}),
             expected);
    QCOMPARE(toolResultOf(fixture.server, {{"tool", "get_config_section"}}), expected);
}

void TestToolDispatch::getConfigAnswersWholeConfiguration()
{
    ToolFixture fixture;
    // An argument the tool does not know changes nothing in the answer.
    QCOMPARE(fixture.call("get_config", {{"ignored", 1}}), success("config", fixture.sim.state()));
    QCOMPARE(fixture.requestLines(), QStringList({"GET /config"}));
}

void TestToolDispatch::getConfigSection_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QJsonObject>("expected");

    const QJsonObject maskView = parseObject(R"({"visible": false, "shape": "circle"})");
    // Objects and arrays are answered as they are; the scalars further down are wrapped in an
    // object under the requested key.
    QTest::newRow("layer object") << QJsonObject{{"key", "elements.maskView"}} << success("data", maskView);
    QTest::newRow("root array") << QJsonObject{{"key", "layerOrder"}}
                                << success("data", QJsonArray{"maskView", "waveFormView"});
    QTest::newRow("string wrapped under key") << QJsonObject{{"key", "currentStyle"}}
                                              << success("data", QJsonObject{{"currentStyle", "NeonNights"}});
    QTest::newRow("number wrapped") << QJsonObject{{"key", "visualization.transitionSeconds"}}
                                    << success("data", QJsonObject{{"visualization.transitionSeconds", 8}});
    // Empty segments are skipped in the lookup, so this finds visualization, then beatSync. The
    // wrapper still carries the key as the caller wrote it, with both dots.
    QTest::newRow("doubled dot keeps key as given")
        << QJsonObject{{"key", "visualization..beatSync"}}
        << success("data", QJsonObject{{"visualization..beatSync", true}});
    // Leaves the segments elements and maskView, the same path as in the first row.
    QTest::newRow("outer dots ignored")
        << QJsonObject{{"key", ".elements..maskView."}} << success("data", maskView);
    // A member that is present but null counts as not found.
    QTest::newRow("null member") << QJsonObject{{"key", "empty"}} << failure("Section not found: empty");
    // Only objects are descended into: "0" is no index into the array, and a string has no members
    // either.
    QTest::newRow("through an array")
        << QJsonObject{{"key", "layerOrder.0"}} << failure("Section not found: layerOrder.0");
    QTest::newRow("through a string")
        << QJsonObject{{"key", "currentStyle.length"}} << failure("Section not found: currentStyle.length");
    // Differs from an existing layer only in the case of one letter.
    QTest::newRow("absent") << QJsonObject{{"key", "elements.MaskView"}}
                            << failure("Section not found: elements.MaskView");
}

void TestToolDispatch::getConfigSection()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QJsonObject, expected);
    ToolFixture fixture(parseObject(smallConfig));
    QCOMPARE(fixture.call("get_config_section", arguments), expected);
    // One read of the whole configuration serves every key, also one that is not found, since the
    // section is picked out on this side.
    QCOMPARE(fixture.requestLines(), QStringList({"GET /config"}));
}

// Each row gives the patch expected in the POST and the answer expected from the read that follows
// it.
void TestToolDispatch::setSectionConfigPostsPatchThenReads_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QJsonObject>("patch");
    QTest::addColumn<QJsonObject>("expected");

    // The key is split at the dot into nested objects, so the patch holds just the changed member
    // and leaves the rest of visualization out.
    QTest::newRow("two segments, string")
        << QJsonObject{{"key", "visualization.defaultColor"}, {"payload", "#102030"}}
        << parseObject(R"({"visualization": {"defaultColor": "#102030"}})")
        << success("data", QJsonObject{{"visualization.defaultColor", "#102030"}});
    // The patch carries only feather, while the answer also has visible and shape: the data comes
    // from the merged configuration and is no echo of the payload.
    QTest::newRow("object merged by the application")
        << QJsonObject{{"key", "elements.maskView"}, {"payload", QJsonObject{{"feather", 0.5}}}}
        << parseObject(R"({"elements": {"maskView": {"feather": 0.5}}})")
        << success("data", parseObject(R"({"visible": false, "shape": "circle", "feather": 0.5})"));
    // Arrays are not merged: waveFormView is gone after the write.
    QTest::newRow("array replaces") << QJsonObject{{"key", "layerOrder"}, {"payload", QJsonArray{"maskView"}}}
                                    << parseObject(R"({"layerOrder": ["maskView"]})")
                                    << success("data", QJsonArray{"maskView"});
    // The patch is built from the segments elements, maskView and visible, without an empty level
    // for the doubled dot, but the answer keeps the key as given.
    QTest::newRow("doubled dot") << QJsonObject{{"key", "elements..maskView.visible"}, {"payload", true}}
                                 << parseObject(R"({"elements": {"maskView": {"visible": true}}})")
                                 << success("data", QJsonObject{{"elements..maskView.visible", true}});
    // The write succeeds, the follow-up read does not find a null member.
    QTest::newRow("null payload") << QJsonObject{{"key", "currentStyle"}, {"payload", QJsonValue::Null}}
                                  << parseObject(R"({"currentStyle": null})")
                                  << failure("Section not found: currentStyle");
    // Neither level exists beforehand; the nested patch is enough to create both.
    QTest::newRow("new section") << QJsonObject{{"key", "brandNew.inner"}, {"payload", 1}}
                                 << parseObject(R"({"brandNew": {"inner": 1}})")
                                 << success("data", QJsonObject{{"brandNew.inner", 1}});
}

void TestToolDispatch::setSectionConfigPostsPatchThenReads()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QJsonObject, patch);
    QFETCH(QJsonObject, expected);
    ToolFixture fixture(parseObject(smallConfig));
    QCOMPARE(fixture.call("set_section_config", arguments), expected);
    // The order matters: a read before the write would answer with the old value.
    QCOMPARE(fixture.requestLines(), QStringList({"POST /config", "GET /config"}));
    QCOMPARE(fixture.postedPatches(), QList<QJsonObject>{patch});
}

// The failing method confines the prepared body to requests of that kind, so a tool that writes
// and then reads can fail at either step. An empty method leaves the simulated application working
// normally.
void TestToolDispatch::clientFailuresReachTheResult_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("failingMethod");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("requests");

    const QJsonObject sectionArgs{{"key", "currentStyle"}, {"payload", "Quiet"}};
    // The body is valid JSON, but an array, and a configuration has to be an object.
    QTest::newRow("read, array body") << "get_config" << QJsonObject() << "GET" << QByteArray("[]")
                                      << "Expected JSON object" << QStringList{"GET /config"};
    QTest::newRow("section read, array body")
        << "get_config_section" << QJsonObject{{"key", "layerOrder"}} << "GET" << QByteArray("[1]")
        << "Expected JSON object" << QStringList{"GET /config"};
    // The failed write ends the call, so no GET follows.
    QTest::newRow("write fails, no read") << "set_section_config" << sectionArgs << "POST" << QByteArray("[]")
                                          << "Expected JSON object" << QStringList{"POST /config"};
    // The POST was answered normally before the read failed, so a failure from this tool does not
    // mean that the write was refused.
    QTest::newRow("write fine, read fails")
        << "set_section_config" << sectionArgs << "GET" << QByteArray("[]") << "Expected JSON object"
        << QStringList{"POST /config", "GET /config"};
    // Without its empty segments this key has nothing left to name a member. It is refused before
    // any request, since there is no patch to build.
    QTest::newRow("dots only key, nothing sent")
        << "set_section_config" << QJsonObject{{"key", "..."}} << "" << QByteArray()
        << "Invalid section key: ..." << QStringList();
    // A missing key reads as an empty one and is refused in the same way.
    QTest::newRow("empty key, nothing sent") << "set_section_config" << QJsonObject{{"payload", 1}} << ""
                                             << QByteArray() << "Invalid section key: " << QStringList();
}

void TestToolDispatch::clientFailuresReachTheResult()
{
    QFETCH(QString, tool);
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, failingMethod);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    QFETCH(QStringList, requests);

    ToolFixture fixture(parseObject(smallConfig));
    if (!failingMethod.isEmpty())
        fixture.sim.setBehaviour({0, 0, true, body, failingMethod});
    QCOMPARE(fixture.call(tool, arguments), failure(expected));
    QCOMPARE(fixture.requestLines(), requests);
}

// The prefix names the method of the first request a tool makes, as that is where the call ends
// when nobody answers.
void TestToolDispatch::unreachableApplication_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("prefix");

    const QString get = "HTTP GET failed: ";
    const QString post = "HTTP POST failed: ";
    QTest::newRow("get_config") << "get_config" << QJsonObject() << get;
    QTest::newRow("get_config_section") << "get_config_section" << QJsonObject{{"key", "layerOrder"}} << get;
    QTest::newRow("set_section_config")
        << "set_section_config" << QJsonObject{{"key", "a"}, {"payload", 1}} << post;
    QTest::newRow("get_artists") << "get_artists" << QJsonObject() << get;
    QTest::newRow("get_current_artist") << "get_current_artist" << QJsonObject() << get;
    // Unlike the other setters here, this one begins with a read, so its failure is a GET.
    QTest::newRow("set_current_artist") << "set_current_artist" << QJsonObject{{"index", 0}} << get;
    QTest::newRow("get_current_style") << "get_current_style" << QJsonObject() << get;
    QTest::newRow("set_current_style") << "set_current_style" << QJsonObject{{"style", "A"}} << post;
    QTest::newRow("get_layer_order") << "get_layer_order" << QJsonObject() << get;
    QTest::newRow("set_layer_order") << "set_layer_order" << QJsonObject{{"layerOrder", QJsonArray()}}
                                     << post;
    QTest::newRow("set_layer_enabled")
        << "set_layer_enabled" << QJsonObject{{"layerId", "maskView"}, {"enabled", true}} << post;
    QTest::newRow("get_visualization") << "get_visualization" << QJsonObject() << get;
    QTest::newRow("set_visualization")
        << "set_visualization" << QJsonObject{{"visualization", QJsonObject()}} << post;
    QTest::newRow("get_mask_layer") << "get_mask_layer" << QJsonObject() << get;
    QTest::newRow("set_vinyl_disc_layer")
        << "set_vinyl_disc_layer" << QJsonObject{{"config", QJsonObject()}} << post;
}

void TestToolDispatch::unreachableApplication()
{
    QFETCH(QString, tool);
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, prefix);

    ToolFixture fixture;
    // Listening on port 0 has the system pick a free port. Once the probe is closed nothing
    // listens there, so a connection is refused at once and no timeout is needed.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    // The fixture's server already exists at this point, so the test relies on the address being
    // looked up no earlier than the call.
    qputenv("QUORVANE_HTTP_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(port));

    const QJsonObject result = fixture.call(tool, arguments);
    QCOMPARE(result.value("success"), QJsonValue(false));
    // Just "success" and "error": a failure carries no partial data.
    QCOMPARE(result.size(), 2);
    // Only the start is compared, which leaves the rest of the network error's wording open; the
    // full text is printed if the check fails.
    QVERIFY2(result.value("error").toString().startsWith(prefix + "Connection refused"),
             qPrintable(result.value("error").toString()));
}

QTEST_GUILESS_MAIN(TestToolDispatch)
#include "tst_tool_dispatch.moc"
