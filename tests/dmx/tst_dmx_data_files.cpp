/*
 * Checks reading and writing of three JSON show files through readDmxShowFile and
 * writeDmxShowFile. A Kind holds what differs between the files, and the data functions repeat
 * their rows for each kind by name, so one test body serves all three. Each test sets up its own
 * DmxTestDirectory before touching a file, then compares both the returned result object and what
 * is on disk. Successful results carry the content under the kind's member name, failures an error
 * message.
 */
#include "DmxTestDirectory.h"
#include "dmx/DmxDataFiles.h"
#include "dmx/DmxShowFiles.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

namespace {

// One member of the family: its file, and what it is called and says.
struct Kind
{
    // Relative to the test directory, with forward slashes; dir.path() turns it into the full
    // path.
    QString file;
    // Key under which a successful result carries the file's content.
    QString member;
    QString messageWord; // "DMX scenes", "movement patterns", "laser patterns"
    QString capitalWord; // as it starts a message
    DmxShowFile showFile;
    // Plain function pointer to the path function under test, so its answer can be compared with
    // the path built from the file member.
    QString (*path)();

    QJsonObject read() const { return readDmxShowFile(showFile); }
    QJsonObject write(const QJsonValue &content) const { return writeDmxShowFile(showFile, content); }
};

// Any name other than "scenes" and "patterns" yields the laser kind, so a misspelt name in a row
// would test laser without complaint. The two pattern kinds share a folder and the member
// "patterns", and differ in file name, message words and enum value.
Kind kindNamed(const QString &name)
{
    if (name == "scenes")
        return {"dmx_scenes/dmx_scenes.json", "scenes",     "DMX scenes", "DMX scenes",
                DmxShowFile::Scenes,          dmxScenesPath};
    if (name == "patterns")
        return {"dmx_movement_patterns/dmx_movement_patterns.json",
                "patterns",
                "movement patterns",
                "Movement patterns",
                DmxShowFile::MovementPatterns,
                dmxMovementPatternsPath};
    return {"dmx_movement_patterns/dmx_laser_movement_patterns.json",
            "patterns",
            "laser patterns",
            "Laser patterns",
            DmxShowFile::LaserPatterns,
            dmxLaserPatternsPath};
}

// Suited to valid arrays and objects: text that fails to parse comes back as an empty object, not
// as an error.
QJsonValue parsed(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

// The complete failure result. Comparing whole objects means an additional member in the real
// answer fails the test too.
QJsonObject failure(const QString &message)
{
    return {{"success", false}, {"error", message}};
}

// Calls back once per kind; the callback puts the name into its row titles to keep them distinct.
void addKindRows(const std::function<void(const char *kind)> &addRowsFor)
{
    for (const char *kind : {"scenes", "patterns", "laser"})
        addRowsFor(kind);
}

} // namespace

class TestDmxDataFiles : public QObject
{
    Q_OBJECT

private slots:
    void pathsBesideExecutable();
    void readsWholeDocument_data();
    void readsWholeDocument();
    void readFailures_data();
    void readFailures();
    void writesArray_data();
    void writesArray();
    void writesObject_data();
    void writesObject();
    void readResultWritesBackSameFile_data();
    void readResultWritesBackSameFile();
    void patternFilesShareFolder();
};

void TestDmxDataFiles::pathsBesideExecutable()
{
    DmxTestDirectory dir;
    // Nothing is written here: the paths must be right even when the files do not exist.
    for (const char *name : {"scenes", "patterns", "laser"}) {
        const Kind kind = kindNamed(name);
        QCOMPARE(kind.path(), dir.path(kind.file));
    }
}

void TestDmxDataFiles::readsWholeDocument_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");

    addKindRows([](const char *kind) {
        QTest::addRow("%s array", kind) << QString(kind) << QByteArray(R"([{"a": 1}, 2, "three"])");
        QTest::addRow("%s empty array", kind) << QString(kind) << QByteArray("[]");
        // Reading must not unwrap anything. For scenes the result is {"success": true, "scenes":
        // {"scenes": [1], "patterns": [2], "other": true}}, with the whole document under the
        // member.
        QTest::addRow("%s object, no member picked", kind)
            << QString(kind) << QByteArray(R"({"scenes": [1], "patterns": [2], "other": true})");
    });
}

