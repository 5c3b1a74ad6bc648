/*
 * Feeds a table of JSON arrays to dmxCompactJson and compares the bytes with Qt's compact output
 * for the same value. Qt Test calls the data function first, then runs the check once per row.
 * Expected bytes are computed at run time, so a new row needs just a value.
 */
#include "dmx/DmxCompactJson.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QTest>

#include <limits>

// The show files and their answers are written by the server's own compact
// writer; clients and tests compare them with what Qt's writer makes, so
// every kind of value must come out byte for byte the same.
class TstDmxCompactJson : public QObject
{
    Q_OBJECT

private slots:
    void matchesQtWriter_data()
    {
        QTest::addColumn<QJsonArray>("document");
        const double infinity = std::numeric_limits<double>::infinity();
        QTest::newRow("escapes and controls")
            << QJsonArray{QString::fromUtf16(u"q\"b\\s/\b\f\n\r\t\x01\x1f\x7f"), QString()};
        // U+07FF is the last two-byte character in UTF-8, U+0800 the first with three and U+FFFF
        // the last; the emoji is a surrogate pair needing four.
        QTest::newRow("characters beyond ascii")
            << QJsonArray{QString::fromUtf16(u"é€😀 Dispositivo"), QString::fromUtf16(u"\u07ff\u0800\uffff")};
        // UTF-8 cannot encode a lone surrogate, so the writer must substitute exactly as Qt does,
        // also when a high one ends the string.
        QTest::newRow("unpaired surrogates")
            << QJsonArray{QString(QChar(0xd800)), QString(QChar(0xdc00)) + QLatin1Char('x'),
                          QString(QChar(0xd83d)) + QLatin1Char('A'), QString(QChar(0xdbff))};
        // The qint64 limits lie beyond 2^53, so a detour through double would lose digits.
        QTest::newRow("integers") << QJsonArray{0,
                                                -1,
                                                255,
                                                std::numeric_limits<qint64>::min(),
                                                std::numeric_limits<qint64>::max(),
                                                qint64(1000000000000000000LL)};
        // -9007199254740993.0 has no exact double and becomes -9007199254740992; 5e-324 is the
        // smallest positive double.
        QTest::newRow("doubles") << QJsonArray{
            2.0, -0.0, 0.1, 1e18, 1e300, -1.5e-300, 123456789.125, -9007199254740993.0, 5e-324};
        // JSON has no such numbers; Qt writes null for them.
        QTest::newRow("not finite") << QJsonArray{infinity, -infinity,
                                                  std::numeric_limits<double>::quiet_NaN()};
        QTest::newRow("literals and empties")
            << QJsonArray{QJsonValue(), true, false, QJsonArray(), QJsonObject(), QJsonArray{QJsonArray{}}};
        QTest::newRow("objects with odd keys") << QJsonArray{
            QJsonObject{{QString(), 1},
                        {QString::fromUtf16(u"é\n\"k"), QJsonArray{QJsonObject{}}},
                        {QStringLiteral("b"), QJsonObject{{QStringLiteral("a"), QJsonValue()}}}}};
        // Parsed text keeps its own storage (escapes, wide strings, numbers as written).
        QTest::newRow("parsed") << QJsonDocument::fromJson(
                                       R"([{"z":1,"a":[1.50,-0,1e2,"\u00e9\ud83d\ude00\u0001"]},"\ud800"])")
                                       .array();
    }

    void matchesQtWriter()
    {
        QFETCH(QJsonArray, document);
        QCOMPARE(dmxCompactJson(document), QJsonDocument(document).toJson(QJsonDocument::Compact));
        // Wrapping repeats each row with an object outermost and the array nested inside it.
        const QJsonObject wrapped{{QStringLiteral("fixtures"), document}, {QStringLiteral("success"), true}};
        QCOMPARE(dmxCompactJson(wrapped), QJsonDocument(wrapped).toJson(QJsonDocument::Compact));
    }
};

QTEST_GUILESS_MAIN(TstDmxCompactJson)
#include "tst_dmx_compact_json.moc"
