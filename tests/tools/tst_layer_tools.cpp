/*
 * Runs the tools for layers, layer order and visualization against a simulated application held by
 * a ToolFixture. A typical test calls a tool by name and compares its JSON result, the patches
 * posted to the simulator and the simulator's state afterwards. Writers post a partial document
 * holding just the path they change, and the result carries the section as it stands after the
 * merge, fetched by a second request. Arguments that are refused must leave nothing posted. The
 * expected values come from the simulator's state directly, so they do not depend on the tools
 * being tested.
 */
#include "LayerIds.h"
#include "ToolFixture.h"

#include <QJsonArray>
#include <QTcpServer>

namespace {

// Reads the simulator's state without any HTTP request, so calling it does not add to the recorded
// requests. A layer that is absent or not an object comes back as an empty object.
QJsonObject layerOf(const ToolFixture &fixture, const QString &baseLayer)
{
    return fixture.sim.state().value("elements").toObject().value(baseLayer).toObject();
}

// The complete success answer. Comparing against it also fails when a tool adds a member of its
// own.
QJsonObject data(const QJsonValue &value)
{
    return {{"success", true}, {"data", value}};
}

// The adjacent literals join into a single line. Rows compare the whole message, so a change to
// its wording or to the order of the layers has to be repeated here.
const char *invalidLayerId = "Invalid layerId. Expected a base layer (imagesBackgroundView, "
                             "avatarsBackgroundView, videoBackgroundView, "
                             "vinylDiscView, lightingView, waveFormView, artistCardView, marqueeTextView, "
                             "maskView) or a sublayer like "
                             "waveFormView.<visualizer> or lightingView.<group>.";

} // namespace

// The class holds no state: each test builds its own ToolFixture, so recorded requests and
// simulator changes cannot carry over between rows.
class TestLayerTools : public QObject
{
    Q_OBJECT

private slots:
    void layerPairs_data();
    void layerPairs();
    void layerWriterSendsArgumentAsIs_data();
    void layerWriterSendsArgumentAsIs();
    void missingLayerIsNotFound();
    void getLayersNeedsNoApplication();
    void setLayerEnabledForEveryId_data();
    void setLayerEnabledForEveryId();
    void setLayerEnabledRefusesBadArguments_data();
    void setLayerEnabledRefusesBadArguments();
    void layerOrder_data();
    void layerOrder();
    void visualization_data();
    void visualization();
};

// Tool names cannot be derived from the layer names, which is why all three are spelled out:
// artistCardView goes with get_artist_layer, but marqueeTextView with get_marquee_text_layer.
void TestLayerTools::layerPairs_data()
{
    QTest::addColumn<QString>("baseLayer");
    QTest::addColumn<QString>("readTool");
    QTest::addColumn<QString>("writeTool");

    QTest::newRow("images") << "imagesBackgroundView"
                            << "get_images_layer"
                            << "set_images_layer";
    QTest::newRow("video") << "videoBackgroundView"
                           << "get_video_layer"
                           << "set_video_layer";
    QTest::newRow("avatars") << "avatarsBackgroundView"
                             << "get_avatars_layer"
                             << "set_avatars_layer";
    QTest::newRow("artist card") << "artistCardView"
                                 << "get_artist_layer"
                                 << "set_artist_layer";
    QTest::newRow("lighting") << "lightingView"
                              << "get_lighting_layer"
                              << "set_lighting_layer";
    QTest::newRow("marquee") << "marqueeTextView"
                             << "get_marquee_text_layer"
                             << "set_marquee_text_layer";
    QTest::newRow("mask") << "maskView"
                          << "get_mask_layer"
                          << "set_mask_layer";
    QTest::newRow("vinyl") << "vinylDiscView"
                           << "get_vinyl_disc_layer"
                           << "set_vinyl_disc_layer";
    QTest::newRow("wave form") << "waveFormView"
                               << "get_wave_form_layer"
                               << "set_wave_form_layer";
}

