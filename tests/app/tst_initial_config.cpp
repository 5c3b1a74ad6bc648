/*
 * Tests how the initial configuration is put together from a config.json file and the main
 * application's settings store. Table-driven tests check each source alone, both the resulting
 * object and the log lines; a last test merges the two as start-up needs them, file first and
 * settings over it. All of them work on one temporary folder that lives as long as the test
 * object, and cleanup() empties both sources after each data row, so no row sees what an earlier
 * one left.
 */
#include "LayerIds.h"
#include "LogCapture.h"
#include "app/InitialConfig.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// QJsonDocument parses whole documents, so the text is wrapped as the member "v" and taken out
// again. For example, [1,2] is parsed as {"v":[1,2]} and comes back as an array value.
QJsonValue jsonValue(const char *text)
{
    return json((QByteArray(R"({"v":)") + text + "}").constData()).value("v");
}

void storeSettings(const QString &iniPath, const QVariantMap &values)
{
    QSettings store(iniPath, QSettings::IniFormat);
    // Clearing first means the store holds exactly `values` afterwards; an empty map leaves an
    // empty store, which is how cleanup() resets it.
    store.clear();
    store.beginGroup("config");
    for (auto it = values.begin(); it != values.end(); ++it)
        store.setValue(it.key(), it.value());
    store.endGroup();
    // Writes the values out to the INI file before the test opens it through another QSettings.
    store.sync();
}

// What a stored layer order that is not a JSON array is expected to turn into.
const QJsonValue defaultLayerOrder = QJsonArray::fromStringList(LayerIds::base);
} // namespace

class TestInitialConfig : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void configJson_data();
    void configJson();
    void settingsKey_data();
    void settingsKey();
    void settingsLogLine();
    void initialConfiguration_data();
    void initialConfiguration();

private:
    void writeConfigJson(const QByteArray &content);
    // The member hides the free function of the same name, so the call needs the leading `::`.
    void storeSettings(const QVariantMap &values) { ::storeSettings(iniPath(), values); }
    // The main application's store stand-in: an INI file of the test's own,
    // so the real store is never read or written, on any platform.
    QJsonObject loadStoredSettings()
    {
        QSettings store(iniPath(), QSettings::IniFormat);
        return loadSettingsConfig(store);
    }
    QString iniPath() const { return appDir.filePath("settings.ini"); }
    QString configPath() const { return appDir.filePath("config.json"); }

    QTemporaryDir appDir;
};

// Qt Test runs this first and skips the other tests when it fails, so they can rely on the folder.
void TestInitialConfig::initTestCase()
{
    QVERIFY(appDir.isValid());
}

void TestInitialConfig::cleanup()
{
    storeSettings({});
    // A row may have left a folder or a file at this path. removeRecursively() deals with the
    // folder and QFile::remove() with the file; each does nothing useful for the other kind.
    QDir(configPath()).removeRecursively();
    QFile::remove(configPath());
}

void TestInitialConfig::writeConfigJson(const QByteArray &content)
{
    // Leaving the function closes the file, so the content is on disk before the caller loads it.
    QFile file(configPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void TestInitialConfig::configJson_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<QString>("lastLine");

    const QString notObject =
        "W [MCP] config.json is not a valid JSON object, starting with empty configuration.";
    // The size in the log line counts the bytes of the text as written, here 43. Changing the
    // sample means changing that number too.
    QTest::newRow("object") << "file" << QByteArray(R"({"documentsPath":"/d","elements":{"a":[1]}})")
                            << json(R"({"documentsPath":"/d","elements":{"a":[1]}})")
                            << "D [MCP] Loaded config.json, size (bytes): 43";
    QTest::newRow("missing") << "none" << QByteArray() << QJsonObject()
                             << "W [MCP] Could not open config.json, starting with empty configuration.";
    // The path exists but cannot be opened as a file, so the outcome is the same as for a missing
    // one.
    QTest::newRow("folder in its place")
        << "folder" << QByteArray() << QJsonObject()
        << "W [MCP] Could not open config.json, starting with empty configuration.";
    // Valid JSON is not enough: the top level has to be an object, so an array is reported just
    // like broken text.
    QTest::newRow("array") << "file" << QByteArray("[1,2]") << QJsonObject() << notObject;
    QTest::newRow("empty file") << "file" << QByteArray() << QJsonObject() << notObject;
    QTest::newRow("broken JSON") << "file" << QByteArray(R"({"a":)") << QJsonObject() << notObject;
}

void TestInitialConfig::configJson()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QJsonObject, expected);
    QFETCH(QString, lastLine);

    if (kind == "file")
        writeConfigJson(content);
    else if (kind == "folder")
        QVERIFY(QDir(appDir.path()).mkdir("config.json"));

    // The capture has to exist before the load, since the comparison covers the complete list of
    // lines: the search line first, then the outcome.
    LogCapture log;
    QCOMPARE(loadConfigJson(configPath()), expected);
    QCOMPARE(log.lines(),
             (QStringList{"D [MCP] Looking for config.json at \"" + configPath() + "\"", lastLine}));
}

