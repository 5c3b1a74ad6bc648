#include "McpServer.h"
#include "McpServerProcess.h"
#include "McpToolRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

QByteArray request(const QByteArray &id, const QByteArray &method)
{
    return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"" + method + "\"}";
}

QJsonObject parse(const QByteArray &line)
{
    return QJsonDocument::fromJson(line).object();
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
        const QJsonObject response =
            server.request(QJsonObject{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}, &ok);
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
            << "\n   \n\t\n\r\n" + request("1", "initialize") + "\n \n" + request("2", "initialize") + "\n"
            << QStringList{"1", "2"};
        QTest::newRow("crlf") << request("1", "initialize") + "\r\n" + request("2", "tools/list") + "\r\n"
                              << QStringList{"1", "2"};
        QTest::newRow("array gives one parse error")
            << "[" + request("1", "initialize") + "," + request("2", "initialize") + "]\n" +
                   request("3", "initialize") + "\n"
            << QStringList{"null", "3"};
        QTest::newRow("notification gives no output")
            << "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n" + request("4", "ping") +
                   "\n"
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
            const QJsonObject response = parse(line);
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
        QVERIFY(server.write(request("\"last\"", "initialize")));
        server.closeInput();
        QByteArray line;
        QVERIFY(server.readLine(line));
        QCOMPARE(parse(line).value("id"), QJsonValue("last"));
        QVERIFY(server.waitForStandardError("[MCP] EOF on stdin, stopping MCP I/O thread."));
        const QByteArray log = server.standardError();
        QVERIFY(log.indexOf("[MCP] Handled initialize.") < log.indexOf("[MCP] EOF on stdin"));
    }

    void standardOutputCarriesOnlyResponses()
    {
        McpServerProcess server(QV_SERVER_BINARY);
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        const QByteArray input = request("1", "initialize") + "\n" + request("2", "tools/list") + "\n" +
                                 "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/"
                                 "call\",\"params\":{\"name\":\"no_such_tool\"}}\n" +
                                 "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/"
                                 "call\",\"params\":{\"name\":\"get_config\"}}\n" +
                                 "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n" +
                                 "not json at all\n" + request("5", "Initialize") +
                                 "\n{\"jsonrpc\":\"1.0\",\"id\":6}\n" + request("7", "ping");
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
            const QJsonObject response = parse(lines.at(i));
            QVERIFY2(response.value("jsonrpc") == QJsonValue("2.0"), lines.at(i).constData());
            QVERIFY2(response.contains("id"), lines.at(i).constData());
            QVERIFY2(response.contains("result") != response.contains("error"), lines.at(i).constData());
        }
        // The tool call that failed is a result flagged as an error, not a JSON-RPC error.
        QCOMPARE(parse(lines.at(2)).value("result").toObject().value("isError"), QJsonValue(true));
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
        const QByteArray answer = server.postMcp(request("9", "tools/list"));
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.left(200).constData());
        const QJsonObject response = parse(answer.mid(answer.indexOf("\r\n\r\n") + 4));
        QCOMPARE(response.value("id"), QJsonValue(9));
        QCOMPARE(response.value("result").toObject().value("tools").toArray().size(),
                 mcpToolRegistry().size());
        QCOMPARE(server.process().state(), QProcess::Running);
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
        const QJsonObject response =
            server.request(QJsonObject{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}, &ok);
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
