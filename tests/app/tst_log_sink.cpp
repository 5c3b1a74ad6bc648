#include "TestLimits.h"
#include "app/LogSink.h"
#include "platform/Platform.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QtTest>

#include <functional>

namespace {

// The lines dropped as the reports in `log` count them.
qint64 reportedDrops(const QByteArray &log)
{
    static const QRegularExpression report(
        R"(^\[MCP\] Standard error was not read: (\d+) log lines dropped\.$)",
        QRegularExpression::MultilineOption);
    qint64 sum = 0;
    for (auto it = report.globalMatch(QString::fromUtf8(log)); it.hasNext();)
        sum += it.next().captured(1).toLongLong();
    return sum;
}

QByteArray numberedLine(int i)
{
    return "[MCP] line " + QByteArray::number(i) + ' ' + QByteArray(60, 'x') + '\n';
}

// A pipe the test reads when it chooses to: until then, writes into it wait
// once it is full.
struct Pipe
{
    Pipe() { ok = Platform::createPipe(readEnd, writeEnd); }
    ~Pipe()
    {
        Platform::closeHandle(readEnd);
        Platform::closeHandle(writeEnd);
    }

    // Reads until `text` has come or 30 s have passed.
    QByteArray readUntil(const QByteArray &text)
    {
        return readUntil([&] { return received.contains(text); });
    }

    QByteArray readUntil(const std::function<bool()> &done)
    {
        const QDeadlineTimer deadline(30000);
        while (!done() && !deadline.hasExpired()) {
            char buffer[65536];
            const long long count = Platform::readSome(readEnd, buffer, sizeof buffer);
            if (count <= 0)
                break;
            received.append(buffer, int(count));
        }
        return received;
    }

    Platform::NativeHandle readEnd = Platform::invalidHandle;
    Platform::NativeHandle writeEnd = Platform::invalidHandle;
    QByteArray received;
    bool ok = false;
};

} // namespace

class TestLogSink : public QObject
{
    Q_OBJECT

private slots:
    void linesAreWrittenInOrder();
    void anUnreadOutputDropsLinesAndCountsThem();
    void aLongLineGoesThroughWhenNothingWaits();
};

void TestLogSink::linesAreWrittenInOrder()
{
    Pipe pipe;
    QVERIFY(pipe.ok);
    QByteArray expected;
    {
        LogSink sink(pipe.writeEnd);
        for (int i = 0; i < 50; ++i) {
            sink.write(numberedLine(i));
            expected += numberedLine(i);
        }
        QCOMPARE(pipe.readUntil(numberedLine(49)), expected);
        QVERIFY(sink.flush(10000));
        QCOMPARE(sink.droppedLines(), qint64(0));
    }
    QCOMPARE(pipe.received, expected);
}

// Nobody reads the output: writing never waits, and what does not fit is
// dropped. Once the output is read, the lines kept come whole and in order,
// and a report follows whenever everything queued has been taken, so that
// the reports count every line dropped and the last line is one of them.
void TestLogSink::anUnreadOutputDropsLinesAndCountsThem()
{
    const TestLimits::Scope limits({{ResourceLimits::maxPendingLogBytes, 1000}});
    Pipe pipe;
    QVERIFY(pipe.ok);
    LogSink sink(pipe.writeEnd);
    // Line by line until the pipe is full: the writer then waits, for good.
    int lines = 0;
    do {
        QVERIFY(lines < 1000000);
        sink.write(numberedLine(lines++));
    } while (sink.flush(200));
    QCOMPARE(sink.droppedLines(), qint64(0));
    const int flood = 20000; // over 1 MiB
    for (int i = 0; i < flood; ++i)
        sink.write(numberedLine(lines++));
    const qint64 dropped = sink.droppedLines();
    QVERIFY(dropped > 0);

    const QByteArray received = pipe.readUntil([&] { return reportedDrops(pipe.received) == dropped; });
    QCOMPARE(reportedDrops(received), dropped);
    QVERIFY2(received.endsWith(" log lines dropped.\n"), received.right(300).constData());
    int kept = 0;
    int previous = -1;
    for (const QByteArray &line : received.split('\n')) {
        if (line.isEmpty() || line.contains("log lines dropped."))
            continue;
        const int number = line.split(' ').value(2).toInt();
        QVERIFY2(line + '\n' == numberedLine(number), line.constData());
        QVERIFY(number > previous);
        previous = number;
        ++kept;
    }
    QCOMPARE(kept + dropped, qint64(lines));
    QVERIFY(sink.flush(10000));

    // Once read again, later lines come through, and nothing more is dropped.
    sink.write(numberedLine(lines));
    QCOMPARE(pipe.readUntil(numberedLine(lines)), received + numberedLine(lines));
    QCOMPARE(sink.droppedLines(), dropped);
}

void TestLogSink::aLongLineGoesThroughWhenNothingWaits()
{
    const TestLimits::Scope limits({{ResourceLimits::maxPendingLogBytes, 1000}});
    Pipe pipe;
    QVERIFY(pipe.ok);
    LogSink sink(pipe.writeEnd);
    const QByteArray longLine = "[MCP] " + QByteArray(100000, 'y') + '\n';
    sink.write(longLine);
    // Behind a line that is being written, no other line over the bound fits.
    sink.write(longLine);
    QCOMPARE(sink.droppedLines(), qint64(1));
    const QByteArray report = LogSink::droppedReport(1);
    QCOMPARE(pipe.readUntil(report), longLine + report);
}

QTEST_GUILESS_MAIN(TestLogSink)
#include "tst_log_sink.moc"
