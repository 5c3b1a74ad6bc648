/*
 * Proves that bad arguments are refused early, at two levels. Whole tool calls run against a fresh
 * fixture and must leave no request, no changed state and no file behind; the schema check is also
 * called directly with a small schema of its own. Some rows are written out by hand to fix the
 * error texts, while others are generated from the tool registry and so follow it as it grows. The
 * redirected application folder is set once, before the first call, and is shared by the whole
 * run.
 */
#include "ToolFixture.h"

#include "config/ApplicationDirectory.h"
#include "tools/McpSchemaArgumentCheck.h"
#include "tools/McpToolRegistry.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QSet>

// Arguments are checked before a tool runs: a misnamed, absent or mistyped
// argument is refused, nothing reaches the main application and no file is
// written. Tools that already refused such arguments in their own words keep
// those words.
class TestArgumentChecks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void refusedBeforeAnythingIsSent_data();
    void refusedBeforeAnythingIsSent();
    void everyToolRefusesAbsentRequiredArguments_data();
    void everyToolRefusesAbsentRequiredArguments();
    void registryRowsAreCompleteAndUnique();
    void schemaRules_data();
    void schemaRules();

private:
    QStringList writtenFiles() const;

    // Lives as long as the test object, so the override stays valid for the whole run. It is never
    // emptied between rows: a file written by one refused call would fail the later rows too.
    QTemporaryDir appDir;
};

void TestArgumentChecks::initTestCase()
{
    // DMX writers write beside the executable: an empty folder shows any write.
    QVERIFY(appDir.isValid());
    // Must happen before a tool runs, otherwise a DMX write would land beside the real executable
    // and writtenFiles() would not see it.
    setApplicationDirectoryOverride(appDir.path());
}

