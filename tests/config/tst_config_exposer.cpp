/*
 * Checks how a JSON configuration is merged, compared and announced when fragments of it arrive.
 * Table-driven cases first pin the two static steps alone: merging a fragment into a target, and
 * working out which values differ between two states. The update cases then run both through an
 * exposer and check the stored config, the order and payload of its two signals, and the exact log
 * lines. The remaining cases cover calls made by name through the meta object, a receiver that
 * reads the config from inside a notification, and repeated configurations that must cost nothing.
 * Each case builds its own exposer, so none relies on what another left behind.
 */
#include "LogCapture.h"
#include "config/ConfigExposer.h"

#include <QJsonDocument>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>

namespace {
// Stops the whole run on text that does not parse or is not an object. Without this a typo in a
// row would turn into an empty object, and a row that expects an empty result could pass for the
// wrong reason.
QJsonObject json(const char *text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("bad JSON object in test data: %s", text);
    return document.object();
}
} // namespace

class TestConfigExposer : public QObject
{
    Q_OBJECT
private slots:
    void mergeInto_data();
    void mergeInto();
    void calculateChanges_data();
    void calculateChanges();
    void update_data();
    void update();
    void updateThroughMetaObject();
    void receiverMayReadConfigWhileNotified();
    void followSkipsTheLastConfigMerged();
};

void TestConfigExposer::mergeInto_data()
{
    QTest::addColumn<QJsonObject>("target");
    QTest::addColumn<QJsonObject>("source");
    QTest::addColumn<QJsonObject>("expected");

    // Only the keys named in the source are touched, at each level: color goes from red to blue
    // and dash is added, while width, opacity and keep stay although the source does not mention
    // them.
    QTest::newRow("nested objects merge at every depth")
        << json(R"({"elements":{"maskView":{"opacity":1,"style":{"color":"red","width":2}},"keep":true}})")
        << json(R"({"elements":{"maskView":{"style":{"color":"blue","dash":[1]}}}})")
        << json(
               R"({"elements":{"maskView":{"opacity":1,"style":{"color":"blue","dash":[1],"width":2}},"keep":true}})");
    // Elements are not joined or matched by index: a, b, c merged with c leaves just c. Sending
    // the shorter array is thus how a fragment drops elements.
    QTest::newRow("arrays are replaced whole")
        << json(R"({"layerOrder":["a","b","c"]})") << json(R"({"layerOrder":["c"]})")
        << json(R"({"layerOrder":["c"]})");
    // A null is stored as a value and does not delete the key, so a merge has no way to remove
    // one.
    QTest::newRow("null replaces and keeps the key")
        << json(R"({"artist":{"name":"x"},"n":1})") << json(R"({"artist":null})")
        << json(R"({"artist":null,"n":1})");
    QTest::newRow("object replaces scalar")
        << json(R"({"sources":5})") << json(R"({"sources":{"a":1}})") << json(R"({"sources":{"a":1}})");
    QTest::newRow("scalar replaces object")
        << json(R"({"sources":{"a":1}})") << json(R"({"sources":"none"})") << json(R"({"sources":"none"})");
    QTest::newRow("new keys added, target-only keys kept")
        << json(R"({"a":1})") << json(R"({"b":{"c":2}})") << json(R"({"a":1,"b":{"c":2}})");
    QTest::newRow("empty source") << json(R"({"a":[1]})") << QJsonObject() << json(R"({"a":[1]})");
}

void TestConfigExposer::mergeInto()
{
    QFETCH(QJsonObject, target);
    QFETCH(QJsonObject, source);
    QFETCH(QJsonObject, expected);
    // The merge works in place on the target, here the local copy fetched from the row.
    ConfigExposer::mergeInto(target, source);
    QCOMPARE(target, expected);
}

