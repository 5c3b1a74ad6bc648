/*
 * Pins the tool catalogue that clients read: names, listing order, input schemas and descriptions.
 * Two kinds of check work together: general shape rules run over the whole catalogue, including
 * tools added later, while exact comparisons cover a fixed list of names and selected records. The
 * catalogue is fetched afresh from a static function by each test, so the tests share no state and
 * can run in any order. A deliberate change to a schema or description that has a row must be made
 * in that row too.
 */
#include "tools/McpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

// Needs neither a server object nor a simulated application, because the definitions come from a
// static method.
class TestToolCatalogue : public QObject
{
    Q_OBJECT

private:
    // Linear search by exact name. An unknown name gives an empty object, so a renamed tool shows
    // up in the callers as a mismatch against a non-empty expectation, not as a lookup error.
    static QJsonObject toolNamed(const QString &name)
    {
        const QJsonArray tools = McpServer::toolDefinitions().value("tools").toArray();
        for (const QJsonValue &tool : tools) {
            if (tool.toObject().value("name").toString() == name)
                return tool.toObject();
        }
        return {};
    }

    // Turns an object's keys into a set so that a rule can be put as "nothing is left after
    // subtracting the allowed keys". That form permits absent keys, so the rules that demand a key
    // check it separately.
    static QSet<QString> keySet(const QJsonObject &object)
    {
        const QStringList keys = object.keys();
        return QSet<QString>(keys.begin(), keys.end());
    }

    // Invalid JSON collapses to an empty object, which is why inputSchemas() checks its parsed
    // expectation before using it.
    static QJsonObject parse(const char *json) { return QJsonDocument::fromJson(json).object(); }

    // The tools every client knows, in the order they are listed. A tool added
    // later may stand anywhere between them; these keep their order and bytes.
    static QStringList knownTools()
    {
        // A name added here must stand at its listed position, and it also changes one of the two
        // totals in argumentCounts(): the list holds 48 names, 28 without arguments and 20 with
        // them.
        return {
            "get_config",
            "get_config_section",
            "set_section_config",
            "get_artists",
            "get_current_artist",
            "set_current_artist",
            "get_available_styles",
            "get_current_style",
            "set_current_style",
            "get_visualization",
            "set_visualization",
            "get_layer_order",
            "set_layer_order",
            "get_layers",
            "set_layer_enabled",
            "get_playlist_avatars",
            "get_playlist_images",
            "get_playlist_videos",
            "get_avatar_playlists",
            "get_image_playlists",
            "get_video_playlists",
            "get_logo_images",
            "get_artist_layer",
            "set_artist_layer",
            "get_avatars_layer",
            "set_avatars_layer",
            "get_images_layer",
            "set_images_layer",
            "get_lighting_layer",
            "set_lighting_layer",
            "get_marquee_text_layer",
            "set_marquee_text_layer",
            "get_mask_layer",
            "set_mask_layer",
            "get_video_layer",
            "set_video_layer",
            "get_vinyl_disc_layer",
            "set_vinyl_disc_layer",
            "get_wave_form_layer",
            "set_wave_form_layer",
            "get_dmx_fixtures",
            "set_dmx_fixtures",
            "get_dmx_scenes",
            "set_dmx_scenes",
            "get_dmx_patterns_fixtures",
            "set_dmx_patterns_fixtures",
            "get_dmx_patterns_laser",
            "set_dmx_patterns_laser",
        };
    }

private slots:
    // Filters the catalogue down to the known names and compares the remaining sequence. With a
    // new tool X between get_config and get_config_section, X is dropped and the sequence still
    // matches; swapping those two known tools would fail.
    void catalogueListsAllToolsInOrder()
    {
        const QStringList expected = knownTools();
        const QJsonObject catalogue = McpServer::toolDefinitions();
        // The top level holds the tool list and nothing else, so an added sibling member fails
        // here.
        QCOMPARE(catalogue.keys(), QStringList{"tools"});
        QStringList known;
        QSet<QString> names;
        for (const QJsonValue &tool : catalogue.value("tools").toArray()) {
            const QString name = tool.toObject().value("name").toString();
            // Duplicates are looked for among all names, including unknown ones, which the
            // filtered comparison below would not reveal.
            QVERIFY2(!names.contains(name), qPrintable(name));
            names.insert(name);
            // Names outside the list are passed over on purpose, so that adding a tool does not
            // break this test.
            if (expected.contains(name))
                known << name;
        }
        // Catches a removed tool as well as a moved one, since a missing name shortens the
        // sequence.
        QCOMPARE(known, expected);
        // A second call must give an equal catalogue: building it may not depend on, or alter,
        // state left by the first call.
        QCOMPARE(McpServer::toolDefinitions(), catalogue);
    }