// Searches subfolders as well, because a write may create its own directory. A directory without a
// file in it is not reported.
QStringList TestArgumentChecks::writtenFiles() const
{
    QStringList files;
    QDirIterator it(appDir.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

void TestArgumentChecks::refusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("error");

    // 200,000 characters and 100,000 times "a", far over the limit of 32 segments. The expected
    // text is fixed and does not echo the key, unlike the "Section not found" errors.
    const QString deepKey = QStringLiteral("a.").repeated(100000);
    const QString tooDeep = QStringLiteral("Section key has more than 32 segments");

    // Keeps the table below compact; error is a QString because some rows use the tooDeep variable
    // in place of a literal.
    struct Row
    {
        const char *name;
        const char *tool;
        QJsonObject arguments;
        QString error;
    };
    // Rows with two faults also fix the order of the checks: set_section_config without key and
    // payload complains about the key. An absent or numeric key is echoed as nothing after the
    // colon, while ".." is echoed as given.
    const Row rows[] = {
        // The tools' own texts stay.
        {"section: no key", "get_config_section", {}, "Section not found: "},
        {"section: key a number", "get_config_section", {{"key", 3}}, "Section not found: "},
        {"section: dots only", "get_config_section", {{"key", ".."}}, "Section not found: .."},
        {"section: deep key", "get_config_section", {{"key", deepKey}}, tooDeep},
        {"write section: no key", "set_section_config", {{"payload", 1}}, "Invalid section key: "},
        {"write section: key a number", "set_section_config", {{"key", 3}}, "Invalid section key: "},
        {"write section: no key nor payload", "set_section_config", {}, "Invalid section key: "},
        {"write section: deep key", "set_section_config", {{"key", deepKey}, {"payload", 1}}, tooDeep},
        {"write section: no payload",
         "set_section_config",
         {{"key", "currentStyle"}},
         "Missing 'payload' argument"},
        {"write section: value for payload",
         "set_section_config",
         {{"key", "currentStyle"}, {"value", "A"}},
         "Missing 'payload' argument"},
        {"artist: no index", "set_current_artist", {}, "Argument 'index' must be an integer"},
        {"artist: index a string",
         "set_current_artist",
         {{"index", "1"}},
         "Argument 'index' must be an integer"},
        {"style: no style", "set_current_style", {}, "Missing 'style' argument"},
        {"style: misnamed", "set_current_style", {{"name", "Sunset"}}, "Missing 'style' argument"},
        {"style: null", "set_current_style", {{"style", QJsonValue::Null}}, "Missing 'style' argument"},
        {"style: a number", "set_current_style", {{"style", 7}}, "Argument 'style' must be a string"},
        {"visualization: absent", "set_visualization", {}, "Missing 'visualization' argument"},
        {"visualization: a string",
         "set_visualization",
         {{"visualization", "x"}},
         "Argument 'visualization' must be an object"},
        {"layer order: misnamed",
         "set_layer_order",
         {{"order", QJsonArray{"maskView"}}},
         "Missing 'layerOrder' argument"},
        {"layer order: list as a string",
         "set_layer_order",
         {{"layerOrder", "[\"maskView\"]"}},
         "Argument 'layerOrder' must be an array"},
        {"layer enabled: no layerId", "set_layer_enabled", {{"enabled", true}}, "Missing 'layerId' argument"},
        {"layer enabled: layerId a number",
         "set_layer_enabled",
         {{"layerId", 5}, {"enabled", true}},
         "Missing 'layerId' argument"},
        {"layer enabled: no enabled",
         "set_layer_enabled",
         {{"layerId", "maskView"}},
         "Argument 'enabled' must be a boolean"},
        {"layer enabled: enabled a string",
         "set_layer_enabled",
         {{"layerId", "maskView"}, {"enabled", "true"}},
         "Argument 'enabled' must be a boolean"},
        {"fixtures: absent", "set_dmx_fixtures", {}, "fixtures must be array"},
        {"fixtures: an object", "set_dmx_fixtures", {{"fixtures", QJsonObject()}}, "fixtures must be array"},
        {"scenes: absent", "set_dmx_scenes", {}, "scenes must be object or array"},
        {"scenes: a string", "set_dmx_scenes", {{"scenes", "x"}}, "scenes must be object or array"},
        {"fixture patterns: absent", "set_dmx_patterns_fixtures", {}, "patterns must be object or array"},
        {"fixture patterns: a number",
         "set_dmx_patterns_fixtures",
         {{"patterns", 1}},
         "patterns must be object or array"},
        {"laser patterns: null",
         "set_dmx_patterns_laser",
         {{"patterns", QJsonValue::Null}},
         "patterns must be object or array"},
        {"laser patterns: a boolean",
         "set_dmx_patterns_laser",
         {{"patterns", true}},
         "patterns must be object or array"},
    };
    for (const Row &row : rows) {
        QTest::newRow(row.name) << QString::fromLatin1(row.tool) << row.arguments << row.error;
    }

    // The nine layer writers share one check.
    for (const McpToolRow &row : mcpToolRegistry()) {
        // Both ends of the name are needed: get_mask_layer ends in "_layer" but is a reader, and
        // set_layer_order starts with "set_" but writes no single layer.
        if (!row.name.endsWith(QLatin1String("_layer")) || !row.name.startsWith(QLatin1String("set_")))
            continue;
        QTest::addRow("%s: absent", qPrintable(row.name))
            << row.name << QJsonObject() << QStringLiteral("Missing 'config' argument");
        // An array is the near miss worth testing, being JSON structure like an object but not
        // accepted as a layer's config.
        QTest::addRow("%s: an array", qPrintable(row.name))
            << row.name << QJsonObject{{"config", QJsonArray{1}}}
            << QStringLiteral("Argument 'config' must be an object");
    }
}

void TestArgumentChecks::refusedBeforeAnythingIsSent()
{
    QFETCH(QString, tool);
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, error);

    // A new fixture per row starts with an empty request log, so an earlier row cannot hide or
    // cause a failure.
    ToolFixture fixture;
    const QJsonObject stateBefore = fixture.sim.state();
    // Compares the whole reply, so an extra member beside success and error fails too.
    QCOMPARE(fixture.call(tool, arguments), failure(error));
    // Not even a read is allowed: these refusals must be decided from the arguments alone.
    QCOMPARE(fixture.requestLines(), QStringList());
    QCOMPARE(fixture.sim.state(), stateBefore);
    QCOMPARE(writtenFiles(), QStringList());
}

// Derived from the registry, so a tool added later is covered without a row
// of its own: whatever its declared arguments, calling it without them is
// refused before anything is sent or written.
void TestArgumentChecks::everyToolRefusesAbsentRequiredArguments_data()
{
    QTest::addColumn<QString>("tool");
    for (const McpToolRow &row : mcpToolRegistry()) {
        // Tools with no required argument are skipped, because a call without arguments is valid
        // for them.
        if (!row.inputSchema.value("required").toArray().isEmpty())
            QTest::newRow(qPrintable(row.name)) << row.name;
    }
}

// Checks that an error text is present but not its wording, since tools differ: one says "Missing
// 'style' argument", another "fixtures must be array".
void TestArgumentChecks::everyToolRefusesAbsentRequiredArguments()
{
    QFETCH(QString, tool);
    ToolFixture fixture;
    const QJsonObject stateBefore = fixture.sim.state();
    const QJsonObject result = fixture.call(tool, QJsonObject());
    QCOMPARE(result.value("success"), QJsonValue(false));
    QVERIFY(!result.value("error").toString().isEmpty());
    QCOMPARE(fixture.requestLines(), QStringList());
    QCOMPARE(fixture.sim.state(), stateBefore);
    QCOMPARE(writtenFiles(), QStringList());
}

