/*
 * Checks which playlist get_playlist_images lists after the selection in the main application was
 * read or changed through another tool. Each test writes playlists into the fixture's documents
 * folder, then points the application directory at a temporary folder whose config.json names
 * those documents, and only then calls tools. One test lets the configuration call finish before
 * it lists the images, the other sends a slow write and the listing back to back. The directory
 * override outlives a single test, so each test clears it with a scope guard.
 */
#include "TestFiles.h"
#include "ToolFixture.h"
#include "config/ApplicationDirectory.h"

#include <QJsonArray>
#include <QScopeGuard>

#include <optional>

namespace {

using TestFiles::make;

// Playlists under the documents folder: one with and one without extension
// for the same name, and a media file for every line.
bool writePlaylists(const QString &documents)
{
    const QString images = documents + "/Visuals/Images/";
    // Each playlist names images no other one names, so a listing shows which file was read.
    // Party.txt has a comment line between its entries that must not turn up in a listing, and
    // Chill and Chill.txt differ in content to tell the exact name from the completed one.
    bool ok = make(images + "default.txt", "default.png\n") &&
              make(images + "Party.txt", "party1.png\n# comment\nparty2.png\n") &&
              make(images + "Chill", "chill-own.png\n") && make(images + "Chill.txt", "chill-txt.png\n");
    // Once a write has failed, ok stays false and the remaining files are not attempted.
    for (const char *name : {"default.png", "party1.png", "party2.png", "chill-own.png", "chill-txt.png"})
        ok = ok && make(images + name, "x");
    return ok;
}

// Keeps the order of the entries. A result without an images array also gives an empty list, so a
// row that expects nothing needs the check of "success" beside it.
QStringList filenames(const QJsonObject &result)
{
    QStringList names;
    for (const QJsonValue &entry : result.value("images").toArray())
        names << entry.toObject().value("filename").toString();
    return names;
}

} // namespace

// The playlist tools serve the selection of the last configuration the server
// saw from the main application, not the one it started with.
class TestPlaylistSelection : public QObject
{
    Q_OBJECT

private slots:
    void followsTheSelection_data();
    void followsTheSelection();
    void aPlaylistReadRightAfterASelectionSeesIt();
};

void TestPlaylistSelection::followsTheSelection_data()
{
    QTest::addColumn<QString>("selected"); // in the main application at the start
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QStringList>("expected");

    const QStringList party{"party1.png", "party2.png"};
    // Nothing is written here: the selection was made in the main application, and the server
    // learns of it from the answer to this read.
    QTest::newRow("read of the whole configuration") << "Party.txt"
                                                     << "get_config" << QJsonObject() << party;
    // No file is called just "Party", so the name has to lead to Party.txt.
    QTest::newRow("read of one section") << "Party"
                                         << "get_visualization" << QJsonObject() << party;
    QTest::newRow("set_visualization, full name")
        << "default.txt"
        << "set_visualization"
        << QJsonObject{{"visualization", QJsonObject{{"currentImageFile", "Party.txt"}}}} << party;
    QTest::newRow("set_visualization, name as listed")
        << "default.txt"
        << "set_visualization" << QJsonObject{{"visualization", QJsonObject{{"currentImageFile", "Party"}}}}
        << party;
    QTest::newRow("set_section_config")
        << "default.txt"
        << "set_section_config"
        << QJsonObject{{"key", "visualization.currentImageFile"}, {"payload", "Party"}} << party;
    // Both Chill and Chill.txt exist; the exact name comes first, which gives chill-own.png and
    // not chill-txt.png.
    QTest::newRow("a file of its own wins")
        << "default.txt"
        << "set_visualization" << QJsonObject{{"visualization", QJsonObject{{"currentImageFile", "Chill"}}}}
        << QStringList{"chill-own.png"};
    // An unknown name does not fall back to default.txt, and the listing still reports success.
    QTest::newRow("unknown name lists nothing")
        << "default.txt"
        << "set_visualization" << QJsonObject{{"visualization", QJsonObject{{"currentImageFile", "Nope"}}}}
        << QStringList();
}

