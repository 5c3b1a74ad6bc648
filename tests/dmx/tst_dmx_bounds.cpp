/*
 * Checks the text, the bounds and the memory charges of the DMX show files. writeIndentedJson()
 * and dmxJsonShape() are held against what Qt itself produces for the same document, whole and in
 * parts. The other tests write and read show files in a DmxTestDirectory, some under limits
 * tightened through TestLimits, and expect a refused write to leave the old file as it was. They
 * end by checking that the ParsedJson pool is back at zero, so a charge that is not given back
 * shows up.
 */
#include "DmxTestDirectory.h"
#include "TestLimits.h"
#include "budget/MemoryBudget.h"
#include "dmx/DmxJsonShape.h"
#include "dmx/DmxShowFiles.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

namespace {

// Gives a null document when the text does not parse, so a mistyped row fails its isNull() check
// instead of comparing nothing with nothing.
QJsonDocument parsedDocument(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    return error.error == QJsonParseError::NoError ? document : QJsonDocument();
}

// A value `depth` levels deep: [[[ ... [0] ... ]]].
QJsonValue nested(int depth)
{
    // The depth counts arrays alone: nested(0) is the bare 0 and nested(2) is [[0]].
    QJsonValue value = 0;
    for (int i = 0; i < depth; ++i)
        value = QJsonArray{value};
    return value;
}

// The 4 taken off are the two brackets and two quotes around the text. For {"a":1}, 7 bytes, Qt
// writes 13, which leaves 9: the text and a backslash for each of its two quotes.
qint64 escapedLength(const QByteArray &compact)
{
    // As the response writes a tool result into its content item's text.
    return QJsonDocument(QJsonArray{QString::fromUtf8(compact)}).toJson(QJsonDocument::Compact).size() - 4;
}

} // namespace

// The show files are written indented from their compact text, and every
// write and read of them is bounded and charged before it is done.
class TestDmxBounds : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each row, also a failed one, so tightened limits do not reach the
    // next.
    void cleanup() { TestLimits::clear(); }

    void indentedTextIsQtsOwn_data();
    void indentedTextIsQtsOwn();
    void writesAreBounded_data();
    void writesAreBounded();
    void answersAreCharged_data();
    void answersAreCharged();
    void anAnswerThatCanNeverFitFailsWithItsBound_data();
    void anAnswerThatCanNeverFitFailsWithItsBound();
};

void TestDmxBounds::indentedTextIsQtsOwn_data()
{
    QTest::addColumn<QByteArray>("json");

    QTest::newRow("empty object") << QByteArray("{}");
    QTest::newRow("empty array") << QByteArray("[]");
    QTest::newRow("empty containers inside") << QByteArray(R"({"a":{},"b":[],"c":[{},[]]})");
    // 9007199254740993 is 2 to the power of 53 plus 1, which a double cannot hold, so a writer
    // that passed numbers through a double would change it.
    QTest::newRow("scalars of every kind")
        << QByteArray(R"([1,-2.5,1e+300,0.1,true,false,null,"",9007199254740993,-0])");
    // Brackets, commas and colons within a string must not start a line or change the depth. The
    // backslashes test where a string ends: in "\\" the second quote closes it, while in "\\\""
    // the quote after the third backslash does not.
    QTest::newRow("brackets, commas and colons in text")
        << QByteArray(R"({"k,[{:":"v]},\"x\":[","\\":"\\\"","{":["}","]"]})");
    QTest::newRow("escapes and wide text")
        << QByteArray("[\"tab\\tnew\\nline\\u0001 \xc3\xa9 \xf0\x9f\x8e\xb6\"]");
    QTest::newRow("a scene file") << QByteArray(
        R"({"scenes":[{"name":"Intro","steps":[{"ms":500,"channels":{"1":255,"2":[0,1,2]}}],"loop":true}]})");
    QTest::newRow("deep") << QJsonDocument(nested(40).toArray()).toJson(QJsonDocument::Compact);
}

