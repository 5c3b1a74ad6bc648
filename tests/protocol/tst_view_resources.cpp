#include "HandlerHarness.h"
#include "protocol/McpMessageHandler.h"
#include "tools/McpServer.h"
#include "tools/McpToolRegistry.h"
#include "views/ShippedViews.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

namespace {

// Does double duty: the type a client must list to be offered the views, and the mimeType expected
// on each resource and its content.
const QString mcpApp = "text/html;profile=mcp-app";
const QString extension = "io.modelcontextprotocol/ui";

QByteArray compact(const QJsonObject &value)
{
    return QJsonDocument(value).toJson(QJsonDocument::Compact);
}

QByteArray request(const QJsonValue &id, const QString &method, const QJsonObject &params = {})
{
    QJsonObject object{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    // Empty params are left out altogether, so the "no address" row sends a handshake-era request
    // without any "params" member.
    if (!params.isEmpty())
        object.insert("params", params);
    return compact(object);
}

QByteArray initialize(const QJsonValue &capabilities)
{
    QJsonObject params{{"protocolVersion", "2025-11-25"},
                       {"clientInfo", QJsonObject{{"name", "t"}, {"version", "1"}}}};
    // An undefined value sends initialize with no "capabilities" member, which is a different case
    // from sending an empty object; the negotiation rows cover both.
    if (!capabilities.isUndefined())
        params.insert("capabilities", capabilities);
    return request(1, "initialize", params);
}

QJsonObject declaring(const QJsonObject &settings)
{
    // With empty settings this gives {"extensions":{"io.modelcontextprotocol/ui":{}}}, the
    // shortest declaration that the tests expect to be accepted.
    return {{"extensions", QJsonObject{{extension, settings}}}};
}

QByteArray modern(const QJsonValue &id, const QString &method, QJsonObject params = {})
{
    // The capabilities are empty on purpose: a stateless request declares no extension, and the
    // views are expected all the same. Since _meta is added here, params is not empty and
    // request() does write it.
    params.insert("_meta", QJsonObject{{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                                       {"io.modelcontextprotocol/clientCapabilities", QJsonObject()}});
    return request(id, method, params);
}

QJsonObject result(const QJsonObject &response)
{
    // An error response has no "result" and so gives an empty object. Callers need a check that an
    // empty object fails, such as a count or an exact value.
    return response.value("result").toObject();
}

// Each linked tool's view address, by tool name.
QMap<QString, QString> linksIn(const QJsonObject &toolsListResult)
{
    QMap<QString, QString> links;
    for (const QJsonValue &tool : toolsListResult.value("tools").toArray()) {
        const QJsonObject meta = tool.toObject().value("_meta").toObject();
        // A tool without a view has no _meta and is left out of the map, so comparing with
        // expectedLinks also shows that no other tool is linked.
        if (meta.isEmpty())
            continue;
        // If the nested and the flat address differ, the whole map is given up and comes back
        // empty. That cannot equal expectedLinks, so a single mismatch fails the caller.
        const QString uri = meta.value("ui").toObject().value("resourceUri").toString();
        // The flat key older hosts read says the same.
        if (meta.value("ui/resourceUri").toString() != uri)
            return {};
        links.insert(tool.toObject().value("name").toString(), uri);
    }
    return links;
}

// What the views are linked from: the reads of what is on stage and the
// selections that change it, and the reads of the show files.
const QMap<QString, QString> expectedLinks{
    {"get_config", "ui://quorvane/show"},
    {"get_artists", "ui://quorvane/show"},
    {"get_current_artist", "ui://quorvane/show"},
    {"set_current_artist", "ui://quorvane/show"},
    {"get_available_styles", "ui://quorvane/show"},
    {"get_current_style", "ui://quorvane/show"},
    {"set_current_style", "ui://quorvane/show"},
    {"get_visualization", "ui://quorvane/show"},
    {"get_layer_order", "ui://quorvane/show"},
    {"set_layer_order", "ui://quorvane/show"},
    {"get_layers", "ui://quorvane/show"},
    {"set_layer_enabled", "ui://quorvane/show"},
    {"get_dmx_fixtures", "ui://quorvane/dmx"},
    {"get_dmx_scenes", "ui://quorvane/dmx"},
    {"get_dmx_patterns_fixtures", "ui://quorvane/dmx"},
    {"get_dmx_patterns_laser", "ui://quorvane/dmx"},
};

// The exact answer to initialize() for a client that is not offered the views. Its id and
// protocolVersion match what that helper sends, so a change there needs one here.
const QByteArray legacyInitialize =
    R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-11-25",)"
    R"("serverInfo":{"name":"Quorvane MCP Server","version":"1.0.0"}}})";

QByteArray legacyToolsList(int id)
{
    // The id is part of the compared bytes and must be the one used in the request.
    return compact(QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"result", McpServer::toolDefinitions()}});
}

// The document as scripts/build-views wrote it into the source tree.
QByteArray builtDocument(const QString &name)
{
    // The path is put together at compile time from the source directory, so the test does not
    // depend on where it is started. A file that cannot be opened gives empty bytes, which
    // resources() rejects by looking for the doctype.
    QFile file(QStringLiteral(QV_SOURCE_DIR "/views/dist/") + name + ".html");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The slots here share no Harness. Where a declaration matters, the slot sends its own initialize
// first.
class TestViewResources : public QObject
{
    Q_OBJECT

private slots:
    void handshakeNegotiation_data()
    {
        // The rows set out when the views are offered: the extension's settings are an object
        // under "extensions", and mimeTypes is absent, null, or a list that includes the mcp-app
        // type. A bare string, an empty list, or a list with just "text/html" is not enough.
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QJsonValue>("capabilities");
        QTest::addColumn<bool>("offered");

        const QJsonObject withMimeType = declaring({{"mimeTypes", QJsonArray{"text/html", mcpApp}}});
        QTest::newRow("stdio, the extension for mcp-app documents")
            << "stdio" << QJsonValue(withMimeType) << true;
        QTest::newRow("stdio, the extension without mimeTypes")
            << "stdio" << QJsonValue(declaring({})) << true;
        QTest::newRow("stdio, mimeTypes null")
            << "stdio" << QJsonValue(declaring({{"mimeTypes", QJsonValue::Null}})) << true;
        QTest::newRow("stdio, only other mimeTypes")
            << "stdio" << QJsonValue(declaring({{"mimeTypes", QJsonArray{"text/html"}}})) << false;
        QTest::newRow("stdio, empty mimeTypes")
            << "stdio" << QJsonValue(declaring({{"mimeTypes", QJsonArray()}})) << false;
        QTest::newRow("stdio, mimeTypes a string, not a list")
            << "stdio" << QJsonValue(declaring({{"mimeTypes", mcpApp}})) << false;
        QTest::newRow("stdio, the extension as true")
            << "stdio" << QJsonValue(QJsonObject{{"extensions", QJsonObject{{extension, true}}}}) << false;
        QTest::newRow("stdio, under experimental")
            << "stdio" << QJsonValue(QJsonObject{{"experimental", QJsonObject{{extension, QJsonObject()}}}})
            << false;
        QTest::newRow("stdio, no capabilities") << "stdio" << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("stdio, empty capabilities") << "stdio" << QJsonValue(QJsonObject()) << false;
        // A handshake-era request over HTTP stands alone: there is no
        // stream to offer the views on.
        QTest::newRow("http, the extension for mcp-app documents")
            << "http" << QJsonValue(withMimeType) << false;
    }

    // A client that declares the extension gets the resources and the
    // extension in its capabilities, the links in tools/list and the
    // resource methods; every other client gets the answers it always got,
    // byte for byte.
    void handshakeNegotiation()
    {
        QFETCH(QString, transport);
        QFETCH(QJsonValue, capabilities);
        QFETCH(bool, offered);

        // One Harness takes all three requests in this order, because the answers to the second
        // and third depend on what the first declared.
        Harness harness(transport);
        const McpReply handshake = harness.reply(initialize(capabilities));
        const McpReply list = harness.reply(request(2, "tools/list"));
        const QJsonObject resources = harness.respond(request(3, "resources/list"));
        // Without the offer, the extension leaves no trace: the answers to initialize and
        // tools/list are the legacy bytes, and resources/list is an unknown method like any other.
        if (!offered) {
            QCOMPARE(handshake.json, legacyInitialize);
            QCOMPARE(list.json, legacyToolsList(2));
            QCOMPARE(
                compact(resources),
                QByteArray(R"({"error":{"code":-32601,"message":"Unknown method: resources/list"},"id":3,)"
                           R"("jsonrpc":"2.0"})"));
            return;
        }
        // The full set is compared, so a capability too many fails as well. The three values are
        // empty objects, whose presence alone is the message.
        const QJsonObject expectedCapabilities{{"tools", QJsonObject()},
                                               {"resources", QJsonObject()},
                                               {"extensions", QJsonObject{{extension, QJsonObject()}}}};
        QCOMPARE(result(documentOf(handshake).object()).value("capabilities").toObject(),
                 expectedCapabilities);
        // Raw bytes are checked here because the comparisons around them work on parsed JSON,
        // where spacing and key order are lost.
        QCOMPARE(handshake.json, writersBytes(handshake.json));
        QCOMPARE(list.json, writersBytes(list.json));
        QCOMPARE(linksIn(result(documentOf(list).object())), expectedLinks);
        QCOMPARE(result(resources).value("resources").toArray().size(), 2);
        QVERIFY(harness.toolRequests.isEmpty());
    }

    // The declaration holds for the stream it came on, from its initialize
    // until another initialize says otherwise.
    void offeredOnTheStreamThatDeclared()
    {
        const QByteArray list = request(5, "resources/list");
        // Gives 0 when the response holds no error, since each missing member turns into an empty
        // object and then into 0. A 0 below therefore means that the request was not refused.
        const auto code = [](const QJsonObject &response) {
            return response.value("error").toObject().value("code").toInt();
        };
        // Two harnesses alive at once stand for two streams, so a declaration kept in state common
        // to both would show up in the answers of the other.
        Harness declared("stdio");
        Harness other("stdio");
        // Before any initialize the resource methods are unknown, which makes the 0 after the
        // declaration a real change.
        QCOMPARE(code(declared.respond(list)), -32601);
        declared.respond(initialize(declaring({})));
        QCOMPARE(code(declared.respond(list)), 0);
        QCOMPARE(code(other.respond(list)), -32601);
        QCOMPARE(other.reply(request(2, "tools/list")).json, legacyToolsList(2));

        // An initialize with empty capabilities withdraws the offer and does not add to the
        // earlier one; both the method and the links must be gone.
        declared.respond(initialize(QJsonObject()));
        QCOMPARE(code(declared.respond(list)), -32601);
        QCOMPARE(declared.reply(request(2, "tools/list")).json, legacyToolsList(2));
    }

    // Every link names a tool of the registry and a view that is listed.
    void linksNameRealToolsAndViews()
    {
        QSet<QString> tools;
        for (const McpToolRow &row : mcpToolRegistry())
            tools.insert(row.name);
        for (const ShippedViewLink &link : shippedViewLinks) {
            QVERIFY2(tools.contains(QLatin1String(link.tool)), link.tool);
            // Compares pointers, not text: looking up the address must lead to the very record the
            // link points to. A second view with the same address, or a link to a record outside
            // the table, would fail.
            QVERIFY(findShippedView(QLatin1String(link.view->uri)) == link.view);
        }
    }

    void resources_data()
    {
        // There is no row for the handshake era over http, because handshakeNegotiation_data()
        // expects no views to be offered there.
        QTest::addColumn<QString>("era");
        QTest::addColumn<QString>("transport");

        QTest::newRow("handshake era, stdio") << "handshake"
                                              << "stdio";
        QTest::newRow("stateless era, stdio") << "stateless"
                                              << "stdio";
        QTest::newRow("stateless era, http") << "stateless"
                                             << "http";
    }

    // Each listed view reads as the document the build wrote, from memory;
    // the stateless era adds its envelope with the caching hints.
    void resources()
    {
        QFETCH(QString, era);
        QFETCH(QString, transport);
        const bool stateless = era == "stateless";
        Harness harness(transport);
        if (!stateless)
            harness.respond(initialize(declaring({{"mimeTypes", QJsonArray{mcpApp}}})));
        // Runs one request in the era of the row and returns its result, so the checks below read
        // the same for both eras. An error comes back as an empty object.
        const auto call = [&](int id, const QString &method, const QJsonObject &params = {}) {
            return result(
                harness.respond(stateless ? modern(id, method, params) : request(id, method, params)));
        };
        const QJsonObject serverInfo{{"io.modelcontextprotocol/serverInfo",
                                      QJsonObject{{"name", "Quorvane MCP Server"}, {"version", "1.0.0"}}}};
        // In the stateless era all four members must be there with these values; in the handshake
        // era none may be there at all. A handshake result with "ttlMs" therefore fails whatever
        // its value, and so does a stateless one without it.
        const auto envelope = [&](const QJsonObject &answer) {
            QJsonObject expected{{"resultType", "complete"},
                                 {"ttlMs", 3600000},
                                 {"cacheScope", "public"},
                                 {"_meta", serverInfo}};
            for (auto it = expected.begin(); it != expected.end(); ++it) {
                if (stateless ? answer.value(it.key()) != it.value() : answer.contains(it.key()))
                    return false;
            }
            return true;
        };

        const QJsonObject list = call(2, "resources/list");
        QVERIFY(envelope(list));
        const QJsonArray entries = list.value("resources").toArray();
        // Needed before the loop: in the handshake era an empty result passes envelope(), and a
        // loop over no entries would check nothing.
        QCOMPARE(entries.size(), 2);
        const QJsonObject prefersBorder{{"ui", QJsonObject{{"prefersBorder", true}}}};
        for (const QJsonValue &entry : entries) {
            const QJsonObject resource = entry.toObject();
            const QString uri = resource.value("uri").toString();
            QVERIFY2(uri.startsWith("ui://"), qPrintable(uri));
            QCOMPARE(resource.value("mimeType").toString(), mcpApp);
            QVERIFY(!resource.value("name").toString().isEmpty());

            const QJsonObject read = call(3, "resources/read", {{"uri", uri}});
            QVERIFY(envelope(read));
            const QJsonArray contents = read.value("contents").toArray();
            QCOMPARE(contents.size(), 1);
            const QJsonObject content = contents.first().toObject();
            QCOMPARE(content.value("uri").toString(), uri);
            QCOMPARE(content.value("mimeType").toString(), mcpApp);
            QCOMPARE(content.value("_meta").toObject(), prefersBorder);
            // The resource's name is also the file name without ".html", so renaming a view means
            // renaming its built document as well.
            const QByteArray built = builtDocument(resource.value("name").toString());
            // Catches a missing or unbuilt document first, with the address as the message, before
            // its text is compared.
            QVERIFY2(built.startsWith("<!DOCTYPE html>"), qPrintable(uri));
            QCOMPARE(content.value("text").toString().toUtf8(), built);
        }

        const QJsonObject templates = call(4, "resources/templates/list");
        QVERIFY(envelope(templates));
        // Compares the raw value and not toArray(), which would turn a missing member into an
        // empty list and let it pass.
        QCOMPARE(templates.value("resourceTemplates"), QJsonValue(QJsonArray()));
        QVERIFY(harness.toolRequests.isEmpty());
    }

    void readRefusals_data()
    {
        QTest::addColumn<QString>("era");
        QTest::addColumn<QJsonObject>("params");
        QTest::addColumn<QJsonObject>("error");

        // The error data repeats the address as the client wrote it, in capitals where it was sent
        // in capitals.
        const auto notFound = [](int code, const QString &uri) {
            return QJsonObject{
                {"code", code}, {"message", "Resource not found"}, {"data", QJsonObject{{"uri", uri}}}};
        };
        // An absent address, one that is not a string and an empty one are all expected to give
        // this same error, with no "data" member and the same code in both eras.
        const QJsonObject missing{{"code", -32602}, {"message", "Missing 'uri' in resources/read params"}};
        // MCP's own code before 2026-07-28; from that revision on, a wrong
        // parameter like any other.
        const QString unknown = "ui://quorvane/nothing";
        QTest::newRow("handshake era, unknown address")
            << "handshake" << QJsonObject{{"uri", unknown}} << notFound(-32002, unknown);
        QTest::newRow("stateless era, unknown address")
            << "stateless" << QJsonObject{{"uri", unknown}} << notFound(-32602, unknown);
        for (const QString era : {"handshake", "stateless"}) {
            const int notFoundCode = era == "handshake" ? -32002 : -32602;
            QTest::newRow(qPrintable(era + ", no address")) << era << QJsonObject() << missing;
            QTest::newRow(qPrintable(era + ", address a number"))
                << era << QJsonObject{{"uri", 7}} << missing;
            QTest::newRow(qPrintable(era + ", empty address")) << era << QJsonObject{{"uri", ""}} << missing;
            QTest::newRow(qPrintable(era + ", address in capitals"))
                << era << QJsonObject{{"uri", "UI://QUORVANE/SHOW"}}
                << notFound(notFoundCode, "UI://QUORVANE/SHOW");
        }
    }

    void readRefusals()
    {
        QFETCH(QString, era);
        QFETCH(QJsonObject, params);
        QFETCH(QJsonObject, error);

        Harness harness("stdio");
        QJsonObject response;
        if (era == "handshake") {
            // The declaration has to come first, so that the refusal is about the address and not
            // about an unknown method. The stateless branch needs no such step.
            harness.respond(initialize(declaring({})));
            response = harness.respond(request(9, "resources/read", params));
        } else {
            response = harness.respond(modern(9, "resources/read", params));
        }
        // Comparing the complete error shows a wrong code, a changed message and unexpected data
        // alike.
        QCOMPARE(compact(response.value("error").toObject()), compact(error));
        QCOMPARE(response.value("id"), QJsonValue(9));
        QVERIFY(!response.contains("result"));
    }

    // The stateless era answers every client alike: the links are in its
    // tool list whatever the client declared.
    void statelessToolsListLinksViews()
    {
        for (const QString transport : {"stdio", "http"}) {
            Harness harness(transport);
            // modern() sends empty capabilities and no initialize comes before it, so the links
            // cannot stem from a declaration.
            QCOMPARE(linksIn(result(harness.respond(modern(1, "tools/list")))), expectedLinks);
        }
    }
};

// The test needs no window, as the views are handled as text and are not rendered.
QTEST_GUILESS_MAIN(TestViewResources)
#include "tst_view_resources.moc"
