#include "ToolFixture.h"
#include "tools/McpToolDone.h"
#include "tools/McpToolResults.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <optional>
#include <thread>

namespace {

// What a handler does with the completion it was given; the copy it gets is
// gone once it returns, unless it keeps one.
using Handling = void (*)(McpToolDone done);

// Every answer a completion gave, where it ran, and whether it ran inside the
// handler or later, from the event loop.
struct Answers
{
    McpToolDone completion()
    {
        return [this](McpToolOutcome outcome) {
            results << outcome.result;
            threads << QThread::currentThread();
            insideHandler << handling;
        };
    }

    QList<QJsonObject> results;
    QList<QThread *> threads;
    QList<bool> insideHandler;
    bool handling = false;
};

const QJsonObject answered{{"success", true}, {"data", "first"}};
const QJsonObject answeredAgain{{"success", true}, {"data", "second"}};

} // namespace

Q_DECLARE_METATYPE(Handling)
Q_DECLARE_METATYPE(ConfigToolBody)

// Every tool call is answered once: a completion that is let go unanswered
// answers with a tool failure, and a second answer goes nowhere.
class TestToolCompletion : public QObject
{
    Q_OBJECT

private slots:
    // A fresh application for every test, so that one can show what happens
    // once it is gone.
    void init()
    {
        application.emplace(argc, argv);
        // A debug build stops at a second answer; these tests show what a
        // release build does with one instead.
        McpToolDone::setSecondAnswerAsserts(false);
    }

    void cleanup()
    {
        McpToolDone::setSecondAnswerAsserts(true);
        application.reset();
    }

    void answeredOnce_data()
    {
        QTest::addColumn<Handling>("handling");
        QTest::addColumn<QJsonObject>("expected");
        QTest::addColumn<bool>("expectedInsideHandler");
        QTest::addColumn<QString>("expectedWarning");

        QTest::newRow("answered") << Handling([](McpToolDone done) { done(answered); }) << answered << true
                                  << QString();
        QTest::newRow("let go unanswered")
            << Handling([](McpToolDone) {}) << McpToolDone::droppedResult() << false << "without an answer";
        QTest::newRow("let go unanswered by every copy") << Handling([](McpToolDone done) {
            const McpToolDone copy = done;
            const McpToolDone another = copy;
        }) << McpToolDone::droppedResult() << false << "without an answer";
        QTest::newRow("let go on a worker thread") << Handling([](McpToolDone done) {
            std::thread([&done] { const McpToolDone last = std::move(done); }).join();
        }) << McpToolDone::droppedResult() << false << "without an answer";
        QTest::newRow("answered twice") << Handling([](McpToolDone done) {
            done(answered);
            done(answeredAgain);
        }) << answered << true << "answered a second time";
        QTest::newRow("answered by two copies") << Handling([](McpToolDone done) {
            const McpToolDone copy = done;
            copy(answered);
            done(answeredAgain);
        }) << answered << true << "answered a second time";
    }

    // One answer whatever the handler does, on the main thread; one that
    // was let go arrives from the event loop, not from inside the code that
    // let it go.
    void answeredOnce()
    {
        QFETCH(Handling, handling);
        QFETCH(QJsonObject, expected);
        QFETCH(bool, expectedInsideHandler);
        QFETCH(QString, expectedWarning);

        if (!expectedWarning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(expectedWarning));
        QTest::failOnWarning(QRegularExpression(".*"));
        Answers answers;
        answers.handling = true;
        handling(answers.completion());
        answers.handling = false;
        QTRY_COMPARE(answers.results.size(), 1);
        // Anything more would be posted by now too.
        QCoreApplication::processEvents();

        QCOMPARE(answers.results, QList<QJsonObject>{expected});
        QCOMPARE(answers.threads.constFirst(), QThread::currentThread());
        QCOMPARE(answers.insideHandler, QList<bool>{expectedInsideHandler});
    }

    // Answers from two threads at once: one gets through.
    void answeredFromTwoThreadsAtOnce()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("answered a second time"));
        std::atomic<int> count{0};
        const McpToolDone done = [&count](McpToolOutcome) { ++count; };
        std::atomic<bool> go{false};
        const auto answer = [&] {
            while (!go) {
            }
            done(answered);
        };
        std::thread first(answer);
        std::thread second(answer);
        go = true;
        first.join();
        second.join();
        QCoreApplication::processEvents();
        QCOMPARE(count.load(), 1);
    }

    // At static teardown, when the application is gone, nothing would run
    // the answer: it is not run, here or later, and nothing breaks.
    void notAnsweredOnceTheApplicationIsGone()
    {
        QTest::failOnWarning(QRegularExpression(".*"));
        bool ran = false;
        std::optional<McpToolDone> done(McpToolDone([&ran](McpToolOutcome) { ran = true; }));
        application.reset();
        done.reset();
        QVERIFY(!ran);
        application.emplace(argc, argv);
        QCoreApplication::processEvents();
        QVERIFY(!ran);
    }

    void turnGivenBack_data()
    {
        QTest::addColumn<ConfigToolBody>("body");
        QTest::addColumn<QJsonObject>("expected");
        QTest::addColumn<QString>("expectedWarning");

        QTest::newRow("let go at once")
            << ConfigToolBody([](McpServer &, const QJsonObject &, McpToolDone) {})
            << McpToolDone::droppedResult() << "without an answer";
        QTest::newRow("let go after its write")
            << ConfigToolBody([](McpServer &server, const QJsonObject &, McpToolDone done) {
                   server.postConfig({{"currentStyle", "Lost"}}, [done](const ConfigOutcome &) {});
               })
            << McpToolDone::droppedResult() << "without an answer";
        QTest::newRow("answered twice")
            << ConfigToolBody([](McpServer &, const QJsonObject &, McpToolDone done) {
                   done(answered);
                   done(answeredAgain);
               })
            << answered << "answered a second time";
    }

    // A writing tool whose handler loses its completion, or answers twice,
    // gets one answer and gives its turn with the main application back:
    // a write and a read sent after it, which wait for that turn, run.
    void turnGivenBack()
    {
        QFETCH(ConfigToolBody, body);
        QFETCH(QJsonObject, expected);
        QFETCH(QString, expectedWarning);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(expectedWarning));
        ToolFixture fixture;
        QVERIFY(fixture.listening);
        QList<QJsonObject> broken;
        std::optional<QJsonObject> write;
        std::optional<QJsonObject> read;
        writingTool(body)(fixture.server, {},
                          [&broken](McpToolOutcome outcome) { broken << outcome.result; });
        fixture.server.handleToolCall(
            {{"tool", "set_current_style"}, {"arguments", QJsonObject{{"style", "After"}}}},
            [&write](McpToolOutcome outcome) { write = outcome.result; });
        fixture.server.handleToolCall({{"tool", "get_current_style"}},
                                      [&read](McpToolOutcome outcome) { read = outcome.result; });
        QTRY_VERIFY(write && read);

        QCOMPARE(broken, QList<QJsonObject>{expected});
        const QJsonObject after{{"success", true}, {"currentStyle", "After"}};
        QCOMPARE(*write, after);
        QCOMPARE(*read, after);
        QCOMPARE(fixture.postedPatches().constLast(), (QJsonObject{{"currentStyle", "After"}}));
    }

private:
    int argc = 1;
    char name[20] = "tst_tool_completion";
    char *argv[2] = {name, nullptr};
    std::optional<QCoreApplication> application;
};

QTEST_APPLESS_MAIN(TestToolCompletion)
#include "tst_tool_completion.moc"
