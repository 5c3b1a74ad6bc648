#include "McpMessages.h"
#include "McpServerProcess.h"
#include "tools/McpServer.h"
#include "tools/McpToolRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace McpMessages;

namespace {

// The response to a tools/list over HTTP, or an empty object.
QJsonObject httpToolsList(McpServerProcess &server)
{
    const QByteArray answer = server.postMcp(rpc(9, "tools/list"));
    if (!answer.startsWith("HTTP/1.1 200"))
        return {};
    return parsed(answer.mid(answer.indexOf("\r\n\r\n") + 4));
}

bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

#ifdef Q_OS_UNIX
// The next line written into `fd`, or what came before the writer closed or
// 30 s passed.
QByteArray readLineFrom(int fd)
{
    QByteArray received;
    while (!received.contains('\n')) {
        pollfd entry{fd, POLLIN, 0};
        char buffer[4096];
        const ssize_t count = ::poll(&entry, 1, 30000) > 0 ? ::read(fd, buffer, sizeof buffer) : -1;
        if (count <= 0)
            break;
        received.append(buffer, count);
    }
    return received;
}
#endif

// A value of the process's status file in /proc, in kB.
qint64 statusKilobytes(qint64 pid, const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).simplified().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

// The real binary over a pipe, as an MCP client that starts it would see it.
class TestStdioEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void toolsListReturnsTheWholeCatalogue()
    {
        McpServerProcess server(QV_SERVER_BINARY);
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        bool ok = false;
        const QJsonObject response = server.request(rpc(1, "tools/list"), &ok);
        QVERIFY(ok);
        QCOMPARE(response.value("id"), QJsonValue(1));
        const QJsonObject catalogue = response.value("result").toObject();
        QCOMPARE(catalogue.value("tools").toArray().size(), mcpToolRegistry().size());
        QCOMPARE(catalogue, McpServer::toolDefinitions());
    }

    void framing_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("ids"); // the ids of the responses, in order

