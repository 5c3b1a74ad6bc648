/*
 * Sends one oversized section key to a freshly started server in each data row, then checks the
 * refusal and that the same process still answers. The data function crosses two tools with two
 * transports, and the test body picks stdio or HTTP from the row's flag. The follow-up requests
 * use both transports whichever one carried the key.
 */
#include "McpMessages.h"
#include "McpServerProcess.h"
#include "RawHttpClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace McpMessages;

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

        // Local to the row, so a server brought down by one key cannot affect the next row.
        McpServerProcess server(QV_SERVER_BINARY);
        QString error;
        QVERIFY2(server.startServing(&error), qPrintable(error));

        // 100000 repeats of two characters give a 200000-character key with 100000 dots, against
        // the 32 segments named in the expected error.
        const QString key = QStringLiteral("x.").repeated(100000);
        const QByteArray message = toolCall(7, tool, {{"key", key}, {"payload", 1}});
        QJsonObject response;
        if (overHttp) {
            response = parsed(responseBody(server.postMcp(message)));
        } else {
            bool ok = false;
            response = server.request(message, &ok);
            QVERIFY(ok);
        }
        // The refusal arrives as a JSON-RPC result flagged isError, so a protocol-level error
        // object would fail here.
        QCOMPARE(response.value("result").toObject().value("isError"), QJsonValue(true));
        QCOMPARE(toolResult(response),
                 (QJsonObject{{"success", false}, {"error", "Section key has more than 32 segments"}}));

        // Still alive on both transports.
        bool ok = false;
        const QJsonObject list = server.request(rpc(8, "tools/list"), &ok);
        QVERIFY(ok);
        QVERIFY(list.value("result").toObject().contains("tools"));
        const QJsonObject overHttpList = parsed(responseBody(server.postMcp(rpc(9, "tools/list"))));
        // A reply without a JSON id, such as an empty body, fails this comparison too.
        QCOMPARE(overHttpList.value("id"), QJsonValue(9));
        QCOMPARE(server.process().state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestDeepKeyEndToEnd)
#include "tst_deep_key_e2e.moc"
