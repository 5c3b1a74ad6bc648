#include "McpServerProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

QJsonObject toolCall(const QString &tool, const QJsonObject &arguments)
{
    return {{"jsonrpc", "2.0"},
            {"id", 7},
            {"method", "tools/call"},
            {"params", QJsonObject{{"name", tool}, {"arguments", arguments}}}};
}

// The body of the answer to one POST /mcp, or empty.
QByteArray postBody(McpServerProcess &server, const QByteArray &body)
{
    const QByteArray answer = server.postMcp(body);
    const qsizetype headerEnd = answer.indexOf("\r\n\r\n");
    return headerEnd < 0 ? QByteArray() : answer.mid(headerEnd + 4);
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
                           postBody(server, QJsonDocument(message).toJson(QJsonDocument::Compact)))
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
            QJsonDocument::fromJson(postBody(server, R"({"jsonrpc":"2.0","id":9,"method":"tools/list"})"))
                .object();
        QCOMPARE(overHttpList.value("id"), QJsonValue(9));
        QCOMPARE(server.process().state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestDeepKeyEndToEnd)
#include "tst_deep_key_e2e.moc"