void TestDmxBounds::indentedTextIsQtsOwn()
{
    QFETCH(QByteArray, json);
    const QJsonDocument document = parsedDocument(json);
    QVERIFY(!document.isNull());
    // Both texts come from the same parsed document, so member order and the spelling of numbers
    // are Qt's in each and only the layout can differ.
    const QByteArray compact = document.toJson(QJsonDocument::Compact);
    const QByteArray indented = document.toJson(QJsonDocument::Indented);

    QByteArray written;
    QBuffer out(&written);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QVERIFY(writeIndentedJson({compact}, out));
    QCOMPARE(written, indented);

    const DmxJsonShape shape = dmxJsonShape({compact});
    // The size worked out from the compact text has to match exactly, as the file bound is checked
    // against it before anything is written.
    QCOMPARE(shape.indentedBytes, qint64(indented.size()));
    QCOMPARE(shape.escapedBytes, escapedLength(compact));
    QCOMPARE(escapedJsonBytes(compact), escapedLength(compact));
    // Cut anywhere, the parts give the same text.
    for (qsizetype cut : {qsizetype(1), compact.size() / 2, compact.size() - 1}) {
        QByteArray inParts;
        QBuffer partsOut(&inParts);
        QVERIFY(partsOut.open(QIODevice::WriteOnly));
        const QByteArrayView whole(compact);
        QVERIFY(writeIndentedJson({whole.first(cut), whole.sliced(cut)}, partsOut));
        QCOMPARE(inParts, indented);
    }
}

void TestDmxBounds::writesAreBounded_data()
{
    QTest::addColumn<QString>("tool"); // the file written
    QTest::addColumn<QJsonValue>("content");
    QTest::addColumn<QByteArray>("limits");
    QTest::addColumn<QString>("error");

    // 25 values 1,000 levels deep: 50 KB that indented would be a 100 MB file.
    QJsonArray deepValues;
    // Indented, each value has about 2,000 lines with 2,000 spaces on average, some 4 MB; 25 of
    // them give the 100 MB.
    for (int i = 0; i < 25; ++i)
        deepValues.append(nested(1000));
    const QString scenesDeep = "DMX scenes nested deeper than 64 levels (bound maxDmxValueDepth)";
    QTest::newRow("scenes: 25 values 1,000 levels deep")
        << "scenes" << QJsonValue(deepValues) << QByteArray() << scenesDeep;
    // The scenes file's own two levels count: {"scenes": [ value ]}.
    QTest::newRow("scenes: a value at the bound")
        << "scenes" << QJsonValue(QJsonArray{nested(62)}) << QByteArray() << QString();
    // 2 + 63 is 65, one more than the 64 allowed.
    QTest::newRow("scenes: a value one level past it")
        << "scenes" << QJsonValue(QJsonArray{nested(63)}) << QByteArray() << scenesDeep;
    QTest::newRow("scenes as an object holding a deep value")
        << "scenes" << QJsonValue(QJsonObject{{"deep", nested(200)}}) << QByteArray() << scenesDeep;
    QTest::newRow("movement patterns")
        << "patterns" << QJsonValue(QJsonArray{nested(100)}) << QByteArray()
        << "Movement patterns nested deeper than 64 levels (bound maxDmxValueDepth)";
    QTest::newRow("laser patterns") << "laser" << QJsonValue(QJsonArray{nested(100)}) << QByteArray()
                                    << "Laser patterns nested deeper than 64 levels (bound maxDmxValueDepth)";
    QTest::newRow("an unknown member of a fixture")
        << "fixtures" << QJsonValue(QJsonArray{QJsonObject{{"custom", nested(100)}}}) << QByteArray()
        << "Fixtures nested deeper than 64 levels (bound maxDmxValueDepth)";
    // The array around the value counts as well: 1 + 5 is 6 levels against a bound of 4.
    QTest::newRow("depth bound tightened")
        << "patterns" << QJsonValue(QJsonArray{nested(5)})
        << TestLimits::text({{ResourceLimits::maxDmxValueDepth, 4}})
        << "Movement patterns nested deeper than 4 levels (bound maxDmxValueDepth)";
    // Shallow, but more indentation than the file may hold.
    QJsonArray wide;
    // Compact, a value takes 22 bytes with its comma, about 4,400 in all. Indented within the
    // scenes file it takes 21 lines and about 610 bytes, some 122,000 in all. The depth is 12, so
    // the size bound is the one that fails it.
    for (int i = 0; i < 200; ++i)
        wide.append(nested(10));
    QTest::newRow("indented size over the file bound")
        << "scenes" << QJsonValue(wide) << TestLimits::text({{ResourceLimits::maxDmxFileBytes, 40000}})
        << "DMX scenes larger than 40000 bytes once written indented (bound maxDmxFileBytes)";
}