void TestPlaylistSelection::followsTheSelection()
{
    QFETCH(QString, selected);
    QFETCH(QString, tool);
    QFETCH(QJsonObject, arguments);
    QFETCH(QStringList, expected);

    ToolFixture fixture(QJsonObject{{"visualization", QJsonObject{{"currentImageFile", selected}}}});
    QVERIFY(writePlaylists(fixture.documents.path()));
    QTemporaryDir appDir;
    QVERIFY(make(appDir.filePath("config.json"),
                 QJsonDocument(QJsonObject{{"documentsPath", fixture.documents.path()}}).toJson()));
    setApplicationDirectoryOverride(appDir.path());
    // Runs on an early return from a failed check too. Being declared after appDir, it is
    // destroyed first, so the override is cleared before the folder it names is removed.
    const auto restore = qScopeGuard([] { setApplicationDirectoryOverride(QString()); });
    QCOMPARE(fixture.call(tool, arguments).value("success"), QJsonValue(true));

    // Counted after the first call, so that only requests caused by the listing can make a
    // difference.
    const qsizetype requestsBefore = fixture.sim.requests().size();
    const QJsonObject listed = fixture.call("get_playlist_images");
    QCOMPARE(listed.value("success"), QJsonValue(true));
    QCOMPARE(filenames(listed), expected);
    QCOMPARE(fixture.sim.requests().size(), requestsBefore); // served without asking again
}

// A playlist read sent right behind a write that selects another playlist,
// without waiting for its answer, waits for that write like any read of the
// configuration: the main application takes its time over the write.
void TestPlaylistSelection::aPlaylistReadRightAfterASelectionSeesIt()
{
    ToolFixture fixture(QJsonObject{{"visualization", QJsonObject{{"currentImageFile", "default.txt"}}}});
    QVERIFY(writePlaylists(fixture.documents.path()));
    QTemporaryDir appDir;
    QVERIFY(make(appDir.filePath("config.json"),
                 QJsonDocument(QJsonObject{{"documentsPath", fixture.documents.path()}}).toJson()));
    setApplicationDirectoryOverride(appDir.path());
    const auto restore = qScopeGuard([] { setApplicationDirectoryOverride(QString()); });
    SimBehaviour slowWrites;
    slowWrites.delayMs = 300;
    // Only writes are held back; a read that did not wait for the write would overtake it and list
    // default.png.
    slowWrites.method = "POST";
    fixture.sim.setBehaviour(slowWrites);

    std::optional<QJsonObject> selected;
    std::optional<QJsonObject> listed;
    fixture.server.handleToolCall(
        {{"tool", "set_visualization"},
         {"arguments", QJsonObject{{"visualization", QJsonObject{{"currentImageFile", "Party"}}}}}},
        [&selected](McpToolOutcome outcome) { selected = outcome.result; });
    fixture.server.handleToolCall({{"tool", "get_playlist_images"}, {"arguments", QJsonObject()}},
                                  [&listed, &selected](McpToolOutcome outcome) {
                                      // A failure here leaves only the callback, with listed still
                                      // empty, so the wait below fails as well.
                                      QVERIFY(selected.has_value()); // completed after the write
                                      listed = outcome.result;
                                  });
    // The wait runs the event loop, which the delayed answer needs to arrive. Both optionals are
    // filled once it succeeds, so they can be dereferenced below.
    QTRY_VERIFY_WITH_TIMEOUT(listed.has_value() && selected.has_value(), 20000);
    QCOMPARE(selected->value("success"), QJsonValue(true));
    QCOMPARE(filenames(*listed), QStringList({"party1.png", "party2.png"}));
}

QTEST_GUILESS_MAIN(TestPlaylistSelection)
#include "tst_playlist_selection.moc"
