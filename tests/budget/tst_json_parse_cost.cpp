#include "budget/JsonParseCost.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtTest>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Heap use is read from glibc's allocator. A sanitizer puts an allocator of
// its own in its place, whose blocks glibc never sees: there (and off glibc)
// the measurement is skipped, and scripts/test runs it in a tree without
// sanitizers. Anywhere else an unreadable heap is a failure, not a skip.
#if defined(__SANITIZE_ADDRESS__)
#define QV_HEAP_HIDDEN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_HEAP_HIDDEN 1
#endif
#endif
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33) && !defined(QV_HEAP_HIDDEN)
constexpr bool heapMustBeReadable = true;
#else
constexpr bool heapMustBeReadable = false;
#endif

namespace {

QByteArray repeated(const QByteArray &prefix, const QByteArray &item, const QByteArray &suffix, int count)
{
    QByteArray text = prefix;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += ',';
        text += item;
    }
    return text + suffix;
}

QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + '0' + QByteArray(depth, ']');
}

// Heap bytes in use, where the C library tells; -1 where it does not.
qint64 heapInUse()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#else
    return -1;
#endif
}

// Whether heapInUse() sees what this process allocates: not where another
// allocator (a sanitizer's) has taken over.
bool heapIsReadable()
{
    const qint64 before = heapInUse();
    const QByteArray probe(1 << 20, 'x');
    return before >= 0 && heapInUse() - before >= probe.size();
}

} // namespace

class TestJsonParseCost : public QObject
{
    Q_OBJECT

private slots:
    void boundsWhatQtHolds_data();
    void boundsWhatQtHolds();
    void piecesGiveTheSameFigures();
    void compactBoundsWhatQtWrites_data();
    void compactBoundsWhatQtWrites();
    void nothingBeyondTheNestingLimitCounts();
};

void TestJsonParseCost::boundsWhatQtHolds_data()
{
    QTest::addColumn<QByteArray>("json");

    // Shapes whose parse costs many times their bytes, and ordinary ones.
    QTest::newRow("empty objects") << repeated("[", "{}", "]", 200000);
    QTest::newRow("zeros") << repeated("[", "0", "]", 300000);
    QTest::newRow("one-element arrays") << repeated("[", "[0]", "]", 100000);
    QTest::newRow("small objects") << repeated("[", R"({"a":0})", "]", 60000);
    QTest::newRow("empty strings") << repeated("[", R"("")", "]", 200000);
    QTest::newRow("strings outside ASCII") << repeated("[", "\"\xc3\xa9t\xc3\xa9\"", "]", 100000);
    QTest::newRow("escaped characters") << repeated("[", R"("\u00e9\n\"")", "]", 60000);
    QTest::newRow("one long string") << "[\"" + QByteArray(1 << 20, 'x') + "\"]";
    QTest::newRow("one long string outside ASCII") << "[\"\xc3\xa9" + QByteArray(1 << 20, 'x') + "\"]";
    QTest::newRow("1,000 levels deep, repeated") << repeated("[", nested(1000), "]", 100);
    QTest::newRow("doubles and large integers")
        << repeated("[", "1.5e300,-0.25,12345678901234567890,1e15", "]", 30000);
    QByteArray members = "{";
    for (int i = 0; i < 50000; ++i)
        members += (i > 0 ? ",\"key" : "\"key") + QByteArray::number(i) + "\":" + QByteArray::number(i);
    QTest::newRow("object of many members") << members + "}";
    QTest::newRow("configuration-like") << repeated(
        R"({"elements":{"layers":[)",
        R"({"enabled":true,"opacity":0.75,"name":"Layer","blend":"screen","sub":[{"id":3,"tint":"#f80"}]})",
        R"(]},"currentStyle":"Sunset"})", 20000);
}

// The estimate never falls short of the heap Qt's parsed document holds, and
// is not wildly above it either (which would refuse inputs that fit).
void TestJsonParseCost::boundsWhatQtHolds()
{
    QFETCH(QByteArray, json);

    if (!heapIsReadable()) {
        if (heapMustBeReadable)
            QFAIL("glibc's allocator does not see this process's allocations");
        QSKIP("heap use is read from glibc's allocator, which is not the one in use here");
    }
    const qint64 estimate = JsonParseCost::parsedBytesOf(json);
    const qint64 before = heapInUse();
    const QJsonDocument document = QJsonDocument::fromJson(json);
    const qint64 held = heapInUse() - before;
    QVERIFY(!document.isNull());
    QVERIFY2(held <= estimate, qPrintable(QStringLiteral("held %1, estimated %2").arg(held).arg(estimate)));
    QVERIFY2(estimate <= 4 * held + 4096,
             qPrintable(QStringLiteral("held %1, estimated %2").arg(held).arg(estimate)));
}