void TestDmxDataFiles::readsWholeDocument()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);

    DmxTestDirectory dir;
    const Kind k = kindNamed(kind);
    QVERIFY(dir.write(k.file, content));

    QCOMPARE(k.read(), QJsonObject({{"success", true}, {k.member, parsed(content)}}));
    // Reading must leave the file's bytes alone, including spacing that a rewrite would change.
    QCOMPARE(dir.read(k.file), content);
}

void TestDmxDataFiles::readFailures_data()
{
    QTest::addColumn<QString>("kind");
    // A null string creates nothing, an empty one creates the file itself, and "/inside" creates a
    // file below that path, which makes the path a folder.
    QTest::addColumn<QString>("placed"); // what to create relative to the file's path
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("messageStart");
    QTest::addColumn<QString>("detail"); // "path" or "parser"

    addKindRows([](const char *kind) {
        const Kind k = kindNamed(kind);
        QTest::addRow("%s missing", kind)
            << QString(kind) << QString() << QByteArray() << k.capitalWord + " file not found: "
            << "path";
        QTest::addRow("%s path is a folder", kind) << QString(kind) << "/inside" << QByteArray("x")
                                                   << "Cannot open " + k.messageWord + " file for reading: "
                                                   << "path";
        QTest::addRow("%s empty file", kind)
            << QString(kind) << "" << QByteArray() << "Error parsing " + k.messageWord + " JSON: "
            << "parser";
        // 42 is a valid JSON value, but neither an array nor an object, so it must be reported as
        // a parse error.
        QTest::addRow("%s scalar document", kind)
            << QString(kind) << "" << QByteArray("42") << "Error parsing " + k.messageWord + " JSON: "
            << "parser";
    });
}

void TestDmxDataFiles::readFailures()
{
    QFETCH(QString, kind);
    QFETCH(QString, placed);
    QFETCH(QByteArray, content);
    QFETCH(QString, messageStart);
    QFETCH(QString, detail);

    DmxTestDirectory dir;
    const Kind k = kindNamed(kind);
    // isNull and not isEmpty: the rows with "" do need their file written, and isEmpty would turn
    // them into the missing-file case.
    if (!placed.isNull())
        QVERIFY(dir.write(k.file + placed, content));

    // Parser wording is taken from jsonParseErrorText for the same bytes, so the rows need not
    // spell it out.
    const QString suffix = detail == "path" ? dir.path(k.file) : jsonParseErrorText(content);
    QCOMPARE(k.read(), failure(messageStart + suffix));
}

void TestDmxDataFiles::writesArray_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QJsonArray>("content");

    addKindRows([](const char *kind) {
        QTest::addRow("%s empty", kind) << QString(kind) << QJsonArray();
        // Objects, numbers and strings side by side must be stored as they are; writing does not
        // check element types.
        QTest::addRow("%s mixed elements unexamined", kind)
            << QString(kind)
            << QJsonArray{QJsonObject{{"name", "Intro"}, {"steps", QJsonArray{1, 2}}}, 5, "x"};
    });
}

void TestDmxDataFiles::writesArray()
{
    QFETCH(QString, kind);
    QFETCH(QJsonArray, content);

    DmxTestDirectory dir;
    const Kind k = kindNamed(kind);
    // Older content is put there first, so a write that merged or appended instead of replacing
    // would show up.
    QVERIFY(dir.write(k.file, R"({"old": true})"));

    // Scenes are stored inside an object, the pattern kinds as a bare array. An empty scenes write
    // therefore answers {"success": true, "scenes": {"scenes": []}}.
    const QJsonValue stored =
        kind == "scenes" ? QJsonValue(QJsonObject{{"scenes", content}}) : QJsonValue(content);
    QCOMPARE(k.write(content), QJsonObject({{"success", true}, {k.member, stored}}));
    // toJson() without an argument indents, so the file must match Qt's indented form byte for
    // byte.
    const QByteArray expectedBytes = stored.isObject() ? QJsonDocument(stored.toObject()).toJson()
                                                       : QJsonDocument(stored.toArray()).toJson();
    QCOMPARE(dir.read(k.file), expectedBytes);
    QCOMPARE(k.read(), QJsonObject({{"success", true}, {k.member, stored}}));
}

