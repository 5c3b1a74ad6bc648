#include "ChildOutputPipe.h"
#include "McpMessages.h"
#include "McpServerProcess.h"
#include "RawHttpClient.h"

#include <QRegularExpression>
#include <QtTest>

using namespace McpMessages;

namespace {

const QByteArray invalidJsonError =
    R"({"error":{"code":-32700,"message":"Invalid JSON request"},"id":null,"jsonrpc":"2.0"})";

} // namespace

// Some clients pipe the server's standard error and never read it. Logging
// must not stall serving: with that pipe full, both transports go on
// answering, the lines that do not fit are dropped, and their number is
// reported once the pipe is read again.
class TestUnreadStandardError : public QObject
{
    Q_OBJECT

private slots:
    void bothTransportsKeepAnswering_data();
    void bothTransportsKeepAnswering();
};

void TestUnreadStandardError::bothTransportsKeepAnswering_data()
{
    QTest::addColumn<QString>("loggingRules");
    QTest::newRow("default logging") << QString();
    QTest::newRow("warnings only") << QStringLiteral("*.debug=false");
}

void TestUnreadStandardError::bothTransportsKeepAnswering()
{
    QFETCH(QString, loggingRules);

    McpServerProcess server(QV_SERVER_BINARY);
    ChildOutputPipe standardError(server, STDERR_FILENO);
    QVERIFY(standardError.isValid());
    server.setEnvironmentValue("QT_LOGGING_RULES", loggingRules);
    server.tightenBounds({{ResourceLimits::maxPendingLogBytes, 4096}});
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    standardError.serverStarted();
    // Standard error does not tell when the server serves; an answer does.
    QTRY_VERIFY_WITH_TIMEOUT(statusLine(server.postMcp(rpc(1, "tools/list"))) == "HTTP/1.1 200 OK", 30000);

    // Every request logs a warning: far more than the pipe and the sink hold.
    const int rounds = 600;
    for (int i = 0; i < rounds; ++i) {
        QVERIFY(server.sendLine("not json " + QByteArray::number(i)));
        if (i % 3 == 0) {
            const QByteArray answer = server.postMcp("not json either");
            QVERIFY2(statusLine(answer) == "HTTP/1.1 200 OK", qPrintable(QString::number(i)));
            QCOMPARE(responseBody(answer), invalidJsonError);
        }
    }
    for (int i = 0; i < rounds; ++i) {
        QByteArray line;
        QVERIFY2(server.readLine(line), qPrintable(QString::number(i)));
        QCOMPARE(line, invalidJsonError);
    }
    // All that while, nobody read standard error: it is full.
    QVERIFY2(standardError.bytesHeld() >= standardError.capacity() - 512,
             qPrintable(QString::number(standardError.bytesHeld())));
    QCOMPARE(server.process().state(), QProcess::Running);

    // Read at last: the lines that were kept, whole, then the count of the others.
    const QRegularExpression report(R"(\[MCP\] Standard error was not read: (\d+) log lines dropped\.\n)");
    QByteArray log = standardError.readUntil(
        [&](const QByteArray &received) { return report.match(QString::fromUtf8(received)).hasMatch(); });
    const QRegularExpressionMatch match = report.match(QString::fromUtf8(log));
    QVERIFY2(match.hasMatch(), log.right(2000).constData());
    QVERIFY(match.captured(1).toInt() > 0);
    for (const QByteArray &line : log.split('\n')) {
        if (!line.isEmpty())
            QVERIFY2(line.startsWith("[MCP"), line.constData());
    }

    // Lines logged from now on come through again, after the report.
    QVERIFY(server.sendLine(rpc(2, "no_such_method")));
    QByteArray line;
    QVERIFY(server.readLine(line));
    const QByteArray marker = R"([MCP] Unknown method: "no_such_method")";
    log = standardError.readUntil([&](const QByteArray &received) { return received.contains(marker); });
    QVERIFY2(log.lastIndexOf(marker) > log.lastIndexOf("log lines dropped."), log.right(2000).constData());
}

QTEST_GUILESS_MAIN(TestUnreadStandardError)
#include "tst_unread_stderr_e2e.moc"
