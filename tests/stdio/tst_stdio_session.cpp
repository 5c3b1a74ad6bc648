#include "MessageCapture.h"
#include "TestLimits.h"
#include "budget/MemoryBudget.h"
#include "platform/Platform.h"
#include "stdio/McpLineReader.h"
#include "stdio/McpReceivedLine.h"
#include "stdio/McpStdioTransport.h"
#include "tools/McpServer.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

constexpr qint64 unbounded = qint64(1) << 40;

// Hands out `input` in pieces of at most `chunk` bytes, as a pipe might.
McpByteSource memorySource(const QByteArray &input, qint64 chunk)
{
    auto offset = std::make_shared<qsizetype>(0);
    return [input, chunk, offset](char *buffer, qint64 capacity) -> qint64 {
        const qint64 count = qMin<qint64>(qMin(chunk, capacity), input.size() - *offset);
        memcpy(buffer, input.constData() + *offset, static_cast<size_t>(count));
        *offset += count;
        return count;
    };
}

// Every write of the session, kept apart so that each can be checked to be
// exactly one response line.
struct RecordingSink
{
    // Fails every write from the `failFrom`-th on (counting from 1), as an
    // output whose reader went away does.
    McpByteSink sink(int failFrom = 0)
    {
        return [this, failFrom](const QByteArray &bytes) {
            QMutexLocker locker(&mutex);
            ++attempts;
            if (failFrom > 0 && attempts >= failFrom)
                return false;
            writes << bytes;
            return true;
        };
    }

    // One summary per response: its id as JSON text, then "result" or the error code.
    QStringList summaries()
    {
        QMutexLocker locker(&mutex);
        QStringList result;
        for (const QByteArray &write : qAsConst(writes)) {
            const QJsonObject response = QJsonDocument::fromJson(write).object();
            const QByteArray id =
                QJsonDocument(QJsonArray{response.value("id")}).toJson(QJsonDocument::Compact);
            const QString outcome =
                response.contains("result")
                    ? QStringLiteral("result")
                    : QString::number(response.value("error").toObject().value("code").toInt());
            result << QString::fromUtf8(id.mid(1, id.size() - 2)) + ' ' + outcome;
        }
        return result;
    }

    QMutex mutex;
    QList<QByteArray> writes;
    int attempts = 0;
};

// Tools that note their names in `ran` and succeed at once.
McpToolInvoker succeedingTools(QStringList &ran)
{
    return [&ran](const QJsonObject &toolRequest, const McpToolDone &done) {
        ran << toolRequest.value("tool").toString();
        done(QJsonObject{{"success", true}});
    };
}

QByteArray request(const QByteArray &id, const QByteArray &method)
{
    return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"" + method + "\"}";
}

} // namespace

class TestStdioSession : public QObject
{
    Q_OBJECT

private slots:
    void lineReader_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<QList<QByteArray>>("lines");