void TestConfigExposer::calculateChanges_data()
{
    QTest::addColumn<QJsonObject>("before");
    QTest::addColumn<QJsonObject>("after");
    QTest::addColumn<QJsonObject>("expected");

    QTest::newRow("identical") << json(R"({"a":{"b":[1,2]}})") << json(R"({"a":{"b":[1,2]}})")
                               << QJsonObject();
    // The result has the shape of a fragment: y went from 2 to 3, so it comes back inside style
    // and visualization, while the unchanged x and mode are left out.
    QTest::newRow("only the changed leaf with its enclosing objects")
        << json(R"({"visualization":{"mode":"bars","style":{"x":1,"y":2}}})")
        << json(R"({"visualization":{"mode":"bars","style":{"x":1,"y":3}}})")
        << json(R"({"visualization":{"style":{"y":3}}})");
    QTest::newRow("added key") << json(R"({"a":1})") << json(R"({"a":1,"b":{"c":true}})")
                               << json(R"({"b":{"c":true}})");
    QTest::newRow("whole array when one element changes")
        << json(R"({"layerOrder":["a","b"]})") << json(R"({"layerOrder":["a","c"]})")
        << json(R"({"layerOrder":["a","c"]})");
    QTest::newRow("null value") << json(R"({"a":1})") << json(R"({"a":null})") << json(R"({"a":null})");
    QTest::newRow("whole object replacing a scalar")
        << json(R"({"a":1})") << json(R"({"a":{"b":1,"c":2}})") << json(R"({"a":{"b":1,"c":2}})");
    // The number 1 and the string "1" count as different, since JSON values compare by type as
    // well as content.
    QTest::newRow("scalar of another type")
        << json(R"({"a":1})") << json(R"({"a":"1"})") << json(R"({"a":"1"})");
    // Losing b yields an empty result, the same as for identical objects, so a caller cannot tell
    // the two apart from the changes alone.
    QTest::newRow("removed keys are not reported")
        << json(R"({"a":1,"b":2})") << json(R"({"a":1})") << QJsonObject();
}

void TestConfigExposer::calculateChanges()
{
    QFETCH(QJsonObject, before);
    QFETCH(QJsonObject, after);
    QFETCH(QJsonObject, expected);
    QCOMPARE(ConfigExposer::calculateChanges(before, after), expected);
}

void TestConfigExposer::update_data()
{
    QTest::addColumn<QJsonObject>("initial");
    QTest::addColumn<QJsonObject>("fragment");
    QTest::addColumn<QJsonObject>("expectedConfig");
    QTest::addColumn<QJsonObject>("expectedChanges");
    QTest::addColumn<QStringList>("expectedLog");

    // QJsonObject keeps its keys sorted, which is why the expected log lines name n before
    // visualization although the text here has them the other way round.
    const QJsonObject start = json(R"({"visualization":{"mode":"bars","currentImageFile":"a.txt"},"n":1})");

    QTest::newRow("nested change")
        << start << json(R"({"visualization":{"currentImageFile":"b.txt"}})")
        << json(R"({"visualization":{"mode":"bars","currentImageFile":"b.txt"},"n":1})")
        << json(R"({"visualization":{"currentImageFile":"b.txt"}})")
        << QStringList{R"(D [ConfigExposer] updateConfigFromJson() incoming keys: QList("visualization"))",
                       R"(D [ConfigExposer] updateConfigFromJson() diff keys: QList("visualization"))"};
    // Every value sent is already in place, so the difference is empty. The changes signal then
    // carries the whole fragment, and the fallback line is logged instead of the diff line.
    QTest::newRow("repeated values fall back to the fragment")
        << start << json(R"({"n":1,"visualization":{"mode":"bars"}})") << start
        << json(R"({"n":1,"visualization":{"mode":"bars"}})")
        << QStringList{
               R"(D [ConfigExposer] updateConfigFromJson() incoming keys: QList("n", "visualization"))",
               R"(D [ConfigExposer] calculateChanges returned empty; falling back to fragment keys: QList("n", "visualization"))"};
    // With an empty fragment there is nothing to fall back to: the changes are empty and the
    // ordinary diff line is logged, yet both signals still go out once.
    QTest::newRow("empty fragment") << start << QJsonObject() << start << QJsonObject()
                                    << QStringList{
                                           "D [ConfigExposer] updateConfigFromJson() incoming keys: QList()",
                                           "D [ConfigExposer] updateConfigFromJson() diff keys: QList()"};
    QTest::newRow("first fill")
        << QJsonObject() << start << start << start
        << QStringList{
               R"(D [ConfigExposer] updateConfigFromJson() incoming keys: QList("n", "visualization"))",
               R"(D [ConfigExposer] updateConfigFromJson() diff keys: QList("n", "visualization"))"};
}

void TestConfigExposer::update()
{
    QFETCH(QJsonObject, initial);
    QFETCH(QJsonObject, fragment);
    QFETCH(QJsonObject, expectedConfig);
    QFETCH(QJsonObject, expectedChanges);
    QFETCH(QStringList, expectedLog);

    ConfigExposer exposer;
    // The starting config goes in before the receivers, spies and log capture exist, so that only
    // the update under test is counted.
    if (!initial.isEmpty())
        exposer.updateConfigFromJson(initial);

    // Each spy sees just its own signal, so the order between the two needs a list that both
    // receivers append to.
    QStringList order;
    connect(&exposer, &ConfigExposer::configUpdated, this, [&order] { order << "updated"; });
    connect(&exposer, &ConfigExposer::configChanged, this, [&order] { order << "changed"; });
    QSignalSpy updated(&exposer, &ConfigExposer::configUpdated);
    QSignalSpy changed(&exposer, &ConfigExposer::configChanged);

    LogCapture log;
    exposer.updateConfigFromJson(fragment);

    QCOMPARE(exposer.config(), expectedConfig);
    QCOMPARE(order, (QStringList{"updated", "changed"}));
    QCOMPARE(updated.size(), 1);
    QCOMPARE(updated.at(0).at(0).toJsonObject(), expectedConfig);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toJsonObject(), expectedChanges);
    QCOMPARE(log.lines(), expectedLog);
}