    // Shape rules that hold for every record, whatever builder made it.
    void everyRecordFollowsTheSchemaRules()
    {
        // These are the permitted schema members. "required" is the one that may be missing, and
        // the branch on empty properties below decides when.
        const QSet<QString> schemaKeys{"type", "properties", "required", "additionalProperties"};
        // None of these is mandatory: the 'payload' argument of set_section_config has a
        // description and no type, which is how an argument that takes any JSON value is declared.
        const QSet<QString> propertyKeys{"type", "description", "items", "anyOf"};
        const QJsonArray tools = McpServer::toolDefinitions().value("tools").toArray();
        for (const QJsonValue &value : tools) {
            const QJsonObject tool = value.toObject();
            const QString name = tool.value("name").toString();
            // QJsonObject returns its keys sorted, so this literal must stay in alphabetical
            // order. Equality also means that a record may carry no fourth member.
            QVERIFY2(tool.keys() == (QStringList{"description", "inputSchema", "name"}), qPrintable(name));
            QVERIFY2(!tool.value("description").toString().isEmpty(), qPrintable(name));

            const QJsonObject schema = tool.value("inputSchema").toObject();
            // The tool's name is passed as the failure message because the loop would otherwise
            // not tell which record broke the rule.
            QVERIFY2(keySet(schema).subtract(schemaKeys).isEmpty(), qPrintable(name));
            QCOMPARE(schema.value("type"), QJsonValue("object"));
            QCOMPARE(schema.value("additionalProperties"), QJsonValue(false));
            const QJsonObject properties = schema.value("properties").toObject();
            // toObject() gives an empty object for an absent or mistyped member too. Without this
            // check a schema lacking "properties" would pass as a tool without arguments.
            QVERIFY2(schema.value("properties").isObject(), qPrintable(name));
            if (properties.isEmpty()) {
                // A tool without arguments leaves "required" out altogether; an empty array is
                // refused as well.
                QVERIFY2(!schema.contains("required"), qPrintable(name));
            } else {
                // Every argument of every tool is required.
                QStringList required;
                for (const QJsonValue &entry : schema.value("required").toArray())
                    required << entry.toString();
                // properties.keys() comes back sorted while "required" keeps its declared order,
                // so it is sorted before comparing. For set_layer_enabled, [layerId, enabled]
                // becomes [enabled, layerId] and matches.
                std::sort(required.begin(), required.end());
                // Comparing lists and not sets also rejects a name that appears twice in
                // "required".
                QVERIFY2(required == properties.keys(), qPrintable(name));
            }
            for (const QJsonValue &property : properties) {
                // Looks at the direct members of a property; schemas nested under "items" or
                // "anyOf" are not descended into.
                const QStringList keys = property.toObject().keys();
                QVERIFY2(QSet<QString>(keys.begin(), keys.end()).subtract(propertyKeys).isEmpty(),
                         qPrintable(name));
            }
        }
    }