void TestInitialConfig::settingsKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QJsonValue>("expected"); // undefined: no member

    const QJsonValue none(QJsonValue::Undefined);
    QTest::newRow("layerOrder array") << "layerOrder" << QVariant(R"(["maskView","lightingView"])")
                                      << jsonValue(R"(["maskView","lightingView"])");
    // A stored layer order that cannot be used becomes the default order. The keys that hold
    // objects behave differently: a bad value for one of those leaves no member at all.
    QTest::newRow("layerOrder not JSON") << "layerOrder" << QVariant("oops") << defaultLayerOrder;
    QTest::newRow("layerOrder object") << "layerOrder" << QVariant(R"({"a":1})") << defaultLayerOrder;
    QTest::newRow("layerOrder empty text") << "layerOrder" << QVariant("") << defaultLayerOrder;
    QTest::newRow("layerOrder number") << "layerOrder" << QVariant(7) << defaultLayerOrder;
    QTest::newRow("layerOrder array with trailing text")
        << "layerOrder" << QVariant(R"(["a"] x)") << defaultLayerOrder;
    QTest::newRow("currentStyle") << "currentStyle" << QVariant("Neon") << QJsonValue("Neon");
    QTest::newRow("currentStyle empty") << "currentStyle" << QVariant("") << none;
    QTest::newRow("visualization object") << "visualization" << QVariant(R"({"mode":"bars","bands":[1,2]})")
                                          << jsonValue(R"({"mode":"bars","bands":[1,2]})");
    QTest::newRow("visualization array") << "visualization" << QVariant("[1,2]") << none;
    QTest::newRow("visualization not JSON") << "visualization" << QVariant("{mode:bars}") << none;
    QTest::newRow("visualization empty") << "visualization" << QVariant("") << none;
    QTest::newRow("visualization number") << "visualization" << QVariant(5) << none;
    QTest::newRow("visualizationStyles object")
        << "visualizationStyles" << QVariant(R"({"s":{}})") << jsonValue(R"({"s":{}})");
    QTest::newRow("artist object") << "artist" << QVariant(R"({"name":"Ana"})")
                                   << jsonValue(R"({"name":"Ana"})");
    QTest::newRow("sources object") << "sources" << QVariant(R"({"x":null})") << jsonValue(R"({"x":null})");
    QTest::newRow("elements object") << "elements" << QVariant(R"({"maskView":{"enabled":true}})")
                                     << jsonValue(R"({"maskView":{"enabled":true}})");
    // This parses as JSON, but elements must be an object, so the array is dropped.
    QTest::newRow("elements array") << "elements" << QVariant(R"([{"maskView":1}])") << none;
    QTest::newRow("currentArtistIndex 2") << "currentArtistIndex" << QVariant("2") << QJsonValue(2);
    // Text that is not a number gives index 0 instead of leaving the member out, and so does empty
    // text.
    QTest::newRow("currentArtistIndex x") << "currentArtistIndex" << QVariant("x") << QJsonValue(0);
    QTest::newRow("currentArtistIndex empty") << "currentArtistIndex" << QVariant("") << QJsonValue(0);
    QTest::newRow("currentImageFile")
        << "currentImageFile" << QVariant("party.txt") << QJsonValue("party.txt");
    QTest::newRow("currentImageFile empty") << "currentImageFile" << QVariant("") << none;
    QTest::newRow("currentAvatarFile")
        << "currentAvatarFile" << QVariant("crew.txt") << QJsonValue("crew.txt");
    QTest::newRow("currentVideoFile")
        << "currentVideoFile" << QVariant("loops.txt") << QJsonValue("loops.txt");
    QTest::newRow("currentVideoFile empty") << "currentVideoFile" << QVariant("") << none;
    QTest::newRow("documentsPath is never imported") << "documentsPath" << QVariant("/media") << none;
    QTest::newRow("unknown key is not read") << "somethingElse" << QVariant(R"({"a":1})") << none;
}