void TestLayerTools::layerPairs()
{
    QFETCH(QString, baseLayer);
    QFETCH(QString, readTool);
    QFETCH(QString, writeTool);

    ToolFixture fixture;
    const QJsonObject before = layerOf(fixture, baseLayer);
    // Without this check, a layer missing from the sample would be an empty object and the
    // comparisons would have little to tell apart.
    QVERIFY(!before.isEmpty());
    QCOMPARE(fixture.call(readTool), data(before));

    // Inverting visible and adding a new member makes both an overwrite and an insertion
    // observable. With visible true, the mask row sends {"visible": false, "probe":
    // "set_mask_layer"}.
    const QJsonObject config{{"visible", !before.value("visible").toBool()}, {"probe", writeTool}};
    const QJsonObject written = fixture.call(writeTool, {{"config", config}});
    QVERIFY(written.value("data").toObject().value("probe") == writeTool);
    // The writer returns the whole merged layer, including members that were not in config, and
    // not an echo of its argument.
    QCOMPARE(written, data(layerOf(fixture, baseLayer)));

    // The first GET belongs to the reading tool; the POST and the GET after it belong to the
    // writer, which does not fetch the layer before patching it.
    QCOMPARE(fixture.requestLines(), QStringList({"GET /config", "POST /config", "GET /config"}));
    QCOMPARE(fixture.postedPatches(),
             (QList<QJsonObject>{QJsonObject{{"elements", QJsonObject{{baseLayer, config}}}}}));
}

void TestLayerTools::layerWriterSendsArgumentAsIs_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QJsonObject>("sent");

    // An empty config is still posted, as {"elements": {"maskView": {}}}, instead of being skipped
    // or refused.
    QTest::newRow("empty config") << QJsonObject{{"config", QJsonObject()}} << QJsonObject();
    QTest::newRow("nested object") << QJsonObject{{"config", parseObject(R"({"a": {"b": [1, null]}})")}}
                                   << parseObject(R"({"a": {"b": [1, null]}})");
}

void TestLayerTools::layerWriterSendsArgumentAsIs()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QJsonObject, sent);
    ToolFixture fixture;
    const QJsonObject result = fixture.call("set_mask_layer", arguments);
    QCOMPARE(result, data(layerOf(fixture, "maskView")));
    QCOMPARE(fixture.postedPatches(),
             (QList<QJsonObject>{QJsonObject{{"elements", QJsonObject{{"maskView", sent}}}}}));
}

void TestLayerTools::missingLayerIsNotFound()
{
    // One layer is null and the other is absent; both must give the same kind of error, naming the
    // full dotted path.
    ToolFixture fixture(parseObject(R"({"elements": {"maskView": null}})"));
    QCOMPARE(fixture.call("get_mask_layer"), failure("Section not found: elements.maskView"));
    QCOMPARE(fixture.call("get_lighting_layer"), failure("Section not found: elements.lightingView"));
}

void TestLayerTools::getLayersNeedsNoApplication()
{
    ToolFixture fixture;
    QTcpServer probe;
    // Port 0 lets the system choose a free port. The port has to be read before close(), because
    // serverPort() gives 0 once the server no longer listens. After that the address has no
    // listener, so a tool that tried to connect would fail.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    qputenv("QUORVANE_HTTP_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(probe.serverPort()));
    probe.close();

    // Array comparison depends on order, so the tool must return the ids in the same sequence as
    // LayerIds::all. The unknown argument must not matter.
    QCOMPARE(fixture.call("get_layers", {{"ignored", true}}),
             QJsonObject({{"success", true}, {"layers", QJsonArray::fromStringList(LayerIds::all)}}));
}

void TestLayerTools::setLayerEnabledForEveryId_data()
{
    QTest::addColumn<QString>("layerId");
    // Rows are made from the list itself, so an id added there is tested without a change here.
    for (const QString &id : LayerIds::all)
        QTest::newRow(qPrintable(id)) << id;
}

