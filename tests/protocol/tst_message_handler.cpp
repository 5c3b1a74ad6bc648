/*
 * Checks how an MCP message handler answers raw JSON on its stdio and http transports: results,
 * errors, ids, batches, exact bytes, log lines and the handshake kept in a session. A slot ending
 * in _data lays out rows, and the slot of the same name then runs once per row, fetching its
 * columns by name. Apart from the test without an invoker, the tests drive the handler through a
 * fresh harness, which also records the tool requests, so they can check both what was answered
 * and what was run. The helpers at the top turn JSON text into values and expected replies.
 */
#include "HandlerHarness.h"
#include "MessageCapture.h"
#include "TestLimits.h"
#include "protocol/McpMessageHandler.h"
#include "tools/McpServer.h"
#include "tools/McpToolRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Text that does not parse leaves a null document, whose empty array yields an undefined value
// rather than a failure. Empty text gives the same, as "[]" has no first element. A typing error
// in a row therefore shows up as an odd comparison, not as a parse error.
QJsonValue json(const QByteArray &text)
{
    // Wrapping lets scalars and null be written as plain JSON text.
    const QJsonDocument document = QJsonDocument::fromJson("[" + text + "]");
    return document.array().first();
}

// Anything but a JSON object comes back as an empty object, including text that fails to parse.
// Callers that depend on the parse having worked must check for that themselves, as the tool call
// byte test does with isEmpty().
QJsonObject object(const QByteArray &text)
{
    return json(text).toObject();
}

// QJsonObject keeps its members sorted by key, so two objects with equal members give the same
// text whatever order they were built in. That makes this text usable both for comparing and for
// stating an exact expected reply.
QByteArray compact(const QJsonObject &value)
{
    return QJsonDocument(value).toJson(QJsonDocument::Compact);
}

// The reply to a tools/call whose tool answered {"success":true}.
QByteArray successfulCallReply(const QByteArray &id)
{
    // The text member holds JSON as a string, so its quotes are escaped again when the reply is
    // written. There is no isError member, since a tool call that succeeds leaves it out.
    const QJsonObject content{{"type", "text"}, {"text", "{\"success\":true}"}};
    // The id arrives as JSON text and is parsed, so 1 becomes a number while "2" with its quotes
    // becomes a string. Passing text without quotes that is not JSON would give an undefined id.
    return compact(QJsonObject{
        {"jsonrpc", "2.0"}, {"id", json(id)}, {"result", QJsonObject{{"content", QJsonArray{content}}}}});
}

// A whole error response with "id" null, as the transports send it.
QByteArray errorReply(int code, const char *message)
{
    // The id is an explicit null, not a missing member. The two are different JSON, and the tests
    // that compare whole replies with this one would fail if the handler left the id out.
    return compact(QJsonObject{{"jsonrpc", "2.0"},
                               {"id", QJsonValue::Null},
                               {"error", QJsonObject{{"code", code}, {"message", message}}}});
}

} // namespace

