#include "McpServerProcess.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QtTest>

namespace {

QJsonObject toolCall(const QString &tool, const QJsonObject &arguments)
{
    return {{"jsonrpc", "2.0"},
            {"id", 7},
            {"method", "tools/call"},
            {"params", QJsonObject{{"name", tool}, {"arguments", arguments}}}};
}

// One POST /mcp on its own connection; the body of the answer, or empty.
QByteArray postMcp(quint16 port, const QByteArray &body)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return {};
    socket.write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                 "Accept: application/json, text/event-stream\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray received;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(20000))
        received += socket.readAll();
    received += socket.readAll();
    const qsizetype headerEnd = received.indexOf("\r\n\r\n");
    return headerEnd < 0 ? QByteArray() : received.mid(headerEnd + 4);
}

} // namespace

// A dotted key far deeper than any real path, sent to the real binary: it is
// refused with a tool error, and the server goes on serving both transports.
class TestDeepKeyEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void deepKeyIsRefused_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("overHttp");
        for (const char *tool : {"get_config_section", "set_section_config"}) {
            QTest::addRow("%s over stdio", tool) << QString::fromLatin1(tool) << false;
            QTest::addRow("%s over http", tool) << QString::fromLatin1(tool) << true;
        }
    }

    void deepKeyIsRefused()
    {
        QFETCH(QString, tool);
        QFETCH(bool, overHttp);

        McpServerProcess server(QV_SERVER_BINARY);
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        QVERIFY(server.waitForStandardError("[MCP] Quorvane MCP server event loop starting..."));

        const QString key = QStringLiteral("x.").repeated(100000);
        const QJsonObject message = toolCall(tool, {{"key", key}, {"payload", 1}});
        QJsonObject response;
        if (overHttp) {
            response = QJsonDocument::fromJson(
                           postMcp(server.httpPort(), QJsonDocument(message).toJson(QJsonDocument::Compact)))
                           .object();
        } else {
            bool ok = false;
            response = server.request(message, &ok);
            QVERIFY(ok);
        }
        const QJsonObject result = response.value("result").toObject();
        QCOMPARE(result.value("isError"), QJsonValue(true));
        const QJsonObject toolResult =
            QJsonDocument::fromJson(
                result.value("content").toArray().at(0).toObject().value("text").toString().toUtf8())
                .object();
        QCOMPARE(toolResult,
                 (QJsonObject{{"success", false}, {"error", "Section key has more than 32 segments"}}));

        // Still alive on both transports.
        bool ok = false;
        const QJsonObject list =
            server.request({{"jsonrpc", "2.0"}, {"id", 8}, {"method", "tools/list"}}, &ok);
        QVERIFY(ok);
        QVERIFY(list.value("result").toObject().contains("tools"));
        const QJsonObject overHttpList =
            QJsonDocument::fromJson(
                postMcp(server.httpPort(), R"({"jsonrpc":"2.0","id":9,"method":"tools/list"})"))
                .object();
        QCOMPARE(overHttpList.value("id"), QJsonValue(9));
        QCOMPARE(server.process().state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestDeepKeyEndToEnd)
#include "tst_deep_key_e2e.moc"