void TestConfigExposer::updateThroughMetaObject()
{
    const QMetaObject &meta = ConfigExposer::staticMetaObject;
    const QList<QByteArray> expected{"configUpdated(QJsonObject)", "configChanged(QJsonObject)",
                                     "updateConfig(QVariantMap)", "updateConfigFromJson(QJsonObject)"};
    // The offset skips what QObject itself declares. Adding a signal, slot or invokable to the
    // class therefore fails here until the expected list is extended.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QMetaMethod method = meta.method(meta.methodOffset() + i);
        QCOMPARE(method.methodSignature(), expected.at(i));
        // The first two entries are signals, the other two plain invokable methods; turning one of
        // those into a slot would change its type and fail.
        QCOMPARE(method.methodType(), i < 2 ? QMetaMethod::Signal : QMetaMethod::Method);
    }
    // Signatures hold types only, so a renamed signal parameter would slip past the loop above.
    QCOMPARE(meta.method(meta.methodOffset()).parameterNames(), QList<QByteArray>{"config"});
    QCOMPARE(meta.method(meta.methodOffset() + 1).parameterNames(), QList<QByteArray>{"changes"});

    ConfigExposer exposer;
    exposer.updateConfigFromJson(json(R"({"elements":{"a":1,"b":2}})"));
    QSignalSpy changed(&exposer, &ConfigExposer::configChanged);
    const QVariantMap fragment{{"elements", QVariantMap{{"b", 3}}}};
    // Returns false when no method matches the name and argument types. The exposer lives in this
    // thread, so the call runs at once and its effects can be checked right after it.
    QVERIFY(QMetaObject::invokeMethod(&exposer, "updateConfig", Q_ARG(QVariantMap, fragment)));
    QCOMPARE(exposer.config(), json(R"({"elements":{"a":1,"b":3}})"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toJsonObject(), json(R"({"elements":{"b":3}})"));
}

void TestConfigExposer::receiverMayReadConfigWhileNotified()
{
    // A receiver connected directly runs inside the update: had the lock
    // still been held, config() would deadlock here.
    ConfigExposer exposer;
    QJsonObject seen;
    connect(
        &exposer, &ConfigExposer::configChanged, this, [&] { seen = exposer.config(); },
        Qt::DirectConnection);
    exposer.updateConfigFromJson(json(R"({"a":1})"));
    // Also shows that the new config is stored before the signal goes out: a receiver reading it
    // sees the merged state, not the empty one from before.
    QCOMPARE(seen, json(R"({"a":1})"));
}

// The tools hand every configuration they see to the exposer, many times with
// the same content: a repeat of the last one merged costs no merge, no log
// line and no signal; anything else is merged as an update is.
void TestConfigExposer::followSkipsTheLastConfigMerged()
{
    const QJsonObject first = json(R"({"visualization":{"currentImageFile":"a.txt","mode":"bars"}})");
    const QJsonObject patch = json(R"({"visualization":{"currentImageFile":"b.txt"}})");

    ConfigExposer exposer;
    QSignalSpy updated(&exposer, &ConfigExposer::configUpdated);
    LogCapture log;

    exposer.followConfig(first);
    QCOMPARE(updated.size(), 1);
    const qsizetype linesAfterFirst = log.lines().size();
    // Guards the comparison further down: if nothing had been captured, zero would equal zero and
    // prove nothing about the repeat.
    QVERIFY(linesAfterFirst > 0);

    exposer.followConfig(first);
    QCOMPARE(updated.size(), 1);
    QCOMPARE(log.lines().size(), linesAfterFirst);

    exposer.followConfig(patch);
    QCOMPARE(updated.size(), 2);
    // The patch names only the image file, so mode survives from the first config.
    QCOMPARE(exposer.config(), json(R"({"visualization":{"currentImageFile":"b.txt","mode":"bars"}})"));

    // Seen again after something else: merged again, so it wins once more.
    exposer.followConfig(first);
    QCOMPARE(updated.size(), 3);
    QCOMPARE(exposer.config(), first);
}

QTEST_GUILESS_MAIN(TestConfigExposer)
#include "tst_config_exposer.moc"