void TestDmxDataFiles::writesObject_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QJsonObject>("argument");
    // The array expected in the file, before the scenes wrapper is added.
    QTest::addColumn<QJsonArray>("storedArray");

    const QJsonArray two{QJsonObject{{"name", "A"}}, QJsonObject{{"name", "B"}}};
    const QJsonObject withScenes{{"scenes", two}, {"version", 3}};
    const QJsonObject scenesObject{{"scenes", QJsonObject{{"name", "A"}}}};
    const QJsonObject plain{{"name", "Solo"}};
    const QJsonObject withPatterns{{"patterns", two}};

    // The member's array is taken and the rest dropped: {"scenes": [A, B], "version": 3} is stored
    // as {"scenes": [A, B]}.
    QTest::newRow("scenes array member used") << "scenes" << withScenes << two;
    // The member counts only when it is an array. Here it is an object, so the whole argument
    // becomes the single element: {"scenes": [{"scenes": {"name": "A"}}]}.
    QTest::newRow("scenes member an object wrapped") << "scenes" << scenesObject << QJsonArray{scenesObject};
    QTest::newRow("scenes no member wrapped") << "scenes" << plain << QJsonArray{plain};
    // Pattern kinds wrap any object whole, even one with a "patterns" array, giving [{"patterns":
    // [A, B]}].
    QTest::newRow("patterns member not looked at") << "patterns" << withPatterns << QJsonArray{withPatterns};
    QTest::newRow("patterns plain wrapped") << "patterns" << plain << QJsonArray{plain};
    QTest::newRow("laser member not looked at") << "laser" << withPatterns << QJsonArray{withPatterns};
    QTest::newRow("laser scenes member not looked at") << "laser" << withScenes << QJsonArray{withScenes};
}

void TestDmxDataFiles::writesObject()
{
    QFETCH(QString, kind);
    QFETCH(QJsonObject, argument);
    QFETCH(QJsonArray, storedArray);

    DmxTestDirectory dir;
    const Kind k = kindNamed(kind);

    const QJsonValue stored =
        kind == "scenes" ? QJsonValue(QJsonObject{{"scenes", storedArray}}) : QJsonValue(storedArray);
    QCOMPARE(k.write(argument), QJsonObject({{"success", true}, {k.member, stored}}));
    // Compared as parsed values; the exact bytes are covered by writesArray.
    QCOMPARE(parsed(dir.read(k.file)), stored);
}

void TestDmxDataFiles::readResultWritesBackSameFile_data()
{
    QTest::addColumn<QString>("kind");
    addKindRows([](const char *kind) { QTest::addRow("%s", kind) << QString(kind); });
}

void TestDmxDataFiles::readResultWritesBackSameFile()
{
    QFETCH(QString, kind);

    DmxTestDirectory dir;
    const Kind k = kindNamed(kind);

    QVERIFY(
        k.write(QJsonArray{QJsonObject{{"id", "s1"}}, QJsonObject{{"id", "s2"}}}).value("success").toBool());
    const QByteArray first = dir.read(k.file);
    const QJsonValue value = k.read().value(k.member);
    // A scenes read gives the object {"scenes": [...]}, a pattern read gives an array, so the
    // matching overload is picked. The scenes write has to unwrap that object again, or each round
    // trip would nest the list one level deeper.
    const QJsonObject again = value.isObject() ? k.write(value.toObject()) : k.write(value.toArray());
    QCOMPARE(again.value(k.member), value);
    // Equal bytes show that a read followed by a write is stable.
    QCOMPARE(dir.read(k.file), first);
}

void TestDmxDataFiles::patternFilesShareFolder()
{
    DmxTestDirectory dir;

    QVERIFY(writeDmxShowFile(DmxShowFile::LaserPatterns, QJsonArray{1}).value("success").toBool());
    QVERIFY(writeDmxShowFile(DmxShowFile::MovementPatterns, QJsonArray{2}).value("success").toBool());
    // The exact list shows that the second write left the first file in place and that the folder
    // holds no other entry, such as a leftover temporary file.
    QCOMPARE(dir.entries("dmx_movement_patterns"),
             QStringList({"dmx_laser_movement_patterns.json", "dmx_movement_patterns.json"}));
}

QTEST_GUILESS_MAIN(TestDmxDataFiles)
#include "tst_dmx_data_files.moc"