void TestLayerTools::setLayerEnabledForEveryId()
{
    QFETCH(QString, layerId);
    ToolFixture fixture;
    // An id has one part for a base layer, such as maskView, or two for a sublayer, as in
    // waveFormView.<visualizer>.
    const QStringList path = layerId.split('.');
    const QString baseLayer = path.first();

    // Flip the flag, so the read-back shows the write took effect.
    QJsonObject target = layerOf(fixture, baseLayer);
    if (path.size() == 2)
        target = target.value(path.at(1)).toObject();
    // A missing flag would read as false through toBool() and be "flipped" to true, hiding a gap
    // in the sample; checking the type first rules that out.
    QVERIFY2(target.value("visible").isBool(), "the sample holds every layer with a visible flag");
    const bool enabled = !target.value("visible").toBool();

    const QJsonObject result =
        fixture.call("set_layer_enabled", {{"layerId", layerId}, {"enabled", enabled}});

    // Built from the inside out. Disabling a sublayer s of lightingView gives {"visible": false},
    // then {"s": {"visible": false}}, and finally that object under elements and lightingView.
    QJsonObject patch{{"visible", enabled}};
    if (path.size() == 2)
        patch = QJsonObject{{path.at(1), patch}};
    patch = QJsonObject{{"elements", QJsonObject{{baseLayer, patch}}}};
    QCOMPARE(fixture.postedPatches(), QList<QJsonObject>{patch});

    // Fetched again because QJsonObject is a value: the copy taken before the call does not follow
    // the simulator's state.
    const QJsonObject layer = layerOf(fixture, baseLayer);
    // Even when a sublayer is switched, the answer holds its whole base layer.
    QCOMPARE(result, data(layer));
    const QJsonObject switched = path.size() == 2 ? layer.value(path.at(1)).toObject() : layer;
    QCOMPARE(switched.value("visible"), QJsonValue(enabled));
    QCOMPARE(fixture.requestLines(), QStringList({"POST /config", "GET /config"}));
}

void TestLayerTools::setLayerEnabledRefusesBadArguments_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("error");

    const QString missing = "Missing 'layerId' argument";
    const QString notBool = "Argument 'enabled' must be a boolean";
    // An absent, an empty and a non-string layerId all give the same error; the message about
    // valid ids is kept for non-empty strings that match none.
    QTest::newRow("no layerId") << QJsonObject{{"enabled", true}} << missing;
    QTest::newRow("empty layerId") << QJsonObject{{"layerId", ""}, {"enabled", true}} << missing;
    QTest::newRow("layerId a number") << QJsonObject{{"layerId", 3}, {"enabled", true}} << missing;
    // Matching is case-sensitive: waveformView differs from waveFormView in one letter and is
    // refused.
    QTest::newRow("wrong case") << QJsonObject{{"layerId", "waveformView"}, {"enabled", true}}
                                << invalidLayerId;
    QTest::newRow("unknown sublayer")
        << QJsonObject{{"layerId", "lightingView.lasers"}, {"enabled", true}} << invalidLayerId;
    QTest::newRow("with elements prefix")
        << QJsonObject{{"layerId", "elements.maskView"}, {"enabled", true}} << invalidLayerId;
    // There is no conversion to boolean. The string "false" and the number 1 are refused, so
    // neither can switch a layer by accident.
    QTest::newRow("enabled a string")
        << QJsonObject{{"layerId", "maskView"}, {"enabled", "false"}} << notBool;
    QTest::newRow("enabled a number") << QJsonObject{{"layerId", "maskView"}, {"enabled", 1}} << notBool;
    QTest::newRow("enabled absent") << QJsonObject{{"layerId", "maskView"}} << notBool;
}

void TestLayerTools::setLayerEnabledRefusesBadArguments()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, error);
    ToolFixture fixture;
    QCOMPARE(fixture.call("set_layer_enabled", arguments), failure(error));
    // The arguments are checked before any contact with the application, so not even a GET is
    // recorded.
    QVERIFY(fixture.sim.requests().isEmpty());
}

