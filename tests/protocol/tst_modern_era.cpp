/*
 * Sends JSON-RPC requests whose _meta claims a protocol revision through a Harness, over stdio
 * and, except for the tool hints, over http too, and compares the answers with exact JSON. The
 * helpers build the traffic: meta() makes a valid _meta and applies changes, modernRequest() wraps
 * it into request bytes, and compact() gives the stable text used for comparing. Beside the
 * answer, many tests check harness.toolRequests, which shows whether a tool was run. Expected
 * catalogues come from McpServer::toolDefinitions(), so the newer answers are held against the
 * legacy ones. toolCall() also sets ConfigAnswerMemo, state outside the Harness, and empties it at
 * its end.
 */
#include "HandlerHarness.h"
#include "configclient/ConfigAnswerMemo.h"
#include "protocol/McpMessageHandler.h"
#include "tools/McpServer.h"
#include "tools/McpToolRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Sent by meta() as the claimed revision and expected back in the "supported" list of a refusal.
// discover() spells the same date out in its expected bytes, so a new revision has to be entered
// in both places.
const QByteArray served = "2026-07-28";

QJsonObject object(const QByteArray &text)
{
    // Text that does not parse, or whose top level is not an object, comes out as an empty object
    // and not as a failure; looking up "id" in it then gives an undefined value.
    return QJsonDocument::fromJson(text).object();
}

QByteArray compact(const QJsonObject &value)
{
    // QJsonObject keeps its keys sorted, so equal objects give the same bytes whatever the order
    // of insertion. That lets the tests build an expected answer member by member and still
    // compare it as text.
    return QJsonDocument(value).toJson(QJsonDocument::Compact);
}

// The _meta of a well-formed modern request, with members replaced or (for
// a null value) removed.
QJsonObject meta(const QJsonObject &changes = {})
{
    QJsonObject result{{"io.modelcontextprotocol/protocolVersion", QString::fromLatin1(served)},
                       {"io.modelcontextprotocol/clientCapabilities", QJsonObject()},
                       {"io.modelcontextprotocol/clientInfo", QJsonObject{{"name", "t"}, {"version", "1"}}}};
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        // Null is the sign for removal, so a member that is itself null cannot be sent this way. A
        // null clientInfo leaves two of the three members, while an empty protocolVersion string
        // replaces the value and keeps all three.
        if (it.value().isNull())
            result.remove(it.key());
        else
            result.insert(it.key(), it.value());
    }
    return result;
}

// Gives the request as bytes, the form in which the harness takes it. metaObject replaces the
// default _meta as a whole and is not merged with it: a caller wanting one changed member passes
// meta({...}), and one passing a bare object sends just that object.
QByteArray modernRequest(const QJsonValue &id, const QString &method, QJsonObject params = {},
                         const QJsonObject &metaObject = meta())
{
    // A "_meta" already present in params would be overwritten here.
    params.insert("_meta", metaObject);
    QJsonObject request{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
    // An undefined id leaves the member out of the request, whereas a null id is written as
    // "id":null.
    if (!id.isUndefined())
        request.insert("id", id);
    return compact(request);
}

// A tools/call result as the handshake era gives it: the tool result's
// compact JSON as the one text item, and "isError" when it failed.
QJsonObject handshakeToolCallResult(const QJsonObject &toolResult)
{
    // The tool result travels as a string inside the JSON. For {"success":false,"error":"x"} the
    // text is {"error":"x","success":false}, with the keys sorted, and "isError" is added beside
    // "content".
    QJsonObject result{{"content", QJsonArray{QJsonObject{
                                       {"type", "text"}, {"text", QString::fromUtf8(compact(toolResult))}}}}};
    const QJsonValue success = toolResult.value("success");
    // Nothing but a boolean false counts as failure. A result with no "success", or with one of
    // another type, gets no "isError" member at all, not one set to false.
    if (success.isBool() && !success.toBool())
        result.insert("isError", true);
    return result;
}

// Compared as a whole with a result's _meta, so an extra member there fails a test just as a wrong
// name or version does.
const QJsonObject serverInfoMeta{{"io.modelcontextprotocol/serverInfo",
                                  QJsonObject{{"name", "Quorvane MCP Server"}, {"version", "1.0.0"}}}};

} // namespace