void TestInitialConfig::settingsKey()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QJsonValue, expected);

    storeSettings({{key, stored}});
    const QJsonObject result = loadStoredSettings();
    if (expected.isUndefined()) {
        // Comparing with an empty object also shows that the default layer order is not added when
        // the store has no layerOrder key.
        QCOMPARE(result, QJsonObject());
    } else {
        // The key list is checked first, so that a member added beside the expected one fails the
        // row.
        QCOMPARE(result.keys(), QStringList{key});
        QCOMPARE(result.value(key), expected);
    }
}

void TestInitialConfig::settingsLogLine()
{
    {
        LogCapture log;
        // An empty store gives an empty object and logs nothing at all.
        QCOMPARE(loadStoredSettings(), QJsonObject());
        QCOMPARE(log.lines(), QStringList());
    }

    // Only the group "config" counts: the same key outside it is not read.
    {
        // The slash in a QSettings key separates group and key, so these names reach the same
        // entries as beginGroup("config") does. The block ends the writing store before the
        // loading one is opened.
        QSettings store(iniPath(), QSettings::IniFormat);
        store.setValue("currentStyle", "Outside");
        store.setValue("config/currentStyle", "Neon");
        store.setValue("config/elements", R"({"a":1})");
        // An empty array is still a valid layer order and must not be replaced by the default.
        store.setValue("config/layerOrder", "[]");
        store.sync();
    }
    LogCapture log;
    const QJsonObject result = loadStoredSettings();
    QCOMPARE(result, json(R"({"currentStyle":"Neon","elements":{"a":1},"layerOrder":[]})"));
    QCOMPARE(
        log.lines(),
        QStringList{
            R"(D [MCP] Loaded config from Settings (main app), keys: QList("currentStyle", "elements", "layerOrder"))"});
}

void TestInitialConfig::initialConfiguration_data()
{
    QTest::addColumn<QByteArray>("configJson");
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QJsonObject>("expected");

    // The merge goes member by member through nested objects: enabled is false in the file and
    // true in the settings, so it ends as true, while opacity 0.5 and onlyFile stay. Arrays are
    // replaced whole, so bands [1,2,3] becomes [9], not a mix of the two.
    QTest::newRow("settings win, nested members of both survive")
        << QByteArray(
               R"({"documentsPath":"/docs","elements":{"maskView":{"enabled":false,"opacity":0.5},"onlyFile":1},
                       "visualization":{"bands":[1,2,3]}})")
        << QVariantMap{{"elements", R"({"maskView":{"enabled":true},"onlySettings":2})"},
                       {"visualization", R"({"bands":[9]})"}}
        << json(R"({"documentsPath":"/docs",
                    "elements":{"maskView":{"enabled":true,"opacity":0.5},"onlyFile":1,"onlySettings":2},
                    "visualization":{"bands":[9]}})");
    // The default is put in while the settings are loaded, before the merge, so it overrides the
    // file's valid order like any other stored value.
    QTest::newRow("invalid stored layer order replaces the file's with the default")
        << QByteArray(R"({"layerOrder":["maskView"]})") << QVariantMap{{"layerOrder", "not json"}}
        << QJsonObject{{"layerOrder", defaultLayerOrder}};
    QTest::newRow("no stored layer order keeps the file's")
        << QByteArray(R"({"layerOrder":["maskView"]})") << QVariantMap{{"currentStyle", "Neon"}}
        << json(R"({"layerOrder":["maskView"],"currentStyle":"Neon"})");
    QTest::newRow("both empty") << QByteArray("{}") << QVariantMap() << QJsonObject();
}

void TestInitialConfig::initialConfiguration()
{
    QFETCH(QByteArray, configJson);
    QFETCH(QVariantMap, stored);
    QFETCH(QJsonObject, expected);

    writeConfigJson(configJson);
    storeSettings(stored);
    // The order matters: the merge changes its first argument and lets the second win, so the file
    // has to be the base.
    QJsonObject initial = loadConfigJson(configPath());
    mergeJsonObjects(initial, loadStoredSettings());
    QCOMPARE(initial, expected);
}

QTEST_GUILESS_MAIN(TestInitialConfig)
#include "tst_initial_config.moc"