        QTest::newRow("blank lines give no output")
            << "\n   \n\t\n\r\n" + rpc(1, "initialize") + "\n \n" + rpc(2, "initialize") + "\n"
            << QStringList{"1", "2"};
        QTest::newRow("crlf") << rpc(1, "initialize") + "\r\n" + rpc(2, "tools/list") + "\r\n"
                              << QStringList{"1", "2"};
        QTest::newRow("array gives one parse error")
            << "[" + rpc(1, "initialize") + "," + rpc(2, "initialize") + "]\n" + rpc(3, "initialize") + "\n"
            << QStringList{"null", "3"};
        QTest::newRow("notification gives no output")
            << "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n" + rpc(4, "ping") + "\n"
            << QStringList{"4"};
    }

    // Each case ends with a request that is answered, so anything written for
    // the lines before it would show up first.
    void framing()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, ids);

        McpServerProcess server(QV_SERVER_BINARY);
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        QVERIFY(server.write(input));
        QStringList actual;
        for (int i = 0; i < ids.size(); ++i) {
            QByteArray line;
            QVERIFY2(server.readLine(line), qPrintable(QString::number(i)));
            const QJsonObject response = parsed(line);
            actual << QString::fromUtf8(QJsonDocument(QJsonArray{response.value("id")})
                                            .toJson(QJsonDocument::Compact)
                                            .chopped(1)
                                            .mid(1));
            if (response.value("id").isNull())
                QCOMPARE(response.value("error").toObject().value("code").toInt(), -32700);
        }
        QCOMPARE(actual, ids);
    }

    void lastLineWithoutNewlineIsAnsweredBeforeEof()
    {
        McpServerProcess server(QV_SERVER_BINARY);
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        QVERIFY(server.write(rpc("last", "initialize")));
        server.closeInput();
        QByteArray line;
        QVERIFY(server.readLine(line));
        QCOMPARE(parsed(line).value("id"), QJsonValue("last"));
        QVERIFY(server.waitForStandardError("[MCP] EOF on stdin, stopping MCP I/O thread."));
        const QByteArray log = server.standardError();
        QVERIFY(log.indexOf("[MCP] Handled initialize.") < log.indexOf("[MCP] EOF on stdin"));
    }

    void standardOutputCarriesOnlyResponses()
    {
        McpServerProcess server(QV_SERVER_BINARY);
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        const QByteArray input = rpc(1, "initialize") + "\n" + rpc(2, "tools/list") + "\n" +
                                 "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/"
                                 "call\",\"params\":{\"name\":\"no_such_tool\"}}\n" +
                                 "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/"
                                 "call\",\"params\":{\"name\":\"get_config\"}}\n" +
                                 "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n" +
                                 "not json at all\n" + rpc(5, "Initialize") +
                                 "\n{\"jsonrpc\":\"1.0\",\"id\":6}\n" + rpc(7, "ping");
        QVERIFY(server.write(input));
        server.closeInput();
        QVERIFY(server.waitForStandardError("[MCP] EOF on stdin"));
        // Standard error may be collected before the last response on standard
        // output; nothing is written after the end of input, so waiting is safe.
        QVERIFY(server.waitUntil([&server] { return server.pendingOutput().count('\n') >= 8; }, 30000));

        const QList<QByteArray> lines = server.pendingOutput().split('\n');
        QCOMPARE(lines.last(), QByteArray()); // every response ends its line
        QCOMPARE(lines.size() - 1, 8);
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QJsonObject response = parsed(lines.at(i));
            QVERIFY2(response.value("jsonrpc") == QJsonValue("2.0"), lines.at(i).constData());
            QVERIFY2(response.contains("id"), lines.at(i).constData());
            QVERIFY2(response.contains("result") != response.contains("error"), lines.at(i).constData());
        }
        // The tool call that failed is a result flagged as an error, not a
        // JSON-RPC error. (Tool calls may be answered after later lines.)
        const auto failedCall = std::find_if(lines.cbegin(), lines.cend(), [](const QByteArray &line) {
            return parsed(line).value("id") == QJsonValue(3);
        });
        QVERIFY(failedCall != lines.cend());
        QCOMPARE(parsed(*failedCall).value("result").toObject().value("isError"), QJsonValue(true));
    }

    void keepsServingAfterStandardInputEnds()
    {
        McpServerProcess server(QV_SERVER_BINARY);
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        server.closeInput();
        QVERIFY(server.waitForStandardError("[MCP] EOF on stdin, stopping MCP I/O thread."));
        QVERIFY(server.waitForStandardError("[MCP] Quorvane MCP server event loop starting..."));
        QCOMPARE(server.process().state(), QProcess::Running);

        // The HTTP transport still answers once the I/O thread is gone.
        const QJsonObject response = httpToolsList(server);
        QCOMPARE(response.value("id"), QJsonValue(9));
        QCOMPARE(response.value("result").toObject().value("tools").toArray().size(),
                 mcpToolRegistry().size());
        QCOMPARE(server.process().state(), QProcess::Running);
    }

    // The client stops reading standard output. The next response cannot be
    // written: the stdio side stops with one warning, and neither a signal
    // nor the error ends the process, which keeps serving HTTP.
    void goneStandardOutputStopsOnlyStdio()
    {
#ifndef Q_OS_UNIX
        QSKIP("Puts a pipe of its own in place of the child's standard output, which needs POSIX");
#else
        int output[2];
        QVERIFY(::pipe(output) == 0);
        for (const int fd : output)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        McpServerProcess server(QV_SERVER_BINARY);
        const int childOutput = output[1];
        server.process().setChildProcessModifier([childOutput] { ::dup2(childOutput, STDOUT_FILENO); });
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        ::close(output[1]);

        QVERIFY(server.sendLine(rpc(1, "initialize")));
        QVERIFY(parsed(readLineFrom(output[0])).contains("result"));
        ::close(output[0]);
        QVERIFY(server.sendLine(rpc(2, "tools/list")));
        QVERIFY(server.waitForStandardError("[MCP] Standard output is gone, stopping MCP I/O thread."));
        // Lines are read as they come, so only a line sent after the stop
        // tells whether reading went on.
        QVERIFY(server.sendLine(rpc(3, "tools/list")));

        const QJsonObject response = httpToolsList(server);
        QCOMPARE(response.value("result").toObject().value("tools").toArray().size(),
                 mcpToolRegistry().size());
        QCOMPARE(server.process().state(), QProcess::Running);
        QCOMPARE(server.standardError().count("Standard output is gone"), 1);
        // Nothing more was read: the third request was never received.
        QVERIFY(!server.standardError().contains("\\\"id\\\":3"));
#endif
    }

    // Without a guard the framework's first descriptors would take the free
    // numbers 0, 1 and 2: its own notifier read as input, log lines written
    // into a socket.
    void closedStandardStreamsAtStart()
    {
#ifndef Q_OS_UNIX
        QSKIP("Closes the child's standard descriptors before it starts, which needs POSIX");
#else
        McpServerProcess server(QV_SERVER_BINARY);
        server.process().setChildProcessModifier([] {
            for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
                ::close(fd);
        });
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(acceptsConnections(server.httpPort()), 30000);
        for (int round = 0; round < 3; ++round) {
            const QJsonObject response = httpToolsList(server);
            QCOMPARE(response.value("result").toObject().value("tools").toArray().size(),
                     mcpToolRegistry().size());
        }
        QCOMPARE(server.process().state(), QProcess::Running);
#endif
    }

    // A line that never ends is answered once it passes the bound, and its
    // bytes are dropped as they come: the server's peak memory stays flat
    // while many times the bound streams in.
    void overlongLineIsAnsweredAndNotKept()
    {
        McpServerProcess server(QV_SERVER_BINARY);
        server.tightenBounds({{ResourceLimits::maxBodyBytes, 4096}});
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        QVERIFY(server.waitForStandardError("[MCP] MCP I/O thread started."));

        QVERIFY(server.write(QByteArray(8192, '{')));
        QByteArray line;
        QVERIFY(server.readLine(line));
        QCOMPARE(parsed(line).value("id"), QJsonValue(QJsonValue::Null));
        QCOMPARE(parsed(line).value("error").toObject().value("code").toInt(), -32700);
        QVERIFY(server.waitForStandardError(R"([MCP] Invalid JSON request: "line longer than 4096 bytes")"));

        const qint64 pid = server.process().processId();
        const qint64 peakBefore = statusKilobytes(pid, "VmHWM"); // -1 without /proc
        const QByteArray megabyte(1 << 20, 'x');
        for (int i = 0; i < 64; ++i)
            QVERIFY(server.write(megabyte));
        // The end of that line, then a request that is answered normally.
        QVERIFY(server.sendLine(QByteArray()));
        QVERIFY(server.sendLine(rpc(2, "initialize")));
        QVERIFY(server.readLine(line));
        QCOMPARE(parsed(line).value("id"), QJsonValue(2));
        QCOMPARE(server.standardError().count("Invalid JSON request"), 1);
        if (peakBefore < 0)
            QSKIP("no /proc here to read the server's peak memory from");
        const qint64 growth = statusKilobytes(pid, "VmHWM") - peakBefore;
        QVERIFY2(growth < 16 * 1024, qPrintable(QStringLiteral("peak grew by %1 kB").arg(growth)));
    }

    void raisesTheOpenFileSoftLimit()
    {
#ifndef Q_OS_UNIX
        QSKIP("Lowers the child's soft limit of open files, which needs POSIX");
#else
        constexpr rlim_t lowered = 256;
        rlimit limit{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
        if (limit.rlim_max <= lowered)
            QSKIP("the hard limit of open files leaves no room below it");
        McpServerProcess server(QV_SERVER_BINARY);
        server.process().setChildProcessModifier([] {
            rlimit childLimit{};
            ::getrlimit(RLIMIT_NOFILE, &childLimit);
            childLimit.rlim_cur = lowered;
            ::setrlimit(RLIMIT_NOFILE, &childLimit);
        });
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        QVERIFY(server.waitForStandardError("[MCP] MCP I/O thread started."));

        QFile limits(QStringLiteral("/proc/%1/limits").arg(server.process().processId()));
        if (!limits.open(QIODevice::ReadOnly))
            QSKIP("no /proc here to read the server's limits from");
        QList<QByteArray> fields;
        for (const QByteArray &row : limits.readAll().split('\n')) {
            if (row.startsWith("Max open files"))
                fields = row.simplified().split(' ');
        }
        QCOMPARE(fields.size(), 6); // Max open files <soft> <hard> files
        const QByteArray hard = limit.rlim_max == RLIM_INFINITY ? QByteArray("unlimited")
                                                                : QByteArray::number(quint64(limit.rlim_max));
        QCOMPARE(fields.at(4), hard);
        QCOMPARE(fields.at(3), hard);
#endif
    }

    // A parent may share non-blocking descriptors with the server: an input
    // with nothing in it yet has not ended, and a full output pipe is no
    // reason to drop a response.
    void nonBlockingStandardStreams()
    {
#ifndef Q_OS_LINUX
        QSKIP("Sets O_NONBLOCK and the pipe size of the child's descriptors, which needs Linux");
#else
        McpServerProcess server(QV_SERVER_BINARY);
        server.process().setChildProcessModifier([] {
            for (int fd : {STDIN_FILENO, STDOUT_FILENO})
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            // Smaller than the catalogue, so its response cannot go out in one write.
            ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 4096);
        });
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        // The request goes out only once the server is reading an empty input.
        QVERIFY(server.waitForStandardError("[MCP] MCP I/O thread started."));
        bool ok = false;
        const QJsonObject response = server.request(rpc(1, "tools/list"), &ok);
        QVERIFY2(ok, server.standardError().right(200).constData());
        QCOMPARE(response.value("result").toObject(), McpServer::toolDefinitions());
        server.closeInput();
        QVERIFY(server.waitForStandardError("[MCP] EOF on stdin, stopping MCP I/O thread."));
#endif
    }

    void closedStandardInputIsItsEnd()
    {
#ifndef Q_OS_UNIX
        QSKIP("Closes the child's standard input descriptor before it starts, which needs POSIX");
#else
        McpServerProcess server(QV_SERVER_BINARY);
        server.process().setChildProcessModifier([] { ::close(STDIN_FILENO); });
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        QVERIFY(server.waitForStandardError("[MCP] EOF on stdin, stopping MCP I/O thread."));
        QVERIFY(server.waitForStandardError("[MCP] Quorvane MCP server event loop starting..."));
        QVERIFY(!server.standardError().contains("[MCP] Received line:"));
        QCOMPARE(server.pendingOutput(), QByteArray());
        QCOMPARE(server.process().state(), QProcess::Running);
#endif
    }
};

QTEST_GUILESS_MAIN(TestStdioEndToEnd)
#include "tst_stdio_e2e.moc"