// Qt Test runs each private slot as a test, and a slot named like it with _data added supplies its
// rows. The tests make their own Harness for each row or transport, so no request record carries
// over from one to the next.
class TestModernEra : public QObject
{
    Q_OBJECT

private slots:
    void errors_data()
    {
        // The rows below stream their values in this column order, and the types have to match
        // those declared here. errors() fetches them by column name, so a renamed column must be
        // renamed there too.
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QJsonObject>("data");

        const QString versionKey = "io.modelcontextprotocol/protocolVersion";
        const QString capabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
        const QString infoKey = "io.modelcontextprotocol/clientInfo";
        const QString badVersion = "Invalid _meta: " + versionKey + " must be a string";
        const QString badCapabilities = "Invalid _meta: " + capabilitiesKey + " must be an object";
        const QJsonObject none;
        // The refusal repeats the requested version as it was sent, so that "v999.0.0", a legacy
        // date and even the empty string each come back unchanged beside the served revision.
        const auto unsupported = [](const QJsonValue &requested) {
            return QJsonObject{{"supported", QJsonArray{QString::fromLatin1(served)}},
                               {"requested", requested}};
        };
        for (const QString transport : {"stdio", "http"}) {
            // Registers the row and fills its first column, then hands back a pointer so that the
            // caller can go on streaming the other columns into the same row. The transport in the
            // tag keeps the names distinct, as in "stdio: empty version" and "http: empty
            // version".
            const auto row = [&](const char *name) {
                return &(QTest::newRow(qPrintable(transport + ": " + name)) << transport);
            };
            *row("version a number") << modernRequest(1, "tools/list", {}, meta({{versionKey, 20260728}}))
                                     << -32602 << badVersion << none;
            *row("version an object")
                << modernRequest(1, "tools/list", {}, meta({{versionKey, QJsonObject()}})) << -32602
                << badVersion << none;
            *row("capabilities missing")
                << modernRequest(2, "server/discover", {}, meta({{capabilitiesKey, QJsonValue::Null}}))
                << -32602 << badCapabilities << none;
            *row("capabilities an array")
                << modernRequest(2, "tools/list", {}, meta({{capabilitiesKey, QJsonArray()}})) << -32602
                << badCapabilities << none;
            *row("client info a string")
                << modernRequest(2, "tools/list", {}, meta({{infoKey, "me"}})) << -32602
                << "Invalid _meta: " + infoKey + " must be an object" << none;
            *row("version not served")
                << modernRequest("v", "tools/list", {}, meta({{versionKey, "v999.0.0"}})) << -32022
                << "Unsupported protocol version" << unsupported("v999.0.0");
            *row("legacy revision in _meta")
                << modernRequest(3, "tools/list", {}, meta({{versionKey, "2025-11-25"}})) << -32022
                << "Unsupported protocol version" << unsupported("2025-11-25");
            *row("empty version") << modernRequest(3, "tools/list", {}, meta({{versionKey, ""}})) << -32022
                                  << "Unsupported protocol version" << unsupported("");
            // The revision decides how the rest of _meta reads, so it is judged first.
            *row("version not served and no capabilities")
                << modernRequest(3, "tools/list", {},
                                 meta({{versionKey, "2099-01-01"}, {capabilitiesKey, 1}}))
                << -32022 << "Unsupported protocol version" << unsupported("2099-01-01");
            // The method name serves as row tag, as request and as the end of the expected
            // message: "ping" must give "Unknown method: ping", the same wording that "TOOLS/LIST"
            // gets further down.
            for (const char *removed :
                 {"initialize", "ping", "logging/setLevel", "resources/subscribe", "resources/unsubscribe"}) {
                *row(removed) << modernRequest(4, removed) << -32601 << QString("Unknown method: ") + removed
                              << none;
            }
            *row("prompts/list") << modernRequest(4, "prompts/list") << -32601
                                 << "Unknown method: prompts/list" << none;
            *row("method in capitals")
                << modernRequest(4, "TOOLS/LIST") << -32601 << "Unknown method: TOOLS/LIST" << none;
            *row("tools/call without name")
                << modernRequest(5, "tools/call") << -32602 << "Missing 'name' in tools/call params" << none;
            *row("tools/call of an unknown tool")
                << modernRequest(5, "tools/call", {{"name", "no_such_tool"}}) << -32602
                << "Unknown tool: no_such_tool" << none;
            *row("jsonrpc 1.0") << QByteArray(modernRequest(6, "tools/list").replace("\"2.0\"", "\"1.0\""))
                                << -32600 << "Invalid JSON-RPC request" << none;
        }
    }