// Checks the table that the generated rows rely on. A nameless or repeated entry there would make
// those rows unclear or hide a tool.
void TestArgumentChecks::registryRowsAreCompleteAndUnique()
{
    // Held by reference, because the loop below compares the addresses of its rows with what the
    // lookup returns.
    const McpToolRegistry &registry = mcpToolRegistry();
    QVERIFY(!registry.isEmpty());
    QSet<QString> names;
    for (const McpToolRow &row : registry) {
        QVERIFY2(!row.name.isEmpty(), "a row without a name");
        QVERIFY2(!names.contains(row.name), qPrintable(row.name));
        names.insert(row.name);
        // Exactly one way to run it: at once, or by waiting for the main application.
        QVERIFY2(bool(row.handler) != bool(row.asyncHandler), qPrintable(row.name));
        QVERIFY2(!row.description.isEmpty(), qPrintable(row.name));
        QVERIFY2(row.inputSchema.value("type") == QJsonValue("object"), qPrintable(row.name));
        // Compares pointers and not contents: the lookup has to return the registry's own row.
        // With two rows of one name it could return just one of them.
        QCOMPARE(findMcpTool(row.name), &row);
    }
    // An unknown name gives a null pointer, so callers must test the result before using it.
    QCOMPARE(findMcpTool("no_such_tool"), nullptr);
}

// An empty error means the arguments fit. The schema used is in schemaRules(): count, either and
// any are required, flag is optional.
void TestArgumentChecks::schemaRules_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("all fit") << QJsonObject{{"count", 2}, {"either", QJsonArray()}, {"any", QJsonValue::Null}}
                             << QString();
    // 'other' passes although the schema says additionalProperties is false: the check looks at
    // declared arguments and does not reject unknown ones.
    QTest::newRow("extra members ignored")
        << QJsonObject{{"count", 2}, {"either", QJsonObject()}, {"any", 1}, {"other", 1}} << QString();
    // Null counts as a given value for an argument without a type, as in the first row; leaving
    // the member out is what makes it missing.
    QTest::newRow("untyped admits null but is required")
        << QJsonObject{{"count", 2}, {"either", QJsonObject()}} << QStringLiteral("Missing 'any' argument");
    // With nothing given, 'count' is reported because it leads the "required" list; going by
    // sorted names would report 'any'.
    QTest::newRow("first missing in required order")
        << QJsonObject() << QStringLiteral("Missing 'count' argument");
    // 2.5 is a JSON number, so a check for "number" alone would let it through.
    QTest::newRow("fraction is no integer")
        << QJsonObject{{"count", 2.5}, {"either", QJsonObject()}, {"any", 1}}
        << QStringLiteral("Argument 'count' must be an integer");
    // Both "anyOf" alternatives are spelled out in the message, in the order the schema lists
    // them.
    QTest::newRow("two forms named") << QJsonObject{{"count", 2}, {"either", "x"}, {"any", 1}}
                                     << QStringLiteral("Argument 'either' must be an object or an array");
    QTest::newRow("optional checked when given")
        << QJsonObject{{"count", 2}, {"either", QJsonArray()}, {"any", 1}, {"flag", "yes"}}
        << QStringLiteral("Argument 'flag' must be a boolean");
    // Optional means the member may be left out, not that it may be null; a boolean type does not
    // admit null.
    QTest::newRow("optional null is a wrong type")
        << QJsonObject{{"count", 2}, {"either", QJsonArray()}, {"any", 1}, {"flag", QJsonValue::Null}}
        << QStringLiteral("Argument 'flag' must be a boolean");
}

// Calls the check without a fixture, so a failure here points at the schema rules and not at a
// tool's own handling.
void TestArgumentChecks::schemaRules()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, error);
    const QJsonObject schema = parseObject(R"({
        "type": "object",
        "properties": {
            "count": {"type": "integer"},
            "either": {"anyOf": [{"type": "object", "additionalProperties": true}, {"type": "array"}]},
            "any": {"description": "anything"},
            "flag": {"type": "boolean"}
        },
        "required": ["count", "either", "any"],
        "additionalProperties": false
    })");
    QCOMPARE(schemaArgumentError(schema, arguments), error);
}

// Creates an application object without a GUI, which the fixture's loopback traffic needs for its
// event loop.
QTEST_GUILESS_MAIN(TestArgumentChecks)
#include "tst_argument_checks.moc"