// Qt Test finds the tests through the meta-object, so a new test has to be a private slot, and its
// rows have to come from a slot with the same name plus _data. A row must fill its columns in the
// order they were added.
class TestMessageHandler : public QObject
{
    Q_OBJECT

private slots:
    // The rows go from the envelope inwards: a bad jsonrpc or method gives -32600, a well-formed
    // request for an unknown method gives -32601, and a tools/call without a usable name gives
    // -32602. Method names are matched exactly, so a capital letter or a leading blank makes them
    // unknown. The blank stays in the message, which is why "Unknown method:  tools/list" has two.
    void requestErrors_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        for (const QString transport : {"stdio", "http"}) {
            // The lambda starts a row with its transport already filled in, so the stream that
            // follows begins at the second column. It returns a pointer because a plain auto
            // return would try to copy the row object, while the values must go into the row that
            // Qt Test holds. Qt Test stores a plain string literal as QString, so the QByteArray
            // columns need an explicit QByteArray.
            const auto row = [&](const char *name) {
                return &(QTest::newRow(qPrintable(transport + ": " + name)) << transport);
            };
            *row("jsonrpc as number") << QByteArray(R"({"jsonrpc":2.0,"id":4,"method":"tools/list"})")
                                      << -32600 << "Invalid JSON-RPC request";
            *row("jsonrpc 1.0") << QByteArray(R"({"jsonrpc":"1.0","id":4,"method":"tools/list"})") << -32600
                                << "Invalid JSON-RPC request";
            *row("jsonrpc missing") << QByteArray(R"({"id":4,"method":"tools/list"})") << -32600
                                    << "Invalid JSON-RPC request";
            *row("method missing") << QByteArray(R"({"jsonrpc":"2.0","id":4})") << -32600
                                   << "Invalid JSON-RPC request";
            *row("method empty") << QByteArray(R"({"jsonrpc":"2.0","id":4,"method":""})") << -32600
                                 << "Invalid JSON-RPC request";
            *row("method not a string") << QByteArray(R"({"jsonrpc":"2.0","id":4,"method":["tools/list"]})")
                                        << -32600 << "Invalid JSON-RPC request";
            *row("ping") << QByteArray(R"({"jsonrpc":"2.0","id":3,"method":"ping"})") << -32601
                         << "Unknown method: ping";
            *row("capital I") << QByteArray(R"({"jsonrpc":"2.0","id":3,"method":"Initialize"})") << -32601
                              << "Unknown method: Initialize";
            *row("method with blanks") << QByteArray(R"({"jsonrpc":"2.0","id":3,"method":" tools/list"})")
                                       << -32601 << "Unknown method:  tools/list";
            *row("tools/call empty name")
                << QByteArray(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":""}})")
                << -32602 << "Missing 'name' in tools/call params";
            *row("tools/call without params")
                << QByteArray(R"({"jsonrpc":"2.0","id":5,"method":"tools/call"})") << -32602
                << "Missing 'name' in tools/call params";
            *row("tools/call name not a string")
                << QByteArray(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":7}})")
                << -32602 << "Missing 'name' in tools/call params";
            *row("tools/call params not an object")
                << QByteArray(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":["get_config"]})")
                << -32602 << "Missing 'name' in tools/call params";
        }
    }

    void requestErrors()
    {
        QFETCH(QString, transport);
        QFETCH(QByteArray, request);
        QFETCH(int, code);
        QFETCH(QString, message);

        Harness harness(transport);
        // Starting from false means the test passes only when respond() itself reports an answer.
        bool answered = false;
        const QJsonObject response = harness.respond(request, &answered);
        QVERIFY(answered);
        // The expected id is read back from the request, so rows may use different ids, such as 3,
        // 4 and 5, without a column for them. Comparing whole objects also rejects a stray extra
        // member, such as a result next to the error.
        const QJsonObject expected{{"jsonrpc", "2.0"},
                                   {"id", object(request).value("id")},
                                   {"error", QJsonObject{{"code", code}, {"message", message}}}};
        QCOMPARE(compact(response), compact(expected));
        // None of these requests may get as far as a tool, not even the tools/call rows, where the
        // name is refused first.
        QVERIFY(harness.toolRequests.isEmpty());
    }

    // JSON values of several kinds serve as ids, including objects and arrays, to show that the
    // handler passes an id through without reading it. False and the empty string are there
    // because a plain truth or emptiness test would mistake them for a missing id.
    void idIsEchoedUnchanged_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QByteArray>("id");

        for (const QString transport : {"stdio", "http"}) {
            const auto row = [&](const char *name) {
                return &(QTest::newRow(qPrintable(transport + ": " + name)) << transport);
            };
            *row("integer") << QByteArray("7");
            *row("negative") << QByteArray("-12");
            *row("fraction") << QByteArray("1.5");
            *row("string") << QByteArray(R"("req-7")");
            *row("numeric string") << QByteArray(R"("7")");
            *row("empty string") << QByteArray(R"("")");
            *row("true") << QByteArray("true");
            *row("false") << QByteArray("false");
            *row("object") << QByteArray(R"({"a":[1,{"b":null}]})");
            *row("array") << QByteArray(R"([1,"two"])");
            *row("empty array") << QByteArray("[]");
        }
    }

    // The three methods lead to three kinds of answer: initialize gives a result, ping an unknown
    // method error, and tools/call a wrapped tool result. The id has to survive each of them. The
    // last check sends a request with a wrong jsonrpc and no method, which is refused before any
    // method is chosen.
    void idIsEchoedUnchanged()
    {
        QFETCH(QString, transport);
        QFETCH(QByteArray, id);

        Harness harness(transport);
        for (const char *method : {"initialize", "ping", "tools/call"}) {
            bool answered = false;
            const QJsonObject response =
                harness.respond(R"({"jsonrpc":"2.0","method":")" + QByteArray(method) +
                                    R"(","params":{"name":"x"},"id":)" + id + "}",
                                &answered);
            // All three methods run within one row, so the method is passed as the failure text to
            // tell which of them stayed silent.
            QVERIFY2(answered, method);
            QCOMPARE(response.value("id"), json(id));
            // In the numeric string row the id is the text "7", so an answer carrying the number 7
            // must not pass for it.
            QCOMPARE(response.value("id").type(), json(id).type());
        }
        // Even a request the handler rejects keeps its id.
        QCOMPARE(harness.respond(R"({"jsonrpc":"1","id":)" + id + "}").value("id"), json(id));
    }

    // The two transports treat a missing or null id differently. On stdio a ping without an id is
    // dropped, but the known methods and invalid messages are still answered, and the reply
    // mirrors the id: absent stays absent and null stays null. On http no message without an id is
    // answered, not even an invalid one. The tool of a tools/call runs on both, whether or not a
    // reply is written.
    void notifications_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("idInResponse"); // "absent" or the id's JSON text
        QTest::addColumn<QStringList>("toolsRun");

        const QStringList none;
        const QStringList tool{"get_config"};
        // This message and the next differ in the id alone, one leaving it out and the other
        // giving null. Both are used on each transport, so a change that treats the two forms
        // differently shows up there.
        const QByteArray callNoId =
            R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"get_config"}})";
        const QByteArray callNullId =
            R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"get_config"}})";

        QTest::newRow("stdio: ping without id")
            << "stdio" << QByteArray(R"({"jsonrpc":"2.0","method":"ping"})") << false << "" << none;
        QTest::newRow("stdio: ping with null id")
            << "stdio" << QByteArray(R"({"jsonrpc":"2.0","id":null,"method":"ping"})") << false << "" << none;
        QTest::newRow("stdio: notifications/initialized")
            << "stdio" << QByteArray(R"({"jsonrpc":"2.0","method":"notifications/initialized"})") << false
            << "" << none;
        QTest::newRow("stdio: initialize without id")
            << "stdio" << QByteArray(R"({"jsonrpc":"2.0","method":"initialize"})") << true << "absent"
            << none;
        QTest::newRow("stdio: tools/list with null id")
            << "stdio" << QByteArray(R"({"jsonrpc":"2.0","id":null,"method":"tools/list"})") << true << "null"
            << none;
        QTest::newRow("stdio: tools/call without id") << "stdio" << callNoId << true << "absent" << tool;
        QTest::newRow("stdio: tools/call with null id") << "stdio" << callNullId << true << "null" << tool;
        QTest::newRow("stdio: tools/call without name or id")
            << "stdio" << QByteArray(R"({"jsonrpc":"2.0","method":"tools/call"})") << true << "absent"
            << none;
        QTest::newRow("stdio: invalid without id")
            << "stdio" << QByteArray(R"({"jsonrpc":"1.0","method":"ping"})") << true << "absent" << none;
        // An empty object fails the jsonrpc check, and as it has no id either, the error reply has
        // no id member. The http row with the same text stays silent.
        QTest::newRow("stdio: empty object") << "stdio" << QByteArray("{}") << true << "absent" << none;

        QTest::newRow("http: ping without id")
            << "http" << QByteArray(R"({"jsonrpc":"2.0","method":"ping"})") << false << "" << none;
        QTest::newRow("http: initialize without id")
            << "http" << QByteArray(R"({"jsonrpc":"2.0","method":"initialize"})") << false << "" << none;
        QTest::newRow("http: tools/list with null id")
            << "http" << QByteArray(R"({"jsonrpc":"2.0","id":null,"method":"tools/list"})") << false << ""
            << none;
        QTest::newRow("http: tools/call without id still runs") << "http" << callNoId << false << "" << tool;
        QTest::newRow("http: tools/call with null id still runs")
            << "http" << callNullId << false << "" << tool;
        QTest::newRow("http: tools/call without name or id")
            << "http" << QByteArray(R"({"jsonrpc":"2.0","method":"tools/call"})") << false << "" << none;
        QTest::newRow("http: empty object") << "http" << QByteArray("{}") << false << "" << none;
        QTest::newRow("http: invalid with null id")
            << "http" << QByteArray(R"({"jsonrpc":"1.0","id":null,"method":"ping"})") << false << "" << none;
        // Zero and the empty string are real ids, so these two must be answered. They protect
        // against testing the id for truth or emptiness instead of for missing or null.
        QTest::newRow("http: id 0 is not a notification")
            << "http" << QByteArray(R"({"jsonrpc":"2.0","id":0,"method":"ping"})") << true << "0" << none;
        QTest::newRow("http: empty string id is not a notification")
            << "http" << QByteArray(R"({"jsonrpc":"2.0","id":"","method":"initialize"})") << true << "\"\""
            << none;
    }

    void notifications()
    {
        QFETCH(QString, transport);
        QFETCH(QByteArray, request);
        QFETCH(bool, answered);
        QFETCH(QString, idInResponse);
        QFETCH(QStringList, toolsRun);

        Harness harness(transport);
        // The flag starts as the opposite of what the row expects, so the comparison below holds
        // only if respond() really sets it. Starting from a fixed false would let the silent rows
        // pass without that.
        bool written = !answered;
        const QJsonObject response = harness.respond(request, &written);
        QCOMPARE(written, answered);
        // Tool runs are compared before the early return, because a silent http tools/call must
        // still be seen to have run its tool.
        QCOMPARE(harness.toolsRun(), toolsRun);
        // A silent row has no response to look into, and its idInResponse is just an empty filler.
        if (!answered)
            return;
        QCOMPARE(response.value("jsonrpc"), QJsonValue("2.0"));
        // For two booleans, unequal means exactly one is true, so a reply with both members or
        // with neither fails.
        QVERIFY(response.contains("result") != response.contains("error"));
        // A missing member reads as undefined, which differs from null. The "null" rows therefore
        // demand an id member that is present, and the "absent" rows need the separate contains()
        // check.
        if (idInResponse == QLatin1String("absent"))
            QVERIFY(!response.contains("id"));
        else
            QCOMPARE(response.value("id"), json(idInResponse.toUtf8()));
    }

    // A protocolVersion that is a string is echoed as it stands, even when empty or odd, while a
    // missing one or another type gives the transport's default. The exception is a well-formed
    // date of 2026-07-28 or later, which settles on 2025-11-25. So 2026-07-27 is echoed,
    // 2031-02-03 is lowered, and 2026-7-28 is echoed because it lacks the two-digit month of a
    // date.
    void initializeProtocolVersion_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<QString>("version");

        // A null byte array marks the row that sends no params member at all. It has to stay null
        // and not merely empty, as the test asks isNull() to tell the two apart.
        const QByteArray none;
        for (const QString transport : {"stdio", "http"}) {
            // Each transport has its own default, so a row that expects the fallback has a
            // different answer on stdio and on http. The row with the other transport's default
            // sends 2024-11-05 on both, which shows on http that a client's choice wins over
            // 2025-03-26.
            const QString fallback = transport == QLatin1String("stdio") ? "2024-11-05" : "2025-03-26";
            const auto row = [&](const char *name) {
                return &(QTest::newRow(qPrintable(transport + ": " + name)) << transport);
            };
            *row("client version") << QByteArray(R"({"protocolVersion":"2025-06-18"})") << "2025-06-18";
            *row("other transport's default")
                << QByteArray(R"({"protocolVersion":"2024-11-05"})") << "2024-11-05";
            *row("empty string echoed") << QByteArray(R"({"protocolVersion":""})") << "";
            *row("odd text echoed") << QByteArray(R"({"protocolVersion":"  v\u00e9"})") << "  v\u00e9";
            *row("no params") << none << fallback;
            *row("empty params") << QByteArray("{}") << fallback;
            *row("number") << QByteArray(R"({"protocolVersion":20241105})") << fallback;
            *row("null") << QByteArray(R"({"protocolVersion":null})") << fallback;
            *row("params as array") << QByteArray(R"([{"protocolVersion":"x"}])") << fallback;
            // A handshake settles on a legacy revision, whatever the client hoped for.
            *row("stateless revision") << QByteArray(R"({"protocolVersion":"2026-07-28"})") << "2025-11-25";
            *row("later revision") << QByteArray(R"({"protocolVersion":"2031-02-03"})") << "2025-11-25";
            *row("newest legacy revision")
                << QByteArray(R"({"protocolVersion":"2025-11-25"})") << "2025-11-25";
            *row("day before the stateless revision")
                << QByteArray(R"({"protocolVersion":"2026-07-27"})") << "2026-07-27";
            *row("not a date") << QByteArray(R"({"protocolVersion":"2026-7-28"})") << "2026-7-28";
        }
    }

    void initializeProtocolVersion()
    {
        QFETCH(QString, transport);
        QFETCH(QByteArray, params);
        QFETCH(QString, version);

        Harness harness(transport);
        // The object is left open here so that params can be appended when the row has them. The
        // closing brace is added in the call to respond(). With params of {} the request ends in
        // "params":{}}.
        QByteArray request = R"({"jsonrpc":"2.0","id":1,"method":"initialize")";
        if (!params.isNull())
            request += R"(,"params":)" + params;
        const QJsonObject response = harness.respond(request + "}");
        const QJsonObject expected{
            {"protocolVersion", version},
            {"capabilities", QJsonObject{{"tools", QJsonObject()}}},
            {"serverInfo", QJsonObject{{"name", "Quorvane MCP Server"}, {"version", "1.0.0"}}}};
        // The whole result is compared, so a new capability or a changed server name or version
        // has to be entered here too.
        QCOMPARE(compact(response.value("result").toObject()), compact(expected));
    }

    void toolsListReturnsTheCatalogue_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::newRow("stdio") << "stdio";
        QTest::newRow("http") << "http";
    }

    // The first comparison ties the answer to the shared tool definitions, and the second ties
    // their number to the registry. A tool that is registered but left out of the definitions
    // passes the first and fails the second. Listing must not run any tool either.
    void toolsListReturnsTheCatalogue()
    {
        QFETCH(QString, transport);
        Harness harness(transport);
        const QJsonObject response = harness.respond(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
        QCOMPARE(response.value("result").toObject(), McpServer::toolDefinitions());
        QCOMPARE(response.value("result").toObject().value("tools").toArray().size(),
                 mcpToolRegistry().size());
        QVERIFY(harness.toolRequests.isEmpty());
    }

    // A result is marked as an error only when its success member is the boolean false. A missing
    // member, null, 0 or the text "false" all count as no error. The expected text is the tool's
    // result written anew, without blanks and with its keys sorted, so in the failure row error
    // comes before success although the tool gave them the other way round.
    void toolCallWrapsTheResult_data()
    {
        QTest::addColumn<QByteArray>("toolResult");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("isError");

        QTest::newRow("failure") << QByteArray(R"({ "success" : false, "error" : "Unknown tool: x" })")
                                 << QByteArray(R"({"error":"Unknown tool: x","success":false})") << true;
        QTest::newRow("success with data")
            << QByteArray(R"({"success":true,"data":{"b":[1, 2.5, "x y"],"a":null}})")
            << QByteArray(R"({"data":{"a":null,"b":[1,2.5,"x y"]},"success":true})") << false;
        QTest::newRow("success with warning")
            << QByteArray(R"({"success":true,"warning":"line\nbreak"})")
            << QByteArray(R"({"success":true,"warning":"line\nbreak"})") << false;
        QTest::newRow("no success member")
            << QByteArray(R"({"data":1})") << QByteArray(R"({"data":1})") << false;
        QTest::newRow("empty result") << QByteArray("{}") << QByteArray("{}") << false;
        QTest::newRow("success as text false")
            << QByteArray(R"({"success":"false"})") << QByteArray(R"({"success":"false"})") << false;
        QTest::newRow("success as zero")
            << QByteArray(R"({"success":0})") << QByteArray(R"({"success":0})") << false;
        QTest::newRow("success null")
            << QByteArray(R"({"success":null})") << QByteArray(R"({"success":null})") << false;
    }

    void toolCallWrapsTheResult()
    {
        QFETCH(QByteArray, toolResult);
        QFETCH(QByteArray, text);
        QFETCH(bool, isError);

        for (const QString transport : {"stdio", "http"}) {
            // The second argument is the result the harness's tool gives back, so the handler
            // receives the row's object and not its original spacing.
            Harness harness(transport, object(toolResult));
            const QJsonObject response = harness.respond(
                R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"get_x"}})");
            // A tool that fails is still a call that was carried out. The failure belongs inside
            // the result, and the JSON-RPC error member is kept for requests the handler itself
            // refuses.
            QVERIFY(!response.contains("error"));
            QJsonObject expected{
                {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", QString::fromUtf8(text)}}}}};
            // The member is added only for failures, so a reply that carries isError with the
            // value false would not match.
            if (isError)
                expected.insert("isError", true);
            QCOMPARE(compact(response.value("result").toObject()), compact(expected));
        }
    }

    // The tool receives exactly two members, the name as tool and an arguments object. Arguments
    // that are missing or are not an object become {}, even the text "{}", which is not parsed.
    // Other params are dropped, so a client's own tool member cannot replace the name: the row
    // that sends "tool":"x" still asks for get_config. Names are not checked here, which leaves
    // unknown ones for the invoker to answer.
    void toolCallBuildsTheToolRequest_data()
    {
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<QByteArray>("toolRequest");

        QTest::newRow("arguments object")
            << QByteArray(R"({"name":"set_mask_layer","arguments":{"config":{"v":1}}})")
            << QByteArray(R"({"tool":"set_mask_layer","arguments":{"config":{"v":1}}})");
        QTest::newRow("arguments missing") << QByteArray(R"({"name":"get_config"})")
                                           << QByteArray(R"({"tool":"get_config","arguments":{}})");
        QTest::newRow("arguments as array") << QByteArray(R"({"name":"set_dmx_scenes","arguments":[1,2]})")
                                            << QByteArray(R"({"tool":"set_dmx_scenes","arguments":{}})");
        QTest::newRow("arguments as text") << QByteArray(R"({"name":"get_config","arguments":"{}"})")
                                           << QByteArray(R"({"tool":"get_config","arguments":{}})");
        QTest::newRow("other params dropped")
            << QByteArray(
                   R"({"name":"get_config","arguments":{"a":1},"_meta":{"progressToken":1},"tool":"x"})")
            << QByteArray(R"({"tool":"get_config","arguments":{"a":1}})");
        QTest::newRow("unknown name passed on") << QByteArray(R"({"name":"Get Config!"})")
                                                << QByteArray(R"({"tool":"Get Config!","arguments":{}})");
    }

    void toolCallBuildsTheToolRequest()
    {
        QFETCH(QByteArray, params);
        QFETCH(QByteArray, toolRequest);

        Harness harness("stdio");
        harness.respond(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + params + "}");
        // A failed QCOMPARE leaves the test at once, so first() is not reached on an empty list.
        // It also catches a tool that is asked twice for one call.
        QCOMPARE(harness.toolRequests.size(), 1);
        QCOMPARE(compact(harness.toolRequests.first()), compact(object(toolRequest)));
    }

    // On stdio one line must hold one object. Valid JSON of another kind, such as a number, null
    // or an array, gets the same -32700 reply as broken text. A batch is refused as a whole, so
    // the tool named in its first entry does not run. Blanks around the object do no harm.
    void stdioMessages_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("reply"); // empty: nothing is written
        QTest::addColumn<QStringList>("toolsRun");

        const QByteArray parseError = errorReply(-32700, "Invalid JSON request");
        const QStringList none;
        QTest::newRow("not JSON") << QByteArray("hello") << parseError << none;
        QTest::newRow("truncated object") << QByteArray(R"({"jsonrpc":"2.0","id":1,)") << parseError << none;
        QTest::newRow("two objects") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"ping"}{"id":2})")
                                     << parseError << none;
        QTest::newRow("batch array")
            << QByteArray(R"([{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"a"}},)"
                          R"({"jsonrpc":"2.0","id":2,"method":"tools/list"}])")
            << parseError << none;
        QTest::newRow("empty array") << QByteArray("[]") << parseError << none;
        QTest::newRow("number") << QByteArray("5") << parseError << none;
        QTest::newRow("string") << QByteArray(R"("tools/list")") << parseError << none;
        QTest::newRow("null") << QByteArray("null") << parseError << none;
        QTest::newRow("object with surrounding blanks")
            << QByteArray(" \t{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"method\":\"ping\"} ")
            << QByteArray(
                   R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"Unknown method: ping"}})")
            << none;
        QTest::newRow("tool call")
            << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"a"}})")
            << successfulCallReply("1") << QStringList{"a"};
        QTest::newRow("notification")
            << QByteArray(R"({"jsonrpc":"2.0","method":"notifications/initialized"})") << QByteArray()
            << none;
    }

    void stdioMessages()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, toolsRun);

        Harness harness("stdio");
        const McpReply actual = harness.reply(line);
        // An empty reply column stands for silence, so the same column says both whether something
        // is written and what it is.
        QCOMPARE(actual.hasResponse, !reply.isEmpty());
        if (!reply.isEmpty())
            QCOMPARE(documentOf(actual), QJsonDocument::fromJson(reply));
        // This is checked for refused lines too, where the list must be empty, so a batch that was
        // partly run before its refusal would be noticed.
        QCOMPARE(harness.toolsRun(), toolsRun);
    }

    // The http body passes through three stages, each with its own error. Text that is not one
    // JSON value gives the parse error, a value that is neither object nor array gives the payload
    // error, and an array entry that is not an object gives the entry error. So 5 is a payload
    // error, but "5 6" and "5]" are parse errors.
    void httpMessages_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("reply"); // empty: nothing to answer (202)
        QTest::addColumn<QStringList>("toolsRun");

        const QByteArray parseError = errorReply(-32700, "Invalid JSON request");
        const QByteArray payloadError =
            errorReply(-32600, "Invalid JSON-RPC payload (must be object or array)");
        const QByteArray entryError = errorReply(-32600, "Invalid JSON-RPC batch entry (must be object)");
        // Builds a tools/call whose id is given as JSON text. A null pointer leaves the id out,
        // while the text "null" puts an explicit null in, which gives both forms of a message that
        // gets no answer.
        const auto call = [](const char *id, const char *tool) {
            QJsonObject request{
                {"jsonrpc", "2.0"}, {"method", "tools/call"}, {"params", QJsonObject{{"name", tool}}}};
            if (id)
                request.insert("id", json(id));
            return compact(request);
        };
        const auto callReply = [](const char *id) { return successfulCallReply(id); };
        const QStringList none;

        QTest::newRow("empty body") << QByteArray() << parseError << none;
        QTest::newRow("not JSON") << QByteArray("hello") << parseError << none;
        QTest::newRow("trailing garbage") << QByteArray(R"({"id":1} x)") << parseError << none;
        QTest::newRow("number") << QByteArray("5") << payloadError << none;
        QTest::newRow("string") << QByteArray(R"("x")") << payloadError << none;
        QTest::newRow("null") << QByteArray("null") << payloadError << none;
        QTest::newRow("boolean with blanks") << QByteArray(" true\n") << payloadError << none;
        QTest::newRow("two numbers") << QByteArray("5 6") << parseError << none;
        QTest::newRow("closing bracket") << QByteArray("5]") << parseError << none;
        QTest::newRow("single request") << call("1", "a") << callReply("1") << QStringList{"a"};
        QTest::newRow("single notification runs its tool")
            << call(nullptr, "a") << QByteArray() << QStringList{"a"};
        // The object is invalid, but it has no id, so http keeps silent about it. An empty batch
        // is silent as well and does not produce an empty array.
        QTest::newRow("empty object") << QByteArray("{}") << QByteArray() << none;
        QTest::newRow("empty batch") << QByteArray("[]") << QByteArray() << none;
        // One entry is answered and the other is not. The reply is still an array, here with a
        // single element, because the form of the answer follows the form of the body and not the
        // number of replies.
        QTest::newRow("notification and request")
            << QByteArray(R"([{"jsonrpc":"2.0","method":"notifications/initialized"},)"
                          R"({"jsonrpc":"2.0","id":2,"method":"ping"}])")
            << QByteArray(
                   R"([{"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Unknown method: ping"}}])")
            << none;
        // Both tools run, yet nothing is left to send, and that means no response at all and not
        // "[]".
        QTest::newRow("only notifications") << "[" + call(nullptr, "a") + "," + call("null", "b") + "]"
                                            << QByteArray() << QStringList{"a", "b"};
        // Entries are handled in turn, so tool a has already run when the 5 is met. Its reply is
        // then discarded in favour of one error for the whole batch, and tool c is not reached.
        QTest::newRow("non-object entry abandons the batch")
            << "[" + call("1", "a") + ",5," + call("3", "c") + "]" << entryError << QStringList{"a"};
        QTest::newRow("nested array entry") << "[[" + call("1", "a") + "]]" << entryError << none;
        // Tools and replies follow the order of the entries. The names b and a are out of
        // alphabetical order so that sorting would show, and the second id is a string to check
        // that ids of different types stay with their own replies.
        QTest::newRow("two tool calls in order")
            << "[" + call("1", "b") + "," + call("\"2\"", "a") + "]"
            << "[" + callReply("1") + "," + callReply("\"2\"") + "]" << QStringList{"b", "a"};
    }

    void httpMessages()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, toolsRun);

        Harness harness("http");
        const McpReply actual = harness.reply(body);
        QCOMPARE(actual.hasResponse, !reply.isEmpty());
        if (!reply.isEmpty()) {
            // Expected replies are partly glued together from text. If one did not parse, it would
            // become a null document, which could equal an equally broken answer, so that case is
            // ruled out first.
            QVERIFY(!QJsonDocument::fromJson(reply).isNull());
            QCOMPARE(documentOf(actual), QJsonDocument::fromJson(reply));
        }
        QCOMPARE(harness.toolsRun(), toolsRun);
    }

    // A batch over the bound is refused whole, before any element runs.
    void batchBound_data()
    {
        QTest::addColumn<int>("elements");
        QTest::addColumn<bool>("refused");

        // With the limit at 3, three elements pass and four are refused, which pins the bound as
        // inclusive. The row with 1000 checks that a much larger batch meets the same refusal.
        QTest::newRow("at the bound") << 3 << false;
        QTest::newRow("one over the bound") << 4 << true;
        QTest::newRow("far over the bound") << 1000 << true;
    }

    void batchBound()
    {
        QFETCH(int, elements);
        QFETCH(bool, refused);

        // The low limit keeps the bodies small. The 3 is repeated in the expected error message
        // below, so both have to change together.
        TestLimits::apply({{ResourceLimits::maxBatchElements, 3}});
        QByteArray body = "[";
        QStringList tools;
        for (int i = 0; i < elements; ++i) {
            const QByteArray name = "t" + QByteArray::number(i);
            const QJsonObject call{{"jsonrpc", "2.0"},
                                   {"id", i},
                                   {"method", "tools/call"},
                                   {"params", QJsonObject{{"name", QString::fromLatin1(name)}}}};
            // The comma goes before each element but the first, so three elements give [t0,t1,t2]
            // in outline, with no comma left over at the end.
            body += QByteArray(i ? "," : "") + compact(call);
            tools << QString::fromLatin1(name);
        }
        body += "]";
        Harness harness("http");
        const McpReply reply = harness.reply(body);
        // The limit is lifted before the first check, because a failing check returns from the
        // test at once and would otherwise leave the bound of 3 in force for the tests that
        // follow.
        TestLimits::clear();

        QVERIFY(reply.hasResponse);
        if (refused) {
            // Here the raw bytes are compared and not a parsed document, so the refusal also has
            // to be a single object and not an array of errors.
            QCOMPARE(reply.json, errorReply(-32600, "Batch too large: at most 3 requests per batch"));
            QCOMPARE(harness.toolsRun(), QStringList());
        } else {
            QCOMPARE(documentOf(reply).array().size(), elements);
            // The names t0, t1 and t2 are compared in sequence, so an accepted batch has to run
            // each tool once and in order.
            QCOMPARE(harness.toolsRun(), tools);
        }
    }

    // Responses are written by hand around the cached catalogue; whatever
    // the id and the transport, the bytes must be the JSON writer's.
    void replyBytesAreTheWritersBytes_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QByteArray>("message");

        // An empty entry stands for a request without an id member, and "null" for one with an
        // explicit null. Both are answered on stdio, where the reply then has no id or a null one,
        // and each form needs its own bytes.
        const QList<QByteArray> ids = {"1", R"("abc")", "-2.5", R"({"a":[1,"x"]})", "[true]", "null", ""};
        for (const QString transport : {"stdio", "http"}) {
            for (const QByteArray &id : ids) {
                // HTTP answers no request without an id (or with null).
                if (transport == QLatin1String("http") && (id.isEmpty() || id == "null"))
                    continue;
                // The comma belongs to the optional member, so leaving out the id leaves no stray
                // comma: the request is then just jsonrpc and method.
                const QByteArray idMember = id.isEmpty() ? QByteArray() : ",\"id\":" + id;
                QTest::addRow("%s tools/list id %s", qPrintable(transport),
                              id.isEmpty() ? "absent" : id.data())
                    << transport << R"({"jsonrpc":"2.0","method":"tools/list")" + idMember + "}";
            }
            QTest::addRow("%s initialize", qPrintable(transport))
                << transport << QByteArray(R"({"jsonrpc":"2.0","id":3,"method":"initialize"})");
            QTest::addRow("%s tool call", qPrintable(transport))
                << transport
                << QByteArray(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"a"}})");
            // A lone brace does not parse, so this row covers the error reply that is sent with a
            // null id.
            QTest::addRow("%s error", qPrintable(transport)) << transport << QByteArray("{");
        }
        // The catalogue appears twice in one reply with a tool result between, so the pieces have
        // to be joined correctly from one entry to the next, and each copy has to carry its own
        // id, 1 and "x".
        QTest::newRow("http batch with two catalogues")
            << QStringLiteral("http")
            << QByteArray(R"([{"jsonrpc":"2.0","id":1,"method":"tools/list"},)"
                          R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"a"}},)"
                          R"({"jsonrpc":"2.0","id":"x","method":"tools/list"}])");
    }

    void replyBytesAreTheWritersBytes()
    {
        QFETCH(QString, transport);
        QFETCH(QByteArray, message);

        Harness harness(transport);
        const McpReply reply = harness.reply(message);
        QVERIFY(reply.hasResponse);
        // The expected bytes are derived from the reply itself, so this checks its form and not
        // its content. A reply with the wrong data but correct writing would pass here; the other
        // tests compare the content.
        QCOMPARE(reply.json, writersBytes(reply.json));
    }

    // A tools/call response is written around the tool's text, which the tool
    // may have written already, in pieces (a large one is escaped once while
    // it comes back unchanged); the bytes must still be the writer's,
    // whatever the text holds.
    void toolCallReplyBytesAreTheWritersBytes_data()
    {
        QTest::addColumn<QJsonObject>("toolResult");
        QTest::addColumn<int>("pieces"); // the text handed out written, in this many pieces; 0: not written

        // Gathers text and numbers that are easy to write differently by hand: quotes,
        // backslashes, control characters, text beyond ASCII, half of a surrogate pair, and
        // 9007199254740993, which a double cannot hold exactly. The long member is 3000 quotes,
        // each written as a backslash and a quote, so it takes 6000 bytes. The test swaps exactly
        // that run, so the two counts of 3000 must stay equal.
        const QJsonObject awkward{
            {"quote", "say \"hi\""},
            {"backslash", "back\\slash /"},
            {"control", QString::fromLatin1("\x01\x1f\b\f\n\r\t")},
            {"unicode", QString::fromUtf8("\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\xa8")},
            {"lone surrogate", QString(QChar(0xd800)) + QStringLiteral(" lone")},
            {"numbers", QJsonArray{0.1, -0.0, 1e300, qint64(9007199254740993LL), -12, 1.5e-7}},
            {"empty", QJsonObject()},
            {"nothing", QJsonValue::Null},
            {"long", QString(3000, QLatin1Char('"'))}};
        QTest::newRow("awkward text and numbers") << QJsonObject{{"success", true}, {"data", awkward}} << 0;
        QTest::newRow("failure") << QJsonObject{{"success", false}, {"error", "HTTP GET failed: \"x\"\n"}}
                                 << 0;
        QTest::newRow("written whole") << QJsonObject{{"success", true}, {"config", awkward}} << 1;
        QTest::newRow("written in pieces")
            << QJsonObject{{"success", true}, {"a", "\\"}, {"config", awkward}, {"zz", QJsonArray{awkward}}}
            << 3;
        QTest::newRow("failure written") << QJsonObject{{"success", false}, {"error", "x"}} << 1;
    }

    void toolCallReplyBytesAreTheWritersBytes()
    {
        QFETCH(QJsonObject, toolResult);
        QFETCH(int, pieces);

        // The same result twice with the very same pieces, then one whose
        // long text differs (escaped quotes turned into escaped backslashes)
        // but keeps its length, and so do its pieces.
        const QJsonObject changed =
            object(compact(toolResult)
                       .replace(QByteArray(R"(\")").repeated(3000), QByteArray(R"(\\)").repeated(3000)));
        // If the swapped text no longer parsed, object() would return an empty object and the
        // third round would test nothing of use.
        QVERIFY(!changed.isEmpty());
        for (const QString transport : {"stdio", "http"}) {
            for (const QJsonObject &result : {toolResult, toolResult, changed}) {
                Harness harness(transport, result);
                const QByteArray text = compact(result);
                // Dividing and adding one rounds upwards, so the text never splits into more than
                // the wanted number of pieces. Ten bytes in 3 pieces give a length of 4 and pieces
                // of 4, 4 and 2 bytes. With 1 piece the length is 11, which takes the whole text.
                // The added one also keeps the loop below moving forward.
                const qsizetype length = pieces > 0 ? text.size() / pieces + 1 : 0;
                // The map is static, so it outlives the rounds, the transports and the rows, and
                // the same text gets the same byte arrays each time instead of fresh copies. It is
                // keyed by the text alone, so rows with different piece counts need different
                // texts.
                static QHash<QByteArray, QByteArrayList>
                    handedOut; // keeps the pieces' bytes shared across calls
                if (pieces > 0 && !handedOut.contains(text)) {
                    QByteArrayList split;
                    for (qsizetype at = 0; at < text.size(); at += length)
                        split << text.mid(at, length);
                    handedOut.insert(text, split);
                }
                // A text that was not split is not in the map and yields an empty list, which is
                // how a row with 0 pieces says that the tool has written nothing.
                harness.writtenPieces = handedOut.value(text);
                const McpReply reply =
                    harness.reply(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"a"}})");
                QVERIFY(reply.hasResponse);
                QCOMPARE(reply.json, writersBytes(reply.json));
                const QJsonObject content = documentOf(reply)
                                                .object()
                                                .value("result")
                                                .toObject()
                                                .value("content")
                                                .toArray()
                                                .at(0)
                                                .toObject();
                // The bytes may be well formed and still hold the wrong text, for instance that of
                // an earlier round or pieces out of order. Reading the text back and comparing it
                // with the compact result rules that out, above all in the third round, where the
                // lengths are the same as before.
                QCOMPARE(content.value("text").toString().toUtf8(), text);
            }
        }
    }

    // The expected lines begin with D or W, as MessageCapture stores them. The quotes around
    // values come from the way QDebug prints strings. Stdio logs each handled or refused request,
    // while http logs nothing except text that does not parse.
    void logLines_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QStringList>("lines");

        const QByteArray invalid = R"({"jsonrpc":"1.0","id":1,"method":"tools/list"})";
        const QByteArray initialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";
        const QByteArray list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
        const QByteArray call =
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_config"}})";
        const QByteArray callNoName = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}})";
        const QByteArray unknown = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
        const QByteArray unknownNotification = R"({"jsonrpc":"2.0","method":"ping"})";

        QTest::newRow("stdio: invalid request")
            << "stdio" << invalid
            << QStringList{R"(W [MCP] Invalid JSON-RPC request. jsonrpc = "1.0" method = "tools/list")"};
        // A jsonrpc that is a number and a method that is missing are both logged as empty
        // strings, so the line does not show what was actually sent.
        QTest::newRow("stdio: jsonrpc not a string")
            << "stdio" << QByteArray(R"({"jsonrpc":2,"id":1})")
            << QStringList{R"(W [MCP] Invalid JSON-RPC request. jsonrpc = "" method = "")"};
        QTest::newRow("stdio: initialize")
            << "stdio" << initialize
            << QStringList{R"(D [MCP] Handled initialize. protocolVersion = "2024-11-05")"};
        QTest::newRow("stdio: tools/list") << "stdio" << list << QStringList{"D [MCP] Handled tools/list."};
        QTest::newRow("stdio: tools/call")
            << "stdio" << call << QStringList{R"(D [MCP] tools/call for tool: "get_config")"};
        QTest::newRow("stdio: tools/call without name")
            << "stdio" << callNoName << QStringList{"W [MCP] tools/call without 'name' field."};
        QTest::newRow("stdio: unknown method")
            << "stdio" << unknown << QStringList{R"(W [MCP] Unknown method: "ping")"};
        // The same method with an id gives a warning in the row above; without one it is neither
        // answered nor logged.
        QTest::newRow("stdio: unknown notification is silent")
            << "stdio" << unknownNotification << QStringList();
        QTest::newRow("stdio: not JSON")
            << "stdio" << QByteArray("{")
            << QStringList{R"(W [MCP] Invalid JSON request: "unterminated object")"};
        // The text is valid JSON and is refused only for not being an object. The parser has no
        // error to report, and so its message reads "no error occurred".
        QTest::newRow("stdio: array") << "stdio" << QByteArray("[]")
                                      << QStringList{R"(W [MCP] Invalid JSON request: "no error occurred")"};

        // Messages that stdio warns about, such as an invalid request or an unknown method, are in
        // this list too, together with a bare number and two batches. On http each of them must
        // leave the log empty.
        for (const QByteArray &message :
             {invalid, initialize, list, call, callNoName, unknown, unknownNotification, QByteArray("5"),
              QByteArray("[1]"), "[" + call + "]"}) {
            QTest::newRow(qPrintable("http: " + message)) << "http" << message << QStringList();
        }
        QTest::newRow("http: not JSON")
            << "http" << QByteArray("{")
            << QStringList{R"(W [MCP HTTP] Invalid JSON payload: "unterminated object")"};
    }

    void logLines()
    {
        QFETCH(QString, transport);
        QFETCH(QByteArray, message);
        QFETCH(QStringList, lines);

        // The harness is made before the capture, so anything it logs while being set up is not
        // collected. The capture also drops lines left from earlier when it starts, and its
        // destructor puts the previous handler back even if the comparison returns early.
        Harness harness(transport);
        MessageCapture capture;
        harness.reply(message);
        QCOMPARE(MessageCapture::takeLines(), lines);
    }

    // What a client declares in its initialize is kept with its stream, for
    // the handlers of its later requests; a later initialize replaces it, and
    // a stream that has not shaken hands has nothing declared.
    void handshakeIsKeptWithItsStream()
    {
        const QByteArray ui = R"({"io.modelcontextprotocol/ui":{"mimeTypes":["text/html;profile=mcp-app"]}})";
        const QByteArray initialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{)"
                                      R"("protocolVersion":"2025-06-18","capabilities":{"extensions":)" +
                                      ui + R"(},"clientInfo":{"name":"host","version":"2"}}})";
        Harness harness("stdio");
        // One session is passed to each call by hand, since the test is about what stays in it
        // from one message to the next.
        McpSession session;
        QVERIFY(!session.handshake.declared);
        // The callback writes to a local variable, so the handler has to call it before
        // handleMessage() returns. A failed QVERIFY in here is recorded but leaves only the
        // lambda, and the test goes on with its next line.
        const auto handle = [&](const QByteArray &message) {
            bool answered = false;
            harness.handler.handleMessage(
                McpMessage::parse(message), session,
                [&answered](const McpReply &reply) { answered = reply.hasResponse; });
            QVERIFY(answered);
        };
        handle(initialize);
        // A request that is not an initialize comes between the handshake and the checks, to show
        // that it leaves the stored values alone.
        handle(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
        QVERIFY(session.handshake.declared);
        QCOMPARE(session.handshake.protocolVersion, QStringLiteral("2025-06-18"));
        QVERIFY(session.handshake.declaresExtension("io.modelcontextprotocol/ui"));
        // A second name that was not declared makes sure the query looks at the name and does not
        // say yes to everything once some extension is present.
        QVERIFY(!session.handshake.declaresExtension("io.modelcontextprotocol/other"));
        QCOMPARE(session.handshake.clientInfo, object(R"({"name":"host","version":"2"})"));

        // This handshake names neither a version nor a client, and the old values must not shine
        // through. The version falls back to the stdio default of 2024-11-05, and the extension
        // and client info are gone, so the new handshake replaces the old one whole and is not
        // merged into it.
        handle(R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"capabilities":{}}})");
        QVERIFY(!session.handshake.declaresExtension("io.modelcontextprotocol/ui"));
        QCOMPARE(session.handshake.protocolVersion, QStringLiteral("2024-11-05"));
        QCOMPARE(session.handshake.clientInfo, QJsonObject());
    }

    // A handler built with an empty invoker still answers a tools/call. The reply is a result
    // marked with isError and not a JSON-RPC error, the same form a client sees when a tool itself
    // fails.
    void missingInvokerIsAToolFailure()
    {
        const McpMessageHandler handler(McpTransportProfile::stdio(), McpToolInvoker());
        McpReply response;
        // The reply is moved into a local and checked on the next line, so this relies on the
        // callback being called before handleRequest() returns.
        handler.handleRequest(
            object(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"a"}})"),
            [&response](McpReply given) { response = std::move(given); });
        QVERIFY(response.hasResponse);
        QCOMPARE(documentOf(response).object().value("result").toObject().value("isError"), QJsonValue(true));
    }
};

// The program runs without a graphical interface, so it needs no display. The moc output is
// included after it because the Q_OBJECT class is defined in this source file and not in a header,
// and the generated code has to see that definition.
QTEST_GUILESS_MAIN(TestMessageHandler)
#include "tst_message_handler.moc"