    // Refused before anything runs, with the request's id.
    void errors()
    {
        QFETCH(QString, transport);
        QFETCH(QByteArray, request);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QJsonObject, data);

        Harness harness(transport);
        // Starts as the value that would fail, so the check below passes only if respond() sets
        // it.
        bool answered = false;
        const QJsonObject response = harness.respond(request, &answered);
        QVERIFY(answered);
        QJsonObject error{{"code", code}, {"message", message}};
        // Rows without data expect the member to be absent from the error, not present as an empty
        // object.
        if (!data.isEmpty())
            error.insert("data", data);
        // The id is read back from the request, so the row sent with "v" expects a string and the
        // others a number. The text comparison also fails on a member too many, such as a "result"
        // beside the error.
        const QJsonObject expected{{"jsonrpc", "2.0"}, {"id", object(request).value("id")}, {"error", error}};
        QCOMPARE(compact(response), compact(expected));
        QVERIFY(harness.toolRequests.isEmpty());
    }

    void notificationsAreNeitherAnsweredNorRun_data()
    {
        // The last two rows repeat faults for which errors_data() expects -32022 and -32600,
        // showing that for these messages an error is withheld just as a result is.
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QByteArray>("request");

        for (const QString transport : {"stdio", "http"}) {
            const auto row = [&](const char *name) {
                return &(QTest::newRow(qPrintable(transport + ": " + name)) << transport);
            };
            *row("tools/call without id")
                << modernRequest(QJsonValue(), "tools/call", {{"name", "get_config"}});
            *row("tools/call with null id")
                << modernRequest(QJsonValue::Null, "tools/call", {{"name", "get_config"}});
            *row("cancelled") << modernRequest(QJsonValue(), "notifications/cancelled", {{"requestId", 3}});
            *row("tools/list without id") << modernRequest(QJsonValue(), "tools/list");
            *row("version not served") << modernRequest(
                QJsonValue(), "tools/list", {}, meta({{"io.modelcontextprotocol/protocolVersion", "v999"}}));
            *row("jsonrpc 1.0") << QByteArray(
                modernRequest(QJsonValue(), "ping").replace("\"2.0\"", "\"1.0\""));
        }
    }

    void notificationsAreNeitherAnsweredNorRun()
    {
        QFETCH(QString, transport);
        QFETCH(QByteArray, request);

        Harness harness(transport);
        // Starts as true, the opposite of errors(), because here it is the absence of an answer
        // that has to be reported.
        bool answered = true;
        harness.respond(request, &answered);
        QVERIFY(!answered);
        QVERIFY(harness.toolRequests.isEmpty());
        QVERIFY(!harness.reply(request).hasResponse);
    }

    void discover()
    {
        // Written out by hand, not built from objects, so it pins the bytes themselves, including
        // the sorted key order. Any new capability or changed caching hint has to be entered here.
        const QByteArray expected =
            R"({"id":1,"jsonrpc":"2.0","result":{"_meta":{"io.modelcontextprotocol/serverInfo":)"
            R"({"name":"Quorvane MCP Server","version":"1.0.0"}},"cacheScope":"public",)"
            R"("capabilities":{"extensions":{"io.modelcontextprotocol/ui":{}},"resources":{},"tools":{}},)"
            R"("resultType":"complete","supportedVersions":["2026-07-28"],)"
            R"("ttlMs":3600000}})";
        for (const QString transport : {"stdio", "http"}) {
            Harness harness(transport);
            QCOMPARE(harness.reply(modernRequest(1, "server/discover")).json, expected);
            // clientInfo is optional.
            const QByteArray anonymous = modernRequest(
                1, "server/discover", {}, meta({{"io.modelcontextprotocol/clientInfo", QJsonValue::Null}}));
            QCOMPARE(harness.reply(anonymous).json, expected);
        }
    }

    // The legacy catalogue, record for record and in its order, each with a
    // title and its hints (and its view, where it has one: tested with the
    // views), inside the envelope with caching hints.
    void toolsList()
    {
        // Taken from the server's own legacy list, so a tool added there is expected here without
        // any change to this test.
        const QJsonArray legacy = McpServer::toolDefinitions().value("tools").toArray();
        for (const QString transport : {"stdio", "http"}) {
            Harness harness(transport);
            const McpReply reply = harness.reply(modernRequest(7, "tools/list"));
            // The parsed checks below cannot see spacing, key order or escaping, so the raw bytes
            // are checked first.
            QCOMPARE(reply.json, writersBytes(reply.json));
            const QJsonObject result = documentOf(reply).object().value("result").toObject();
            QCOMPARE(result.value("resultType"), QJsonValue("complete"));
            QCOMPARE(result.value("cacheScope"), QJsonValue("public"));
            QCOMPARE(result.value("ttlMs"), QJsonValue(3600000));
            QCOMPARE(result.value("_meta").toObject(), serverInfoMeta);
            // Four members checked above and "tools" make five; the count rules out any other.
            QCOMPARE(result.size(), 5);

            const QJsonArray tools = result.value("tools").toArray();
            // Has to come before the loop, which uses the same index into both arrays.
            QCOMPARE(tools.size(), legacy.size());
            for (qsizetype i = 0; i < tools.size(); ++i) {
                QJsonObject record = tools.at(i).toObject();
                const QString name = record.value("name").toString();
                QVERIFY2(!record.value("title").toString().isEmpty(), qPrintable(name));
                const QJsonObject annotations = record.value("annotations").toObject();
                // Four members, together with the four named hints each being a boolean, leave no
                // room for an unknown hint.
                QCOMPARE(annotations.size(), 4);
                for (const char *hint :
                     {"readOnlyHint", "destructiveHint", "idempotentHint", "openWorldHint"})
                    QVERIFY2(annotations.value(hint).isBool(), qPrintable(name + ' ' + hint));
                // With the additions taken off, the record must equal the legacy one exactly.
                // remove() does nothing where a key is absent, which suits tools that have no view
                // and so no _meta.
                record.remove("title");
                record.remove("annotations");
                record.remove("_meta");
                QCOMPARE(record, legacy.at(i).toObject());
            }
            QVERIFY(harness.toolRequests.isEmpty());
        }
    }

    void toolHints_data()
    {
        // A read is read-only and repeatable. A switch changes state without counting as
        // destructive, and a write counts as destructive. openWorldHint has no column because
        // toolHints() expects false for every row.
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("destructive");
        QTest::addColumn<bool>("idempotent");

        QTest::newRow("configuration read") << "get_config" << true << false << true;
        QTest::newRow("layer read") << "get_mask_layer" << true << false << true;
        QTest::newRow("playlist read") << "get_playlist_images" << true << false << true;
        QTest::newRow("show file read") << "get_dmx_scenes" << true << false << true;
        QTest::newRow("style switch") << "set_current_style" << false << false << true;
        QTest::newRow("layer switch") << "set_layer_enabled" << false << false << true;
        QTest::newRow("section write") << "set_section_config" << false << true << true;
        QTest::newRow("layer write") << "set_wave_form_layer" << false << true << true;
        QTest::newRow("layer order write") << "set_layer_order" << false << true << true;
        QTest::newRow("show file write") << "set_dmx_patterns_laser" << false << true << true;
        // Fixtures without an id are given a new one on every write.
        QTest::newRow("fixtures file write") << "set_dmx_fixtures" << false << true << false;
    }

    // What a client may do unasked: read. What it should ask about: writes
    // that replace what was there. Nothing here leaves the machine.
    void toolHints()
    {
        QFETCH(QString, tool);
        QFETCH(bool, readOnly);
        QFETCH(bool, destructive);
        QFETCH(bool, idempotent);

        Harness harness("stdio");
        const QJsonArray tools = harness.respond(modernRequest(1, "tools/list"))
                                     .value("result")
                                     .toObject()
                                     .value("tools")
                                     .toArray();
        // Stays empty if the tool is not in the list, and the comparison at the end then fails, so
        // a misspelt or removed tool cannot pass unnoticed.
        QJsonObject annotations;
        for (const QJsonValue &record : tools) {
            if (record.toObject().value("name") == tool)
                annotations = record.toObject().value("annotations").toObject();
        }
        const QJsonObject expected{{"readOnlyHint", readOnly},
                                   {"destructiveHint", destructive},
                                   {"idempotentHint", idempotent},
                                   {"openWorldHint", false}};
        QCOMPARE(annotations, expected);
    }

    void toolCall_data()
    {
        QTest::addColumn<QJsonObject>("toolResult");
        QTest::addColumn<bool>("keepConfig"); // its "config" member is the configuration just fetched

        // Values that are easy to damage when JSON is written inside JSON. The quote around hi is
        // escaped once in structuredContent but twice in the text item, which is a string holding
        // JSON; the text has two-byte and four-byte UTF-8 characters, and the numbers a fraction,
        // a negative and a large exponent.
        const QJsonObject awkward{{"quote", "say \"hi\"\n"},
                                  {"unicode", QString::fromUtf8("\xc3\xa9 \xf0\x9f\x98\x80")},
                                  {"numbers", QJsonArray{0.1, -12, 1e300}}};
        QTest::newRow("success") << QJsonObject{{"success", true}, {"data", awkward}} << false;
        QTest::newRow("failure") << QJsonObject{{"success", false}, {"error", "HTTP GET failed: x"}} << false;
        QTest::newRow("no success member") << QJsonObject{{"data", 1}} << false;
        QTest::newRow("empty result") << QJsonObject() << false;
        QTest::newRow("kept configuration") << QJsonObject{{"success", true}, {"config", awkward}} << true;
    }

    // The legacy result, plus the tool result itself as structuredContent,
    // in the modern envelope; written once, byte for byte as the writer would.
    void toolCall()
    {
        QFETCH(QJsonObject, toolResult);
        QFETCH(bool, keepConfig);

        // The memo is given the same configuration, as text and as object, that the tool result
        // will carry, before any request is made. The answer must be the same as without it.
        if (keepConfig) {
            const QJsonObject config = toolResult.value("config").toObject();
            ConfigAnswerMemo::remember(compact(config), config);
        }
        for (const QString transport : {"stdio", "http"}) {
            Harness harness(transport, toolResult);
            const QJsonObject arguments{{"config", QJsonObject{{"v", 1}}}};
            const McpReply reply = harness.reply(
                modernRequest(4, "tools/call", {{"name", "set_mask_layer"}, {"arguments", arguments}}));
            QVERIFY(reply.hasResponse);
            QCOMPARE(reply.json, writersBytes(reply.json));

            QCOMPARE(harness.toolRequests.size(), 1);
            // The tool must be run once, with its arguments passed on unchanged. The outer
            // parentheses keep the commas inside the braces from being read as separate macro
            // arguments.
            QCOMPARE(harness.toolRequests.first(),
                     (QJsonObject{{"tool", "set_mask_layer"}, {"arguments", arguments}}));
            QJsonObject expected = handshakeToolCallResult(toolResult);
            expected.insert("structuredContent", toolResult);
            expected.insert("resultType", "complete");
            expected.insert("_meta", serverInfoMeta);
            // Comparing the whole result also shows that a tool call carries no ttlMs or
            // cacheScope, unlike tools/list.
            QCOMPARE(documentOf(reply).object().value("result").toObject(), expected);
            QCOMPARE(documentOf(reply).object().value("id"), QJsonValue(4));
        }
        // Empties the memo, which is not tied to a Harness, so that the next row does not start
        // with this row's configuration.
        ConfigAnswerMemo::remember({}, {});
    }

    // A _meta without the version key claims nothing: the answer is the
    // legacy one, byte for byte.
    void bareMetaIsNoClaim()
    {
        for (const QString transport : {"stdio", "http"}) {
            Harness harness(transport);
            // Passed in place of the default _meta, so the request has a _meta object but none of
            // the protocol members.
            const QJsonObject progressOnly{{"progressToken", 5}};
            const QByteArray list = modernRequest(1, "tools/list", {}, progressOnly);
            QCOMPARE(harness.reply(list).json,
                     compact(QJsonObject{
                         {"jsonrpc", "2.0"}, {"id", 1}, {"result", McpServer::toolDefinitions()}}));
            const QByteArray discover = modernRequest(2, "server/discover", {}, progressOnly);
            // server/discover is a good way to tell the eras apart: with a version claimed it is
            // answered, and here it is an unknown method.
            QCOMPARE(harness.respond(discover).value("error").toObject().value("code"), QJsonValue(-32601));
        }
    }
};

// Supplies a main() with a QCoreApplication and no GUI. The .moc include after it is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestModernEra)
#include "tst_modern_era.moc"