// An answer arrives in pieces split anywhere: inside a string, an escape, a
// number or between tokens. The figures do not depend on where.
void TestJsonParseCost::piecesGiveTheSameFigures()
{
    const QByteArray json =
        R"({"a":[1e15,-12.5,true,null,"x\u00e9\"y"],"b":{"c":[[],{}],"d":"\u0041"},"e":1234})"
        "  [\"\xc3\xa9\"]";
    JsonParseCost whole;
    whole.feed(json);
    QRandomGenerator random(7);
    for (int round = 0; round < 200; ++round) {
        JsonParseCost pieces;
        for (qsizetype at = 0; at < json.size();) {
            const qsizetype size = qMin<qsizetype>(json.size() - at, random.bounded(1, 6));
            pieces.feed(json.constData() + at, size);
            at += size;
        }
        QCOMPARE(pieces.parsedBytes(), whole.parsedBytes());
        QCOMPARE(pieces.compactBytes(), whole.compactBytes());
    }
}

void TestJsonParseCost::compactBoundsWhatQtWrites_data()
{
    QTest::addColumn<QByteArray>("json");

    QTest::newRow("exponents written out as integers") << QByteArray("[1e15,1E18,-1e17,2e0]");
    QTest::newRow("doubles in shortest form") << QByteArray("[0.1,1e300,-2.2250738585072014e-308,1.5]");
    QTest::newRow("integers past 64 bits") << QByteArray("[12345678901234567890,-98765432109876543210]");
    QTest::newRow("plain numbers") << QByteArray("[0,-0,7,123456789,0.5,100.25]");
    // Qt reads a number with no digit before its point and writes the digit
    // back (found by fuzzing).
    QTest::newRow("fractions without an integer part") << QByteArray("[.5,-.25,{\"a\":.507},.0]");
    QTest::newRow("escapes") << QByteArray(R"(["\u00e9\u0041\/\n\u0001",{"\"k\"":"\\"}])");
    QTest::newRow("white space") << QByteArray("[ 1 ,\n\t{ \"a\" : [ true , false , null ] } ]");
    // Qt takes control characters in a string as they are, and writes them back escaped.
    QTest::newRow("raw control characters") << QByteArray("[\"a\x01\x02"
                                                          "b\x1f\", \"\x7f\"]");
    // An escape Qt does not know stands for the character after the
    // backslash, control characters among them (found by fuzzing).
    QTest::newRow("unknown escapes of control characters")
        << QByteArray("[\"\\\x00\x00\\\x01\\\x1f\\a\"]", 13);
}

void TestJsonParseCost::compactBoundsWhatQtWrites()
{
    QFETCH(QByteArray, json);

    const QJsonDocument document = QJsonDocument::fromJson(json);
    QVERIFY(!document.isNull());
    JsonParseCost cost;
    cost.feed(json);
    QVERIFY2(document.toJson(QJsonDocument::Compact).size() <= cost.compactBytes(),
             document.toJson(QJsonDocument::Compact).constData());
}

// Qt's parser refuses documents more than 1,024 levels deep, so what lies
// deeper is never built: however deep an input goes, its estimate stays that
// of the levels Qt builds, and the estimator's own state stays bounded.
void TestJsonParseCost::nothingBeyondTheNestingLimitCounts()
{
    const QByteArray atLimit(JsonParseCost::nestingLimit, '[');
    QCOMPARE(JsonParseCost::parsedBytesOf(QByteArray(200000, '[')), JsonParseCost::parsedBytesOf(atLimit));
    QCOMPARE(JsonParseCost::parsedBytesOf(atLimit + nested(5000)),
             JsonParseCost::parsedBytesOf(atLimit + nested(10)));
    // An unfinished document costs what Qt builds before it gives up: the
    // open levels count.
    QVERIFY(JsonParseCost::parsedBytesOf("[[[[") > JsonParseCost::parsedBytesOf("[]"));
}

QTEST_GUILESS_MAIN(TestJsonParseCost)
#include "tst_json_parse_cost.moc"