void TestDmxBounds::writesAreBounded()
{
    QFETCH(QString, tool);
    QFETCH(QJsonValue, content);
    QFETCH(QByteArray, limits);
    QFETCH(QString, error);

    DmxTestDirectory dir;
    QVERIFY(dir.isValid());
    const struct
    {
        QString name;
        DmxShowFile file;
        QString path;
    } files[] = {
        {"scenes", DmxShowFile::Scenes, "dmx_scenes/dmx_scenes.json"},
        {"patterns", DmxShowFile::MovementPatterns, "dmx_movement_patterns/dmx_movement_patterns.json"},
        {"laser", DmxShowFile::LaserPatterns, "dmx_movement_patterns/dmx_laser_movement_patterns.json"},
        {"fixtures", DmxShowFile::Fixtures, "dmx_fixtures/dmx_fixtures.json"}};
    const auto *target =
        std::find_if(std::begin(files), std::end(files), [&](const auto &f) { return f.name == tool; });
    QVERIFY(target != std::end(files));
    // An empty file of the kind each writer expects: an object for scenes and fixtures, a bare
    // array for both kinds of patterns.
    const QByteArray before =
        target->file == DmxShowFile::Scenes ? QByteArray("{\"scenes\": []}\n") : QByteArray("[]\n");
    QVERIFY(dir.write(target->path, target->file == DmxShowFile::Fixtures ? "{\"fixtures\": []}\n" : before));
    const QByteArray old = dir.read(target->path);
    // Applied after the old file is in place, so the limits affect the write under test alone.
    if (!limits.isEmpty())
        TestLimits::apply(limits);

    const QJsonObject result = writeDmxShowFile(target->file, content);
    if (error.isEmpty()) {
        QCOMPARE(result.value("success"), QJsonValue(true));
        // Parsing the file and writing it out again with Qt must give the same bytes, which checks
        // the layout without spelling out the text.
        QCOMPARE(dir.read(target->path), QJsonDocument::fromJson(dir.read(target->path)).toJson());
    } else {
        QCOMPARE(result, QJsonObject({{"success", false}, {"error", error}}));
        QCOMPARE(dir.read(target->path), old);
    }
    // The target is the one entry in its folder, so no temporary file stayed behind after success
    // or failure.
    QCOMPARE(dir.entries(QFileInfo(target->path).path()), QStringList{QFileInfo(target->path).fileName()});
    QCOMPARE(MemoryBudget::inUse(MemoryBudget::Pool::ParsedJson), qint64(0));
}

void TestDmxBounds::answersAreCharged_data()
{
    QTest::addColumn<bool>("write");
    // Carried as an int, which needs no meta type of its own, and cast back in the test.
    QTest::addColumn<int>("fileKind"); // DmxShowFile

    for (const auto &[name, file] :
         {std::pair{"fixtures", DmxShowFile::Fixtures}, std::pair{"scenes", DmxShowFile::Scenes},
          std::pair{"patterns", DmxShowFile::MovementPatterns}}) {
        QTest::addRow("read %s", name) << false << int(file);
        QTest::addRow("write %s", name) << true << int(file);
    }
}