    // One row per distinct schema form, not per tool: tools built to the same form are represented
    // by one of them.
    void inputSchemas_data()
    {
        QTest::addColumn<QString>("tool");
        // A plain string literal is stored as QString by Qt Test, so the schema literals below are
        // wrapped in QByteArray to match this column's type.
        QTest::addColumn<QByteArray>("schema");

        // The form shared by the tools that take nothing: "properties" is present but empty, and
        // "required" is absent.
        QTest::newRow("no arguments")
            << "get_config"
            << QByteArray(R"({"type":"object","properties":{},"additionalProperties":false})");
        QTest::newRow("string argument")
            << "get_config_section"
            << QByteArray(
                   R"({"type":"object","properties":{"key":{"type":"string","description":"Section key (root field or dotted elements.* path)."}},"required":["key"],"additionalProperties":false})");
        QTest::newRow("style argument")
            << "set_current_style"
            << QByteArray(
                   R"({"type":"object","properties":{"style":{"type":"string","description":"Style name to activate (must correspond to a known style)."}},"required":["style"],"additionalProperties":false})");
        // 'payload' has no "type", so an object, an array or a scalar fits, yet it is still listed
        // as required.
        QTest::newRow("section config: untyped payload")
            << "set_section_config"
            << QByteArray(
                   R"({"type":"object","properties":{"key":{"type":"string","description":"Name of the section. Supports dotted paths like elements.imagesBackgroundView"},"payload":{"description":"JSON value to write into the section indicated by 'key' (object, array or scalar)."}},"required":["key","payload"],"additionalProperties":false})");
        QTest::newRow("current artist: integer")
            << "set_current_artist"
            << QByteArray(
                   R"({"type":"object","properties":{"index":{"type":"integer","description":"Index into artist.artists to select as the current artist (0-based)."}},"required":["index"],"additionalProperties":false})");
        // The array itself is typed while its items carry a description alone, so the schema puts
        // no type on a layer id.
        QTest::newRow("layer order: untyped items")
            << "set_layer_order"
            << QByteArray(
                   R"({"type":"object","properties":{"layerOrder":{"type":"array","items":{"description":"Layer id (usually string)."}}},"required":["layerOrder"],"additionalProperties":false})");
        // The one row with two arguments, and so the one where the order inside "required" can
        // differ: layerId comes before enabled, although sorted keys would put enabled first.
        QTest::newRow("layer enabled: two arguments")
            << "set_layer_enabled"
            << QByteArray(
                   R"({"type":"object","properties":{"layerId":{"type":"string","description":"Layer id inside elements.*. Either a base layer (imagesBackgroundView, avatarsBackgroundView, videoBackgroundView, vinylDiscView, lightingView, waveFormView, artistCardView, marqueeTextView, maskView) or a sublayer such as waveFormView.waveformVisualizer / particleWaveVisualizer / analogWaveVisualizer / spectrumVisualizer / xyVisualizer, or lightingView.midi / particles / spotlights / strobes."},"enabled":{"type":"boolean","description":"Whether the layer should be visible (true/false)."}},"required":["layerId","enabled"],"additionalProperties":false})");
        QTest::newRow("visualization object")
            << "set_visualization"
            << QByteArray(
                   R"({"type":"object","properties":{"visualization":{"type":"object","description":"Visualization config object (or wrapper with a data field)."}},"required":["visualization"],"additionalProperties":false})");
        QTest::newRow("layer config object")
            << "set_marquee_text_layer"
            << QByteArray(
                   R"({"type":"object","properties":{"config":{"type":"object","description":"Full marqueeTextView layer config object."}},"required":["config"],"additionalProperties":false})");
        // Unlike the layer order items, these are typed: each element must be an object.
        QTest::newRow("array of objects")
            << "set_dmx_fixtures"
            << QByteArray(
                   R"({"type":"object","properties":{"fixtures":{"type":"array","items":{"type":"object"},"description":"Array of DMX fixture objects to persist."}},"required":["fixtures"],"additionalProperties":false})");
        // What the reads return (arrays) must validate as well as objects.
        QTest::newRow("scenes: object or array")
            << "set_dmx_scenes"
            << QByteArray(
                   R"({"type":"object","properties":{"scenes":{"anyOf":[{"type":"object","additionalProperties":true},{"type":"array"}],"description":"Object or array describing the DMX scenes."}},"required":["scenes"],"additionalProperties":false})");
        QTest::newRow("fixture patterns: object or array")
            << "set_dmx_patterns_fixtures"
            << QByteArray(
                   R"({"type":"object","properties":{"patterns":{"anyOf":[{"type":"object","additionalProperties":true},{"type":"array"}],"description":"Object or array describing fixture movement patterns."}},"required":["patterns"],"additionalProperties":false})");
        QTest::newRow("laser patterns: object or array")
            << "set_dmx_patterns_laser"
            << QByteArray(
                   R"({"type":"object","properties":{"patterns":{"anyOf":[{"type":"object","additionalProperties":true},{"type":"array"}],"description":"Object or array describing laser movement patterns."}},"required":["patterns"],"additionalProperties":false})");
    }

