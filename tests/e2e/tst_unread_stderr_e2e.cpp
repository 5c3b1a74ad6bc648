#include "McpMessages.h"
#include "McpServerProcess.h"
#include "RawHttpClient.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace McpMessages;

namespace {

int bytesInPipe(int readEnd)
{
    int count = 0;
    return ::ioctl(readEnd, FIONREAD, &count) == 0 ? count : -1;
}

// Reads what the pipe holds and brings, until `done` says so or 30 s pass.
QByteArray readUntil(int readEnd, const std::function<bool(const QByteArray &)> &done)
{
    QByteArray received;
    const QDeadlineTimer deadline(30000);
    while (!done(received) && !deadline.hasExpired()) {
        pollfd entry{readEnd, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0)
            continue;
        char buffer[65536];
        const ssize_t count = ::read(readEnd, buffer, sizeof buffer);
        if (count <= 0)
            break;
        received.append(buffer, count);
    }
    return received;
}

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

    int pipeEnds[2];
    QVERIFY(::pipe(pipeEnds) == 0);
    for (const int fd : pipeEnds)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    QVERIFY(::fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096) >= 0);
    const int capacity = ::fcntl(pipeEnds[0], F_GETPIPE_SZ);
    const int childEnd = pipeEnds[1];

    McpServerProcess server(QV_SERVER_BINARY);
    server.process().setChildProcessModifier([childEnd] { ::dup2(childEnd, STDERR_FILENO); });
    server.setEnvironmentValue("QT_LOGGING_RULES", loggingRules);
    server.tightenBounds({{ResourceLimits::maxPendingLogBytes, 4096}});
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    ::close(pipeEnds[1]);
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
    QVERIFY2(bytesInPipe(pipeEnds[0]) >= capacity - 512,
             qPrintable(QString::number(bytesInPipe(pipeEnds[0]))));
    QCOMPARE(server.process().state(), QProcess::Running);

    // Read at last: the lines that were kept, whole, then the count of the others.
    const QRegularExpression report(R"(\[MCP\] Standard error was not read: (\d+) log lines dropped\.\n)");
    QByteArray log = readUntil(pipeEnds[0], [&](const QByteArray &received) {
        return report.match(QString::fromUtf8(received)).hasMatch();
    });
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
    log += readUntil(pipeEnds[0], [&](const QByteArray &received) { return received.contains(marker); });
    QVERIFY2(log.lastIndexOf(marker) > log.lastIndexOf("log lines dropped."), log.right(2000).constData());
    ::close(pipeEnds[0]);
}

QTEST_GUILESS_MAIN(TestUnreadStandardError)
#include "tst_unread_stderr_e2e.moc"
