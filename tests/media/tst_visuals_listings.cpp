/*
 * Builds throw-away Visuals folders and compares what MediaLibrary::listing gives for them with
 * the whole expected JSON object. listingCases ties each listing to the sub-folder it reads and
 * the key its names come under; the data rows pick a case from it by index. initTestCase has to
 * run first, because the last test lists the platform's own documents folder and expects it below
 * the temporary home.
 */
#include "TestFiles.h"
#include "config/ConfigExposer.h"
#include "media/MediaLibrary.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using TestFiles::make;

namespace {

struct ListingCase
{
    const char *name;
    VisualsListing listing;
    const char *subFolder;
    const char *resultMember;
};

// The first column of listsMatchingBaseNames_data counts into this table, so 3 means styles; a
// case put in between shifts the later ones. The three playlist listings share one key, and only
// the folder tells them apart.
const ListingCase listingCases[] = {
    {"image playlists", VisualsListing::ImagePlaylists, "Images", "playlists"},
    {"video playlists", VisualsListing::VideoPlaylists, "Videos", "playlists"},
    {"avatar playlists", VisualsListing::AvatarPlaylists, "Avatars", "playlists"},
    {"styles", VisualsListing::Styles, "Styles", "styles"},
    {"logos", VisualsListing::Logos, "Logos", "logos"},
};

// No names still give the key with an empty array, so a listing that left the key out would fail
// the comparison.
QJsonObject expectedResult(const char *resultMember, const QStringList &names)
{
    return {{"success", true}, {resultMember, QJsonArray::fromStringList(names)}};
}

} // namespace

class TestVisualsListings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void listsMatchingBaseNames_data();
    void listsMatchingBaseNames();
    void missingOrEmptyFoldersGiveEmptyLists_data();
    void missingOrEmptyFoldersGiveEmptyLists();
    void emptyDocumentsPathListsUnderPlatformDocuments();

private:
    QTemporaryDir home;
};

void TestVisualsListings::initTestCase()
{
    QVERIFY(home.isValid());
    TestFiles::useHome(home.path());
}

void TestVisualsListings::listsMatchingBaseNames_data()
{
    QTest::addColumn<int>("listing");
    QTest::addColumn<QStringList>("entries"); // relative to the sub-folder; "/" at the end: a folder
    QTest::addColumn<QStringList>("expected");

    // Only the last suffix is cut, and it matches in any case: Night.set.txt gives Night.set and
    // Party.TXT gives Party. The folder Old.txt, the hidden file and the one in nested are left
    // out. Capitals sort before small letters, so Zeta comes before alpha.
    QTest::newRow("image playlists") << 0 << QStringList{"beta.txt",       "Party.TXT",     "alpha.txt",
                                                         "Zeta.txt",       "Night.set.txt", "Old.txt/",
                                                         ".hidden.txt",    "notes.md",      "README",
                                                         "nested/deep.txt"}
                                     << QStringList{"Night.set", "Party", "Zeta", "alpha", "beta"};
    QTest::newRow("video playlists") << 1 << QStringList{"b.txt", "a.TxT", "clip.mp4"}
                                     << QStringList{"a", "b"};
    QTest::newRow("avatar playlists") << 2 << QStringList{"me.txt", "me.png"} << QStringList{"me"};
    QTest::newRow("styles") << 3 << QStringList{"Neon.theme.json", "basic.JSON", "notes.txt", ".secret.json"}
                            << QStringList{"Neon.theme", "basic"};
    // logo.png and logo.jpg both give logo, and the name is kept twice. An svg is not taken for a
    // logo.
    QTest::newRow("logos") << 4 << QStringList{"logo.png",   "logo.jpg",   "notes.txt",   "anim.GIF",
                                               "photo.jpeg", "vector.svg", "Folder.png/", ".mark.png"}
                           << QStringList{"anim", "logo", "logo", "photo"};
}

void TestVisualsListings::listsMatchingBaseNames()
{
    QFETCH(int, listing);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, expected);
    const ListingCase &row = listingCases[listing];

    QTemporaryDir docs;
    QVERIFY(docs.isValid());
    const QString visuals = docs.filePath("Visuals");
    for (const QString &entry : entries)
        QVERIFY(make(visuals + "/" + row.subFolder + "/" + entry, "x"));
    // The same names in every other sub-folder must not leak into this one.
    for (const ListingCase &other : listingCases) {
        // subFolder is a plain char pointer; == on two of them would compare addresses, not text.
        if (QLatin1String(other.subFolder) != QLatin1String(row.subFolder))
            QVERIFY(make(visuals + "/" + other.subFolder + "/stray.txt"));
    }

    ConfigExposer exposer;
    const MediaLibrary media(&exposer, docs.path());
    QCOMPARE(media.listing(row.listing), expectedResult(row.resultMember, expected));
}

void TestVisualsListings::missingOrEmptyFoldersGiveEmptyLists_data()
{
    QTest::addColumn<QStringList>("folders");

    QTest::newRow("documents folder missing") << QStringList();
    // The empty name makes the documents folder itself, with nothing in it.
    QTest::newRow("no Visuals folder") << QStringList{""};
    QTest::newRow("empty Visuals folder") << QStringList{"Visuals/"};
    QTest::newRow("empty sub-folders") << QStringList{
        "Visuals/Images/", "Visuals/Videos/", "Visuals/Avatars/", "Visuals/Styles/", "Visuals/Logos/"};
}

void TestVisualsListings::missingOrEmptyFoldersGiveEmptyLists()
{
    QFETCH(QStringList, folders);

    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    // A path inside the temporary folder, not the folder itself, so that the first row can leave
    // it uncreated.
    const QString docs = parent.filePath("docs");
    for (const QString &folder : folders)
        QVERIFY(make(docs + "/" + folder + (folder.isEmpty() ? "/" : "")));

    ConfigExposer exposer;
    const MediaLibrary media(&exposer, docs);
    for (const ListingCase &row : listingCases)
        QCOMPARE(media.listing(row.listing), expectedResult(row.resultMember, {}));
    // Called directly, listBaseNames gives an empty array for a missing folder too.
    QCOMPARE(listBaseNames(docs + "/Visuals", "Images", {"*.txt"}), QJsonArray());
}

void TestVisualsListings::emptyDocumentsPathListsUnderPlatformDocuments()
{
    const QString visuals = home.path() + "/Documents/Visuals";
    QCOMPARE(defaultVisualsFolder(), visuals);

    ConfigExposer exposer;
    // An empty documents path stands for the platform's folder, the one defaultVisualsFolder() was
    // just seen to give.
    const MediaLibrary media(&exposer, QString());
    QCOMPARE(media.listing(VisualsListing::Styles), expectedResult("styles", {}));

    // Nothing is cached: a file added between two calls shows on the second.
    QVERIFY(make(visuals + "/Styles/Home.json", "{}"));
    QCOMPARE(media.listing(VisualsListing::Styles), expectedResult("styles", {"Home"}));
}

QTEST_GUILESS_MAIN(TestVisualsListings)
#include "tst_visuals_listings.moc"