void TestLayerTools::layerOrder_data()
{
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QJsonObject>("expected");
    // The patches the simulator must have received, in order. An empty list means that the call
    // must post nothing.
    QTest::addColumn<QList<QJsonObject>>("patches");

    const QJsonObject config{{"layerOrder", QJsonArray{"maskView", "lightingView"}}};
    // The writer checks only that the argument is an array. An unknown name and a number go
    // through unchanged.
    const QJsonArray anyIds{"notALayer", 7};
    QTest::newRow("get") << config << "get_layer_order" << QJsonObject() << data(config.value("layerOrder"))
                         << QList<QJsonObject>();
    QTest::newRow("get absent") << QJsonObject() << "get_layer_order" << QJsonObject()
                                << failure("Section not found: layerOrder") << QList<QJsonObject>();
    QTest::newRow("set any elements") << config << "set_layer_order" << QJsonObject{{"layerOrder", anyIds}}
                                      << data(anyIds) << QList<QJsonObject>{{{"layerOrder", anyIds}}};
    QTest::newRow("set empty") << config << "set_layer_order" << QJsonObject{{"layerOrder", QJsonArray()}}
                               << data(QJsonArray()) << QList<QJsonObject>{{{"layerOrder", QJsonArray()}}};
    QTest::newRow("set not an array")
        << config << "set_layer_order" << QJsonObject{{"layerOrder", "maskView"}}
        << failure("Argument 'layerOrder' must be an array") << QList<QJsonObject>();
}

void TestLayerTools::layerOrder()
{
    QFETCH(QJsonObject, config);
    QFETCH(QString, tool);
    QFETCH(QJsonObject, arguments);
    QFETCH(QJsonObject, expected);
    QFETCH(QList<QJsonObject>, patches);

    // The row's config replaces the sample as the starting state, which is how "get absent" gets a
    // document with no layerOrder.
    ToolFixture fixture(config);
    QCOMPARE(fixture.call(tool, arguments), expected);
    QCOMPARE(fixture.postedPatches(), patches);
}

void TestLayerTools::visualization_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QJsonObject>("sent");

    const QJsonObject block = parseObject(R"({"defaultColor": "#000000", "currentImageFile": "Night"})");
    QTest::newRow("plain block") << QJsonObject{{"visualization", block}} << block;
    // A caller may hand back the complete answer of get_visualization. The object under data is
    // then posted without its wrapper, and the value of success plays no part.
    QTest::newRow("result of get_visualization")
        << QJsonObject{{"visualization", QJsonObject{{"success", false}, {"data", block}}}} << block;
    // Only an object under data counts as a wrapper. Here it is a string, so the block is posted
    // whole, with data as an ordinary member.
    QTest::newRow("data not an object")
        << QJsonObject{{"visualization", QJsonObject{{"data", "x"}, {"defaultColor", "#111111"}}}}
        << QJsonObject{{"data", "x"}, {"defaultColor", "#111111"}};
    QTest::newRow("empty block") << QJsonObject{{"visualization", QJsonObject()}} << QJsonObject();
}

void TestLayerTools::visualization()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QJsonObject, sent);

    ToolFixture fixture;
    const QJsonObject before = fixture.call("get_visualization");
    QCOMPARE(before, data(fixture.sim.state().value("visualization")));

    const QJsonObject result = fixture.call("set_visualization", arguments);
    QCOMPARE(fixture.postedPatches(), (QList<QJsonObject>{QJsonObject{{"visualization", sent}}}));
    // The state is read again after the write, so this compares with the merged section; the row's
    // block alone would lack members it did not mention.
    QCOMPARE(result, data(fixture.sim.state().value("visualization")));
    QCOMPARE(fixture.requestLines(), QStringList({"GET /config", "POST /config", "GET /config"}));
}

QTEST_GUILESS_MAIN(TestLayerTools)
#include "tst_layer_tools.moc"
