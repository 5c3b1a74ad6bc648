#include "http/HttpLineSplitter.h"

#include <QtTest>

using Result = HttpLineSplitter::Result;

class TestHttpLineSplitter : public QObject
{
    Q_OBJECT
private slots:
    void splitsAndBounds_data();
    void splitsAndBounds();
};

Q_DECLARE_METATYPE(HttpLineSplitter::Result)

// Each piece goes in on its own, as the bytes of a socket would; `taken` is
// what came out, a line as "<line>/<bytes it used>", "..." for a piece that
// ended within a line, "!" for a line past the room.
void TestHttpLineSplitter::splitsAndBounds_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<qint64>("room");
    QTest::addColumn<QByteArray>("taken");

    QTest::newRow("lines in one piece")
        << QByteArrayList{"a\r\nbc\n\n"} << qint64(10) << QByteArray("a/3 bc/3 /1");
    QTest::newRow("a line split across pieces")
        << QByteArrayList{"ab", "c\r", "\nd"} << qint64(10) << QByteArray("... ... abc/5 ...");
    QTest::newRow("carriage return alone stays")
        << QByteArrayList{"a\rb\n"} << qint64(10) << QByteArray("a\rb/4");
    QTest::newRow("line end exactly at the room")
        << QByteArrayList{"abc\r\n"} << qint64(5) << QByteArray("abc/5");
    QTest::newRow("line end one past the room") << QByteArrayList{"abcd\r\n"} << qint64(5) << QByteArray("!");
    QTest::newRow("unended line past the room, in pieces")
        << QByteArrayList{"abc", "def"} << qint64(5) << QByteArray("... !");
}

void TestHttpLineSplitter::splitsAndBounds()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(qint64, room);

    HttpLineSplitter splitter;
    QByteArrayList taken;
    for (const QByteArray &piece : pieces) {
        const char *data = piece.constData();
        const char *const end = data + piece.size();
        while (data != end) {
            QByteArray line;
            const Result result = splitter.take(data, end, room, line);
            if (result == Result::Line) {
                taken << line + '/' + QByteArray::number(splitter.lastLineBytes());
            } else if (result == Result::NeedMore) {
                QCOMPARE(data, end); // all of the piece is kept
                taken << "...";
            } else {
                taken << "!";
                break;
            }
        }
    }
    QTEST(taken.join(' '), "taken");
}

QTEST_APPLESS_MAIN(TestHttpLineSplitter)
#include "tst_http_line_splitter.moc"