// What an answer holds goes with it until the response that carries it has
// been written: it covers at least the answer's own text, and nothing is left
// in the budget once the answer is gone.
void TestDmxBounds::answersAreCharged()
{
    QFETCH(bool, write);
    QFETCH(int, fileKind);
    const auto file = DmxShowFile(fileKind);

    DmxTestDirectory dir;
    QVERIFY(dir.isValid());
    QJsonArray content;
    for (int i = 0; i < 200; ++i)
        content.append(
            QJsonObject{{"name", QStringLiteral("item %1").arg(i)}, {"steps", QJsonArray{1, 2, 3}}});
    // The read rows need a file to read; the write rows write the same content over it.
    QVERIFY(writeDmxShowFile(file, content).value("success").toBool());

    {
        // The block ends the life of the answer, and its memory has to be released by that alone:
        // the last check finds the pool empty.
        const DmxAnswer answer = write ? answerDmxShowFileWrite(file, content) : answerDmxShowFileRead(file);
        QCOMPARE(answer.result.value("success"), QJsonValue(true));
        QCOMPARE(answer.written, QJsonDocument(answer.result).toJson(QJsonDocument::Compact));
        QVERIFY(answer.memory.isHeld());
        // Three times the text is a floor, not the exact charge; the actual number is printed on
        // failure.
        QVERIFY2(answer.memory.bytes() >= 3 * answer.written.size(),
                 qPrintable(QString::number(answer.memory.bytes())));
        // Equal, not just at least: anything charged in passing while the answer was made must be
        // gone by now.
        QCOMPARE(MemoryBudget::inUse(MemoryBudget::Pool::ParsedJson), answer.memory.bytes());
    }
    QCOMPARE(MemoryBudget::inUse(MemoryBudget::Pool::ParsedJson), qint64(0));
}

void TestDmxBounds::anAnswerThatCanNeverFitFailsWithItsBound_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("error");

    QTest::newRow("read") << false
                          << "DMX scenes file larger than 100000 bytes once read (bound maxParsedJsonBytes)";
    QTest::newRow("write") << true
                           << "DMX scenes larger than 100000 bytes once answered (bound maxParsedJsonBytes)";
}

void TestDmxBounds::anAnswerThatCanNeverFitFailsWithItsBound()
{
    QFETCH(bool, write);
    QFETCH(QString, error);

    DmxTestDirectory dir;
    QVERIFY(dir.isValid());
    QJsonArray scenes;
    // About 87,000 bytes as compact text, less than the bound of 100,000 set below. The write
    // therefore fails because the charge counts more than that text, not because of its length
    // alone.
    for (int i = 0; i < 4000; ++i)
        scenes.append(QJsonObject{{"name", QStringLiteral("scene %1").arg(i)}});
    // Has to come before the limit is tightened, since the same write is refused afterwards.
    QVERIFY(writeDmxShowFile(DmxShowFile::Scenes, scenes).value("success").toBool());
    const QByteArray old = dir.read("dmx_scenes/dmx_scenes.json");

    TestLimits::apply({{ResourceLimits::maxParsedJsonBytes, 100000}});
    const QJsonObject result =
        write ? writeDmxShowFile(DmxShowFile::Scenes, scenes) : readDmxShowFile(DmxShowFile::Scenes);
    QCOMPARE(result, QJsonObject({{"success", false}, {"error", error}}));
    // Holds for the write as well: it is refused before the file is touched, although the file
    // itself could have been written.
    QCOMPARE(dir.read("dmx_scenes/dmx_scenes.json"), old);
    QCOMPARE(MemoryBudget::inUse(MemoryBudget::Pool::ParsedJson), qint64(0));
}

QTEST_GUILESS_MAIN(TestDmxBounds)
#include "tst_dmx_bounds.moc"