        const QByteArray longLine(300000, 'x');
        for (const qint64 chunk : {qint64(1), qint64(7), qint64(1) << 20}) {
            const auto add = [&](const char *name, const QByteArray &input, const QList<QByteArray> &lines) {
                QTest::newRow(qPrintable(QString("%1, chunk %2").arg(name).arg(chunk)))
                    << input << chunk << lines;
            };
            add("lf", "a\nbc\n", {"a", "bc"});
            add("crlf", "a\r\nbc\r\n", {"a", "bc"});
            add("mixed ends", "a\r\nb\nc\r\n", {"a", "b", "c"});
            add("last line without newline", "a\nbc", {"a", "bc"});
            add("last line ends in cr", "a\r", {"a"});
            add("empty input", "", {});
            add("empty lines kept for the caller", "\n\r\n", {"", ""});
            add("only one cr dropped", "a\r\r\n", {"a\r"});
            add("cr inside a line kept", "a\rb\n", {"a\rb"});
            add("long line", longLine + "\nend", {longLine, "end"});
        }
    }

    void lineReader()
    {
        QFETCH(QByteArray, input);
        QFETCH(qint64, chunk);
        QFETCH(QList<QByteArray>, lines);

        McpLineReader reader(memorySource(input, chunk), unbounded);
        QList<QByteArray> actual;
        QByteArray line;
        while (reader.readLine(line) == McpLineReader::Status::Line)
            actual << line;
        QCOMPARE(actual, lines);
        QCOMPARE(reader.readLine(line), McpLineReader::Status::Ended); // stays at the end
    }

    void lineReaderBound_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<QList<QByteArray>>("lines"); // "<too long>" for a line over the bound

        const QByteArray tooLong = "<too long>";
        const QByteArray endless(1 << 20, 'x');
        for (const qint64 chunk : {qint64(1), qint64(3), qint64(1) << 16}) {
            const auto add = [&](const char *name, const QByteArray &input, const QList<QByteArray> &lines) {
                QTest::newRow(qPrintable(QString("%1, chunk %2").arg(name).arg(chunk)))
                    << input << chunk << lines;
            };
            add("at the bound", "12345678\n", {"12345678"});
            add("one byte over", "123456789\nok\n", {tooLong, "ok"});
            add("crlf not counted", "12345678\r\nok", {"12345678", "ok"});
            add("cr kept inside the bound", "1234567\r\r\n", {"1234567\r"});
            add("cr over the bound", "12345678\r\r\n", {tooLong});
            add("skipped up to its newline", "123456789abcdefghij\r\nok\r\n", {tooLong, "ok"});
            add("two in a row", "123456789\nabcdefghijklmnop\nok", {tooLong, tooLong, "ok"});
            add("last line over the bound", "ok\n123456789", {"ok", tooLong});
            add("last line at the bound ending in cr", "12345678\r", {"12345678"});
            add("a megabyte without newline", endless, {tooLong});
            add("a megabyte, then a line", endless + "\nok\n", {tooLong, "ok"});
        }
    }

    // The bound holds while the line is still coming: nothing beyond it is
    // kept, however long the line, and the report comes before its end.
    void lineReaderBound()
    {
        QFETCH(QByteArray, input);
        QFETCH(qint64, chunk);
        QFETCH(QList<QByteArray>, lines);

        constexpr qint64 bound = 8;
        const McpByteSource source = memorySource(input, chunk);
        McpLineReader *watched = nullptr;
        qsizetype mostHeld = 0;
        McpLineReader reader(
            [&](char *buffer, qint64 capacity) {
                // The reader has already made room for this read.
                mostHeld = qMax(mostHeld, watched->heldBytes() - capacity);
                return source(buffer, capacity);
            },
            bound);
        watched = &reader;

        QList<QByteArray> actual;
        QByteArray line;
        for (McpLineReader::Status status; (status = reader.readLine(line)) != McpLineReader::Status::Ended;)
            actual << (status == McpLineReader::Status::TooLong ? QByteArray("<too long>") : line);
        QCOMPARE(actual, lines);
        QVERIFY2(mostHeld <= bound + 1 + chunk, qPrintable(QString::number(mostHeld)));
    }

    void session_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("responses");
        QTest::addColumn<QStringList>("toolsRun");

        const QStringList none;
        const QByteArray longArgument(1 << 20, 'z');
        QTest::newRow("blank lines give nothing") << QByteArray("\n \t \n\r\n   \n\t") << none << none;
        QTest::newRow("lf") << request("1", "initialize") + "\n" + request("2", "tools/list") + "\n"
                            << QStringList{"1 result", "2 result"} << none;
        QTest::newRow("crlf") << request("1", "initialize") + "\r\n" + request("2", "tools/list") + "\r\n"
                              << QStringList{"1 result", "2 result"} << none;
        QTest::newRow("blank lines between requests")
            << "\n" + request("1", "ping") + "\n  \n\r\n" + request("2", "ping") + "\n"
            << QStringList{"1 -32601", "2 -32601"} << none;
        QTest::newRow("last line without newline")
            << request("\"a\"", "ping") << QStringList{"\"a\" -32601"} << none;
        QTest::newRow("array is not accepted")
            << "[" + request("1", "tools/list") + "," + request("2", "tools/list") + "]\n"
            << QStringList{"null -32700"} << none;
        QTest::newRow("request split over two lines")
            << QByteArray("{\"jsonrpc\":\"2.0\",\n\"id\":1,\"method\":\"ping\"}\n")
            << QStringList{"null -32700", "null -32700"} << none;
        QTest::newRow("two objects on one line") << request("1", "ping") + request("2", "ping") + "\n"
                                                 << QStringList{"null -32700"} << none;
        QTest::newRow("unknown notification is silent")
            << QByteArray("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n") +
                   request("4", "ping")
            << QStringList{"4 -32601"} << none;
        QTest::newRow("long line") << "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"tools/"
                                      "call\",\"params\":{\"name\":\"t\",\"arguments\":{"
                                      "\"blob\":\"" +
                                          longArgument + "\"}}}\n"
                                   << QStringList{"5 result"} << QStringList{"t"};
        QTest::newRow("utf-8 line") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"tools/"
                                                  "call\",\"params\":{\"name\":\"caf\xc3\xa9\"}}")
                                    << QStringList{"6 result"} << QStringList{QStringLiteral("caf\u00e9")};
        QTest::newRow("invalid utf-8 replaced")
            << QByteArray(
                   "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/call\",\"params\":{\"name\":\"a\xff\"}}")
            << QStringList{"7 result"} << QStringList{QStringLiteral("a\ufffd")};
    }

    void session()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, responses);
        QFETCH(QStringList, toolsRun);

        QStringList ran;
        QByteArray longestArgument;
        const McpMessageHandler handler(
            McpTransportProfile::stdio(), [&](const QJsonObject &toolRequest, const McpToolDone &done) {
                ran << toolRequest.value("tool").toString();
                longestArgument = toolRequest.value("arguments").toObject().value("blob").toString().toUtf8();
                done(QJsonObject{{"success", true}});
            });
        RecordingSink sink;
        runStdioSession(memorySource(input, 4096), sink.sink(), handler);

        for (const QByteArray &write : qAsConst(sink.writes)) {
            QVERIFY2(write.endsWith('\n') && write.count('\n') == 1, write.left(200).constData());
            QVERIFY(QJsonDocument::fromJson(write).isObject());
        }
        QCOMPARE(sink.summaries(), responses);
        QCOMPARE(ran, toolsRun);
        if (QByteArray(QTest::currentDataTag()) == "long line")
            QCOMPARE(longestArgument.size(), 1 << 20);
    }

    void overlongLines_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("responses");

        // Exactly the bound of 64 bytes, blanks inside the object.
        const QByteArray base = request("1", "initialize");
        const QByteArray atBound = "{" + QByteArray(64 - base.size(), ' ') + base.mid(1);
        const QByteArray overBound = "{ " + atBound.mid(1);
        QTest::newRow("at the bound") << atBound + "\r\n" << QStringList{"1 result"};
        QTest::newRow("one byte over") << overBound + "\n" + request("2", "initialize") + "\n"
                                       << QStringList{"null -32700", "2 result"};
        QTest::newRow("blanks over the bound") << QByteArray(65, ' ') + "\n" + request("2", "tools/list")
                                               << QStringList{"null -32700", "2 result"};
        QTest::newRow("two in a row, then a request")
            << overBound + "\n" + QByteArray(100000, 'x') + "\n" + request("3", "initialize")
            << QStringList{"null -32700", "null -32700", "3 result"};
        QTest::newRow("no newline ever") << QByteArray(3 << 20, '{') << QStringList{"null -32700"};
    }

    void overlongLines()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, responses);

        const McpMessageHandler handler(McpTransportProfile::stdio(), McpToolInvoker());
        RecordingSink sink;
        QStringList log;
        {
            const TestLimits::Scope limits({{ResourceLimits::maxBodyBytes, 64}});
            MessageCapture capture;
            runStdioSession(memorySource(input, 7), sink.sink(), handler);
            log = MessageCapture::takeLines();
        }

        QCOMPARE(sink.summaries(), responses);
        const QString warning = R"(W [MCP] Invalid JSON request: "line longer than 64 bytes")";
        QCOMPARE(log.count(warning), responses.count("null -32700"));
        // The line itself is never logged: it was not kept.
        for (const QString &entry : qAsConst(log))
            QVERIFY2(entry.size() < 200, qPrintable(entry.left(200)));
        QCOMPARE(log.last(), QStringLiteral("D [MCP] EOF on stdin, stopping MCP I/O thread."));
    }

    // Once a response cannot be written, nothing more is run: the answers
    // would be lost while the tools still acted. The last request comes only
    // once the output is known to be gone.
    void failedWriteStopsTheSession()
    {
        const QByteArray call =
            R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"set_section_config"}})";
        const QByteArray input = request("1", "initialize") + "\n" + request("2", "tools/list") + "\n";
        const QString gone = QStringLiteral("W [MCP] Standard output is gone, stopping MCP I/O thread.");
        const McpByteSource first = memorySource(input, 4096);
        bool firstEnded = false;
        bool lastGiven = false;
        const McpByteSource source = [&](char *buffer, qint64 capacity) -> qint64 {
            if (!firstEnded) {
                const qint64 count = first(buffer, capacity);
                if (count > 0)
                    return count;
                firstEnded = true;
            }
            const QByteArray line = call + "\n";
            if (std::exchange(lastGiven, true) || capacity < line.size())
                return 0;
            const QDeadlineTimer deadline(10000);
            while (!MessageCapture::peekLines().contains(gone) && !deadline.hasExpired())
                std::this_thread::yield();
            memcpy(buffer, line.constData(), size_t(line.size()));
            return line.size();
        };
        QStringList ran;
        const McpMessageHandler handler(McpTransportProfile::stdio(), succeedingTools(ran));
        RecordingSink sink;
        MessageCapture capture;
        runStdioSession(source, sink.sink(2), handler);
        const QStringList log = MessageCapture::takeLines();

        QCOMPARE(sink.summaries(), QStringList{"1 result"});
        QCOMPARE(sink.attempts, 2);
        QCOMPARE(ran, QStringList());
        QCOMPARE(log.last(), gone);
        QCOMPARE(log.filter("EOF on stdin"), QStringList());
    }

    // A client of both eras probes with server/discover and may then shake
    // hands on the same stream; each line is answered in its own era, and a
    // modern notification gets no line at all.
    void probeThenHandshakeOnOneStream()
    {
        const QByteArray meta = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                                R"("io.modelcontextprotocol/clientCapabilities":{}})";
        const QByteArray input =
            R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{)" + meta + "}}\n" +
            R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2026-07-28"}})"
            "\n" +
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
            "\n" +
            request("3", "tools/list") + "\n" +
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,)" + meta +
            "}}\n" + R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"get_layers",)" +
            meta + "}}\n" + request("5", "ping") + "\n";
        QStringList ran;
        const McpMessageHandler handler(McpTransportProfile::stdio(), succeedingTools(ran));
        RecordingSink sink;
        runStdioSession(memorySource(input, 4096), sink.sink(), handler);

        QCOMPARE(sink.summaries(), (QStringList{"1 result", "2 result", "3 result", "4 result", "5 -32601"}));
        const auto resultOf = [&](int index) {
            return QJsonDocument::fromJson(sink.writes.at(index)).object().value("result").toObject();
        };
        QCOMPARE(resultOf(0).value("supportedVersions"), QJsonValue(QJsonArray{"2026-07-28"}));
        QCOMPARE(resultOf(1).value("protocolVersion"), QJsonValue("2025-11-25"));
        QCOMPARE(resultOf(2), McpServer::toolDefinitions());
        QCOMPARE(resultOf(3).value("structuredContent"), QJsonValue(QJsonObject{{"success", true}}));
        QCOMPARE(ran, QStringList{"get_layers"});
    }

    void inputWaitsForRoomInTheOutput_data()
    {
        QTest::addColumn<QByteArray>("limits");
        QTest::addColumn<bool>("toolsAnswerAtOnce");
        QTest::addColumn<int>("mostOutstanding"); // requests started and not yet answered (or written)

        // Tools that do not answer: no more than three run at once.
        QTest::newRow("requests unanswered")
            << TestLimits::text({{ResourceLimits::maxStdioRequestsInFlight, 3}}) << false << 3;
        // Tools answer at once (on another thread), but standard output is
        // not read: reading stops once the answers waiting to be written pass
        // 100 bytes (one answer is 85).
        QTest::newRow("answers unwritten")
            << TestLimits::text({{ResourceLimits::maxPendingStdioOutputBytes, 100}}) << true << 2;
    }

    // Whatever the client does not take, the session stops reading its input
    // instead of holding more: the reader is held back while the bound is
    // reached, and goes on as room comes.
    void inputWaitsForRoomInTheOutput()
    {
        QFETCH(QByteArray, limits);
        QFETCH(bool, toolsAnswerAtOnce);
        QFETCH(int, mostOutstanding);

        const int calls = 20;
        QByteArray input;
        for (int i = 0; i < calls; ++i)
            input += R"({"jsonrpc":"2.0","id":)" + QByteArray::number(i) +
                     R"(,"method":"tools/call","params":{"name":"t"}})" + "\n";
        TestLimits::apply(limits);

        QMutex mutex;
        QList<McpToolDone> held; // calls not answered yet, oldest first
        int started = 0;         // calls started
        int settled = 0;         // answered (tools that hold) or written (tools that answer)
        int peak = 0;            // most started and not settled, seen as each call starts
        QSemaphore writes;       // one permit per write the output may make
        const McpMessageHandler handler(
            McpTransportProfile::stdio(), [&](const QJsonObject &, const McpToolDone &done) {
                {
                    QMutexLocker locker(&mutex);
                    ++started;
                    peak = qMax(peak, started - settled);
                    if (!toolsAnswerAtOnce) {
                        held << done;
                        return;
                    }
                }
                // Answered on another thread, as a tool on the
                // main thread is, but before the next line.
                std::thread([&done] { done(QJsonObject{{"success", true}}); }).join();
            });
        RecordingSink sink;
        const McpByteSink recorder = sink.sink();
        const McpByteSink output = [&](const QByteArray &bytes) {
            if (toolsAnswerAtOnce) {
                writes.acquire();
                QMutexLocker locker(&mutex);
                ++settled;
            }
            return recorder(bytes);
        };
        std::atomic<bool> finished{false};
        std::thread reader([&] {
            runStdioSession(memorySource(input, 1 << 20), output, handler);
            finished = true;
        });
        // Let the session go on one step at a time, each once it has had the
        // chance to take as much as the bound allows.
        const auto outstanding = [&] {
            QMutexLocker locker(&mutex);
            return started - settled;
        };
        const auto allStarted = [&] {
            QMutexLocker locker(&mutex);
            return started == calls;
        };
        const auto settledCount = [&] {
            QMutexLocker locker(&mutex);
            return settled;
        };
        while (!finished) {
            QTRY_VERIFY(finished || allStarted() || outstanding() == mostOutstanding);
            const int before = settledCount();
            if (toolsAnswerAtOnce) {
                writes.release();
            } else {
                McpToolDone next;
                {
                    QMutexLocker locker(&mutex);
                    if (!held.isEmpty()) {
                        next = held.takeFirst();
                        ++settled;
                    }
                }
                if (next)
                    next(QJsonObject{{"success", true}});
            }
            QTRY_VERIFY(finished || settledCount() > before);
        }
        reader.join();
        TestLimits::clear();

        QCOMPARE(started, calls);
        QCOMPARE(sink.writes.size(), calls);
        QCOMPARE(peak, mostOutstanding);
    }

    // While an answer waits to be written, requests are taken one at a time:
    // a client that is not taking its answers adds them one by one, each
    // after the check of its share, instead of in a burst.
    void oneRequestAtATimeWhileAnswersWait()
    {
        QByteArray input = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"first"}})"
                           "\n";
        const int held = 4;
        for (int i = 0; i < held; ++i)
            input += R"({"jsonrpc":"2.0","id":)" + QByteArray::number(i + 2) +
                     R"(,"method":"tools/call","params":{"name":"hold"}})"
                     "\n";
        QMutex mutex;
        QList<McpToolDone> waiting; // held calls not answered yet
        int started = 0;
        int answered = 0;
        int peak = 0; // most held calls started and not answered, seen as each starts
        const McpMessageHandler handler(
            McpTransportProfile::stdio(), [&](const QJsonObject &request, const McpToolDone &done) {
                if (request.value("tool").toString() == "first") {
                    std::thread([&done] { done(QJsonObject{{"success", true}}); }).join();
                    return;
                }
                QMutexLocker locker(&mutex);
                ++started;
                peak = qMax(peak, started - answered);
                waiting << done;
            });
        QSemaphore firstWrite; // the first answer's write waits for it
        RecordingSink sink;
        const McpByteSink recorder = sink.sink();
        std::atomic<int> writes{0};
        const McpByteSink output = [&](const QByteArray &bytes) {
            if (++writes == 1)
                firstWrite.acquire();
            return recorder(bytes);
        };
        std::thread reader([&] { runStdioSession(memorySource(input, 1 << 20), output, handler); });
        const auto startedCount = [&] {
            QMutexLocker locker(&mutex);
            return started;
        };
        for (int i = 1; i <= held; ++i) {
            QTRY_COMPARE(startedCount(), i);
            McpToolDone next;
            {
                QMutexLocker locker(&mutex);
                next = waiting.takeFirst();
                ++answered;
            }
            std::thread([&next] { next(QJsonObject{{"success", true}}); }).join();
        }
        firstWrite.release();
        reader.join();
        QCOMPARE(peak, 1);
        QCOMPARE(sink.summaries(), QStringList({"1 result", "2 result", "3 result", "4 result", "5 result"}));
    }

    // Once a line is answered, what it and its tool call's answer held comes
    // down to its reply, which stays charged until written. A client that
    // does not take its replies holds no more than its share: a next line
    // that would pass it is read only once the reply is written, however
    // much room the budget has.
    void pendingRepliesHoldTheClientToItsShare()
    {
        const QByteArray first = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t"}})";
        const QByteArray second = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"t"}})";
        const qint64 answerCharge = 5000; // what the tool's answer stands for
        std::atomic<int> started{0};
        const McpMessageHandler handler(
            McpTransportProfile::stdio(), [&](const QJsonObject &, const McpToolDone &done) {
                ++started;
                McpToolOutcome outcome(QJsonObject{{"success", true}});
                outcome.memory = MemoryReservation::take(MemoryBudget::Pool::ParsedJson, answerCharge);
                QVERIFY(outcome.memory.isHeld());
                // Answered on another thread, as tools are.
                std::thread([&done, &outcome] { done(outcome); }).join();
            });
        // The reply to the first line, as it will be written.
        QByteArray firstReply;
        {
            RecordingSink probe;
            runStdioSession(memorySource(first + '\n', 1 << 20), probe.sink(), handler);
            QCOMPARE(probe.writes.size(), 1);
            firstReply = probe.writes.first();
        }
        QVERIFY(firstReply.size() < MemoryBudget::stdioLineCharge(first) + answerCharge);
        // The budget has room for everything; the share only for the first
        // reply beside the second line less a byte.
        const qint64 share = firstReply.size() + MemoryBudget::stdioLineCharge(second) - 1;
        TestLimits::apply({{ResourceLimits::maxStdioShareBytes, share}});
        QCOMPARE(MemoryBudget::inUse(MemoryBudget::Pool::ParsedJson), 0);
        started = 0;

        QSemaphore mayWrite;
        std::atomic<int> writing{0};
        RecordingSink sink;
        const McpByteSink recorder = sink.sink();
        const McpByteSink output = [&](const QByteArray &bytes) {
            ++writing;
            mayWrite.acquire();
            return recorder(bytes);
        };
        std::thread reader(
            [&] { runStdioSession(memorySource(first + '\n' + second + '\n', 1 << 20), output, handler); });

        QTRY_COMPARE(writing.load(), 1);
        QCOMPARE(MemoryBudget::inUse(MemoryBudget::Pool::ParsedJson), firstReply.size());
        QCOMPARE(started.load(), 1); // the second line waits for the first reply to be taken

        mayWrite.release();
        QTRY_COMPARE(writing.load(), 2);
        QCOMPARE(started.load(), 2);
        mayWrite.release();
        reader.join();
        TestLimits::clear();
        QCOMPARE(sink.summaries(), QStringList({"1 result", "2 result"}));
        QCOMPARE(MemoryBudget::inUse(MemoryBudget::Pool::ParsedJson), 0);
    }

    void sessionLogLines()
    {
        const QByteArray input =
            "  \n" + request("1", "ping") + "\r\n{\"jsonrpc\":\"2.0\",\"method\":\"x\"}\n[1]";
        const McpMessageHandler handler(McpTransportProfile::stdio(), McpToolInvoker());
        RecordingSink sink;
        MessageCapture capture;
        runStdioSession(memorySource(input, 5), sink.sink(), handler);
        const QStringList expected{
            "D [MCP] MCP I/O thread started. Waiting for JSON-RPC messages on stdin...",
            "D [MCP] Received line: "
            "\"{\\\"jsonrpc\\\":\\\"2.0\\\",\\\"id\\\":1,\\\"method\\\":\\\"ping\\\"}\"",
            R"(W [MCP] Unknown method: "ping")",
            "D [MCP] Received line: \"{\\\"jsonrpc\\\":\\\"2.0\\\",\\\"method\\\":\\\"x\\\"}\"",
            R"(D [MCP] Received line: "[1]")",
            R"(W [MCP] Invalid JSON request: "no error occurred")",
            "D [MCP] EOF on stdin, stopping MCP I/O thread.",
        };
        QCOMPARE(MessageCapture::takeLines(), expected);
    }

    // Each received line is logged and handed on as QDebug and a round trip
    // through QString made them, whatever bytes it holds; and a line is
    // skipped exactly when QString::trimmed() leaves nothing of it.
    void receivedLineAsQStringSeesIt_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("request") << request("1", "tools/list");
        QTest::newRow("quotes and backslashes") << QByteArray("{\"a\":\"\\\"q\\\" \\\\ \\/ \\u0041\"}");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("ascii blanks") << QByteArray(" \t\v\f\r ");
        QTest::newRow("blank then text") << QByteArray("  \t x ");
        QTest::newRow("tab and bell") << QByteArray("{\"a\":\t1}\x07");
        QTest::newRow("del") << QByteArray("{\"a\":1}\x7f");
        QTest::newRow("control right before a hex digit") << QByteArray("\x01"
                                                                        "fa");
        QTest::newRow("no-break space only") << QByteArray("\xc2\xa0 \xc2\x85");
        QTest::newRow("accented") << QByteArray("{\"name\":\"caf\xc3\xa9\"}");
        QTest::newRow("outside the basic plane") << QByteArray("\"\xf0\x9f\x8e\xb5\" \xf3\xa0\x80\x81");
        QTest::newRow("unassigned and private use") << QByteArray("\xcd\xb8 \xee\x80\x80");
        QTest::newRow("invalid utf-8") << QByteArray("{\"a\xff\xfe\":\"\xc3\"}");
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf{}");
    }

    void receivedLineAsQStringSeesIt()
    {
        QFETCH(QByteArray, line);
        const QString text = QString::fromUtf8(line);
        MessageCapture capture;
        qDebug() << "[MCP] Received line:" << text;
        const QStringList expected = MessageCapture::takeLines();

        const QByteArray handedOn = logReceivedLine(line);
        QCOMPARE(MessageCapture::takeLines(), expected);
        QCOMPARE(handedOn, text.toUtf8());
        QCOMPARE(isBlankLine(line), text.trimmed().isEmpty());
    }

    // A stop ends the wait for input; the call taken before it is answered
    // before the session returns, and a line that comes after it is not read.
    void stopReadingAnswersWhatWasTaken()
    {
        Platform::NativeHandle readEnd = Platform::invalidHandle;
        Platform::NativeHandle writeEnd = Platform::invalidHandle;
        QVERIFY(Platform::createPipe(readEnd, writeEnd));
        McpStdioStop stop;
        const McpByteSource source = [&](char *buffer, qint64 capacity) {
            return qint64(Platform::readSome(readEnd, buffer, capacity, &stop.readInterrupt()));
        };
        QMutex mutex;
        QList<McpToolDone> held;
        const McpMessageHandler handler(McpTransportProfile::stdio(),
                                        [&](const QJsonObject &, const McpToolDone &done) {
                                            QMutexLocker locker(&mutex);
                                            held << done;
                                        });
        const auto heldCount = [&] {
            QMutexLocker locker(&mutex);
            return held.size();
        };
        RecordingSink sink;
        std::atomic<bool> finished{false};
        MessageCapture capture;
        std::thread reader([&] {
            runStdioSession(source, sink.sink(), handler, &stop);
            finished = true;
        });
        const QByteArray call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t"}})";
        QVERIFY(Platform::writeAll(writeEnd, call + "\n", call.size() + 1));
        QTRY_COMPARE(heldCount(), 1);

        stop.stopReading();
        QTRY_VERIFY(MessageCapture::peekLines().contains("D [MCP] Stop requested, stopping MCP I/O thread."));
        const QByteArray later = request("2", "tools/list") + "\n";
        QVERIFY(Platform::writeAll(writeEnd, later.constData(), later.size()));
        QVERIFY(!finished); // its taken call is unanswered
        held.first()(QJsonObject{{"success", true}});
        QTRY_VERIFY(finished);
        reader.join();
        Platform::closeHandle(writeEnd);
        Platform::closeHandle(readEnd);

        QCOMPARE(sink.summaries(), QStringList{"1 result"});
        QCOMPARE(MessageCapture::takeLines().filter("EOF on stdin"), QStringList());
    }

    // The time for the last answers is up while nobody takes them: the write
    // under way ends, what is unwritten is dropped, and the session returns.
    void giveUpOutputEndsABlockedWrite()
    {
        Platform::NativeHandle readEnd = Platform::invalidHandle;
        Platform::NativeHandle writeEnd = Platform::invalidHandle;
        QVERIFY(Platform::createPipe(readEnd, writeEnd)); // never read
        McpStdioStop stop;
        std::atomic<int> started{0};
        std::atomic<int> written{0};
        const McpByteSink sink = [&](const QByteArray &bytes) {
            ++started;
            const bool ok =
                Platform::writeAll(writeEnd, bytes.constData(), bytes.size(), &stop.writeInterrupt());
            if (ok)
                ++written;
            return ok;
        };
        QByteArray input;
        for (int i = 0; i < 20; ++i) // each answer some 20 KB: more than the pipe holds
            input += request(QByteArray::number(i), "tools/list") + "\n";
        const McpMessageHandler handler(McpTransportProfile::stdio(), McpToolInvoker());
        std::atomic<bool> finished{false};
        MessageCapture capture;
        std::thread reader([&] {
            runStdioSession(memorySource(input, 1 << 20), sink, handler, &stop);
            finished = true;
        });
        // The pipe fills: a write starts and does not end.
        QTRY_VERIFY(started > written && written > 0);
        stop.giveUpOutput();
        QTRY_VERIFY(finished);
        reader.join();
        QVERIFY(written < 20); // the rest was dropped
        // Not a broken output: nothing to warn about.
        QCOMPARE(MessageCapture::takeLines().filter("Standard output is gone"), QStringList());
        Platform::closeHandle(writeEnd);
        Platform::closeHandle(readEnd);
    }

    // Tool calls leave the reading thread and run where the McpServer lives;
    // a request that runs no tool is answered without waiting for them.
    void toolCallsRunOnTheServerThread()
    {
        McpServer server(nullptr);
        const QByteArray call =
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_config"}})";
        const QByteArray input =
            call + "\n" + request("2", "tools/list") + "\n" + QByteArray(call).replace(":1,", ":3,");
        // A tool refused at once (no configuration server) completes within
        // handleToolCall, so its completion runs on the thread the call ran on.
        QMutex mutex;
        QList<QThread *> ranOn;
        const McpToolInvoker toServer = queuedToolInvoker(&server);
        const McpMessageHandler handler(McpTransportProfile::stdio(),
                                        [&](const QJsonObject &toolRequest, McpToolDone done) {
                                            toServer(toolRequest, [&, done](McpToolOutcome outcome) {
                                                {
                                                    QMutexLocker locker(&mutex);
                                                    ranOn << QThread::currentThread();
                                                }
                                                done(std::move(outcome));
                                            });
                                        });
        RecordingSink sink;
        std::atomic<bool> finished{false};
        QThread *readingThread = nullptr;
        std::thread reader([&] {
            readingThread = QThread::currentThread();
            runStdioSession(memorySource(input, 64), sink.sink(), handler);
            finished = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 30000);
        reader.join();

        QCOMPARE(ranOn.size(), 2);
        for (QThread *thread : std::as_const(ranOn)) {
            QCOMPARE(thread, server.thread());
            QVERIFY(thread != readingThread);
        }

        QStringList summaries = sink.summaries();
        summaries.sort();
        QCOMPARE(summaries, (QStringList{"1 result", "2 result", "3 result"}));
        for (const QByteArray &write : std::as_const(sink.writes)) {
            const QJsonObject response = QJsonDocument::fromJson(write).object();
            if (response.value("id") == QJsonValue(2))
                continue;
            const QJsonObject result = response.value("result").toObject();
            QCOMPARE(result.value("isError"), QJsonValue(true));
            QCOMPARE(result.value("content").toArray().first().toObject().value("text").toString(),
                     QStringLiteral(R"({"error":"McpConfigServer is null","success":false})"));
        }
    }

    void everyToolCallAnsweredOnce_data()
    {
        QTest::addColumn<bool>("answerTwice");
        QTest::addColumn<QJsonObject>("expected");

        QTest::newRow("completion let go") << false << McpToolDone::droppedResult();
        QTest::newRow("answered twice") << true << QJsonObject{{"success", true}, {"data", "first"}};
    }

    // A tool whose completion is let go unanswered (here on the reading
    // thread) is answered with a tool failure, and one answered twice once:
    // each call gets one line, and the stream reads on past its bound of
    // calls in flight.
    void everyToolCallAnsweredOnce()
    {
        QFETCH(bool, answerTwice);
        QFETCH(QJsonObject, expected);

        const int calls = 5;
        QByteArray input;
        for (int i = 0; i < calls; ++i) {
            input += R"({"jsonrpc":"2.0","id":)" + QByteArray::number(i) +
                     R"(,"method":"tools/call","params":{"name":"t"}})" + "\n";
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(answerTwice ? "answered a second time"
                                                                              : "without an answer"));
        }
        qputenv("QUORVANE_MCP_TEST_LIMITS", "maxStdioRequestsInFlight=2");
        // A debug build would stop at the second answer; this shows what a
        // release build does with it.
        McpToolDone::setSecondAnswerAsserts(false);
        const McpMessageHandler handler(McpTransportProfile::stdio(),
                                        [answerTwice](const QJsonObject &, const McpToolDone &done) {
                                            if (!answerTwice)
                                                return;
                                            done(QJsonObject{{"success", true}, {"data", "first"}});
                                            done(QJsonObject{{"success", true}, {"data", "second"}});
                                        });
        RecordingSink sink;
        std::atomic<bool> finished{false};
        std::thread reader([&] {
            runStdioSession(memorySource(input, 1 << 20), sink.sink(), handler);
            finished = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 30000);
        reader.join();
        McpToolDone::setSecondAnswerAsserts(true);
        qunsetenv("QUORVANE_MCP_TEST_LIMITS");

        QStringList summaries = sink.summaries();
        summaries.sort();
        QCOMPARE(summaries, (QStringList{"0 result", "1 result", "2 result", "3 result", "4 result"}));
        for (const QByteArray &write : std::as_const(sink.writes)) {
            const QJsonObject result = QJsonDocument::fromJson(write).object().value("result").toObject();
            QCOMPARE(result.value("isError").toBool(), !answerTwice);
            const QString text =
                result.value("content").toArray().first().toObject().value("text").toString();
            QCOMPARE(QJsonDocument::fromJson(text.toUtf8()).object(), expected);
        }
    }
};

QTEST_GUILESS_MAIN(TestStdioSession)
#include "tst_stdio_session.moc"