    // Compares the whole schema, so an added, missing or reworded member fails, including the
    // argument descriptions.
    void inputSchemas()
    {
        QFETCH(QString, tool);
        QFETCH(QByteArray, schema);
        const QJsonObject expected = parse(schema.constData());
        // A typing slip in a row's literal would parse to an empty object, and an unknown tool
        // gives an empty schema as well. This check keeps the two from matching each other.
        QVERIFY(!expected.isEmpty());
        const QJsonObject actual = toolNamed(tool).value("inputSchema").toObject();
        // Both sides go through QJsonObject, which sorts keys, so the literals above can keep a
        // readable member order. Comparing text and not objects makes a failure print the
        // differing JSON.
        QCOMPARE(QJsonDocument(actual).toJson(QJsonDocument::Compact),
                 QJsonDocument(expected).toJson(QJsonDocument::Compact));
        // Order of "required" carries meaning; object key order does not.
        QCOMPARE(actual.value("required"), expected.value("required"));
    }

    // Guards the split between tools that can be called with nothing and those that need
    // arguments. It complements the schema rows, which cover a selection of tools.
    void argumentCounts()
    {
        int none = 0, withArguments = 0;
        for (const QJsonValue &tool : McpServer::toolDefinitions().value("tools").toArray()) {
            // Tools outside the known list are left out, so the totals stay fixed when the
            // catalogue grows.
            if (!knownTools().contains(tool.toObject().value("name").toString()))
                continue;
            const QJsonObject properties =
                tool.toObject().value("inputSchema").toObject().value("properties").toObject();
            (properties.isEmpty() ? none : withArguments)++;
        }
        QCOMPARE(none, 28);
        // Made up of nine layer writers, four DMX writers and seven others: get_config_section,
        // set_section_config, set_current_artist, set_current_style, set_visualization,
        // set_layer_order and set_layer_enabled.
        QCOMPARE(withArguments, 20);
    }

    // The rows favour text that is easy to damage: angle brackets, embedded quotes, braces, and
    // sentences joined from several adjacent literals, where a lost space at a seam changes the
    // result.
    void descriptions_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("description");

        QTest::newRow("product name") << "get_config"
                                      << "Get the full Quorvane configuration.";
        QTest::newRow("<value>")
            << "get_config_section"
            << "Get a specific configuration section by key (supports dotted paths under elements.*, e.g. "
               "elements.imagesBackgroundView, elements.videoBackgroundView, elements.avatarsBackgroundView, "
               "elements.artistCardView, elements.lightingView, elements.marqueeTextView, elements.maskView, "
               "elements.vinylDiscView, elements.waveFormView). Returns { success, data: <value> }.";
        // The backslashes belong to the C++ literal; the description itself holds plain double
        // quotes.
        QTest::newRow("quoted StyleName1")
            << "get_available_styles"
            << "List available style definitions by filename (without path) from the Visuals/Styles folder. "
               "Return shape: { success, playlists: [\"StyleName1\", ...] }.";
        QTest::newRow("<layerId>")
            << "set_layer_enabled"
            << "Enable or disable a visual layer by toggling elements.<layerId>.visible "
               "and returning the updated layer configuration.";
        QTest::newRow("set_visualization")
            << "set_visualization"
            << "Set the visualization configuration block (visualization.*). Accepts either a plain "
               "visualization object or the { success, data: { ... } } object returned by get_visualization "
               "and returns the updated visualization section.";
        QTest::newRow("layer getter") << "get_lighting_layer"
                                      << "Get the current configuration object for elements.lightingView "
                                         "(lighting/DMX-style visual layer).";
        QTest::newRow("layer setter")
            << "set_wave_form_layer"
            << "Overwrite the configuration object for elements.waveFormView (waveform "
               "/ audio visualizer layer). Returns the updated layer.";
        QTest::newRow("logos")
            << "get_logo_images"
            << "List logo image files from Visuals/Logos (jpg, jpeg, png, gif) returning base "
               "filenames without extension.";
        QTest::newRow("dmx fixtures") << "get_dmx_fixtures"
                                      << "Load the list of DMX fixtures defined on disk (e.g. from "
                                         "dmx_fixtures.json) and return them as an "
                                         "array of objects.";
        QTest::newRow("last")
            << "set_dmx_patterns_laser"
            << "Persist DMX movement/animation patterns for laser fixtures from a JSON object "
               "or array.";
    }

    // An exact, case-sensitive comparison. A missing tool or description reads as an empty string
    // and so fails against each row.
    void descriptions()
    {
        QFETCH(QString, tool);
        QFETCH(QString, description);
        QCOMPARE(toolNamed(tool).value("description").toString(), description);
    }
};

// No application object is created, which suffices because these tests use JSON values and no
// event loop.
QTEST_APPLESS_MAIN(TestToolCatalogue)
#include "tst_tool_catalogue.moc"
