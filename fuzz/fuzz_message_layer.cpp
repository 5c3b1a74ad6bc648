// Feeds arbitrary bytes to the JSON-RPC message layer as a stdio line and as
// an HTTP body, and to the stdio line framing in arbitrary pieces. Checks the
// shape of every reply, that the bytes written for it are the JSON writer's,
// and that the framing loses or invents no byte. The same bytes go through
// the HTTP check of the modern era, with no headers and with headers that
// repeat the body.
#include "FuzzSupport.h"
#include "protocol/McpEra.h"
#include "protocol/McpMessageHandler.h"
#include "stdio/McpLineReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// A tool layer stand-in that answers at once: whether a tool result says
// success depends on the request, so both wrappings are reached; every third
// tool hands its result out written, as the configuration tools may.
void fakeTool(const QJsonObject &request, const McpToolDone &done)
{
    const QString tool = request.value(QStringLiteral("tool")).toString();
    const QJsonObject result =
        tool.size() % 2 == 1
            ? QJsonObject{{"success", false}, {"error", "fails"}}
            : QJsonObject{{"success", true}, {"echo", request.value(QStringLiteral("arguments"))}};
    if (tool.size() % 3 != 0) {
        done(result);
        return;
    }
    const QByteArray written = QJsonDocument(result).toJson(QJsonDocument::Compact);
    done(McpToolOutcome(result, {written.left(written.size() / 2), written.mid(written.size() / 2)}));
}

// The reply to one message; the fake tools answer before handleMessage returns.
McpReply replyTo(const McpMessageHandler &handler, const QByteArray &message)
{
    McpReply reply;
    bool answered = false;
    handler.handleMessage(message, [&](McpReply given) {
        reply = std::move(given);
        answered = true;
    });
    FUZZ_CHECK(answered);
    // What goes on the wire is what the JSON writer makes of what it says.
    FUZZ_CHECK(!reply.hasResponse ||
               reply.json == QJsonDocument::fromJson(reply.json).toJson(QJsonDocument::Compact));
    FUZZ_CHECK(reply.hasResponse || reply.json.isEmpty());
    return reply;
}

void checkResponseObject(const QJsonObject &response)
{
    FUZZ_CHECK(response.value(QStringLiteral("jsonrpc")) == QJsonValue(QStringLiteral("2.0")));
    const bool hasResult = response.contains(QStringLiteral("result"));
    const bool hasError = response.contains(QStringLiteral("error"));
    FUZZ_CHECK(hasResult != hasError);
    if (hasError) {
        const QJsonObject error = response.value(QStringLiteral("error")).toObject();
        FUZZ_CHECK(error.value(QStringLiteral("code")).isDouble());
        FUZZ_CHECK(error.value(QStringLiteral("message")).isString());
    }
}

void checkHttpEra(const QByteArray &message)
{
    const QJsonDocument document = QJsonDocument::fromJson(message);
    const QJsonObject request = document.object();
    const QJsonObject params = request.value(QStringLiteral("params")).toObject();
    const QByteArray version = params.value(QStringLiteral("_meta"))
                                   .toObject()
                                   .value(QStringLiteral("io.modelcontextprotocol/protocolVersion"))
                                   .toString()
                                   .toUtf8();
    const McpEra::HeaderValues none = [](const QByteArray &) { return QList<QByteArray>(); };
    const McpEra::HeaderValues agreeing = [&](const QByteArray &name) {
        if (name == "mcp-protocol-version")
            return QList<QByteArray>{version.isEmpty() ? QByteArray("2026-07-28") : version};
        if (name == "mcp-method")
            return QList<QByteArray>{request.value(QStringLiteral("method")).toString().toUtf8()};
        if (name == "mcp-name" && params.value(QStringLiteral("name")).isString())
            return QList<QByteArray>{params.value(QStringLiteral("name")).toString().toUtf8()};
        return QList<QByteArray>();
    };
    for (const McpEra::HeaderValues &headers : {none, agreeing}) {
        const McpEra::HttpVerdict verdict = McpEra::checkHttpMessage(document, headers);
        if (!verdict.refused)
            continue;
        FUZZ_CHECK(verdict.reply.httpStatus == (verdict.reply.hasResponse ? 400 : 202));
        FUZZ_CHECK(verdict.reply.hasResponse || verdict.reply.json.isEmpty());
        if (verdict.reply.hasResponse)
            checkResponseObject(QJsonDocument::fromJson(verdict.reply.json).object());
    }
}

void checkMessageLayer(const QByteArray &message)
{
    static const McpMessageHandler stdio(McpTransportProfile::stdio(), fakeTool);
    static const McpMessageHandler http(McpTransportProfile::http(), fakeTool);

    const McpReply line = replyTo(stdio, message);
    if (line.hasResponse) {
        const QJsonDocument document = QJsonDocument::fromJson(line.json);
        FUZZ_CHECK(document.isObject());
        checkResponseObject(document.object());
        // A response always fits on one line.
        FUZZ_CHECK(!line.json.contains('\n'));
    }

    const McpReply body = replyTo(http, message);
    if (body.hasResponse) {
        const QJsonDocument document = QJsonDocument::fromJson(body.json);
        if (document.isObject()) {
            checkResponseObject(document.object());
        } else {
            FUZZ_CHECK(document.isArray());
            const QJsonArray responses = document.array();
            FUZZ_CHECK(!responses.isEmpty());
            for (const QJsonValue &response : responses) {
                FUZZ_CHECK(response.isObject());
                checkResponseObject(response.toObject());
            }
        }
    }
    // The layer keeps no state between messages.
    const McpReply again = replyTo(http, message);
    FUZZ_CHECK(again.hasResponse == body.hasResponse && again.json == body.json);
}

void checkLineFraming(const QByteArray &stream, quint32 seed)
{
    SplitSequence split(seed);
    qsizetype position = 0;
    // Half of the runs with a bound small enough to cut lines.
    const qint64 maxLineBytes = (seed & 1) ? qint64(1) << 40 : qint64(seed % 64);
    McpLineReader reader(
        [&](char *buffer, qint64 capacity) -> qint64 {
            const qsizetype chunk = split.next(std::min<qsizetype>(stream.size() - position, capacity));
            if (chunk <= 0)
                return 0;
            std::memcpy(buffer, stream.constData() + position, size_t(chunk));
            position += chunk;
            return chunk;
        },
        maxLineBytes);

    // The reference: split at every "\n" and drop one "\r" before it. A last
    // line without a terminator still counts, and a "\r" that ends the input
    // is dropped from it, as Qt's own text streams do. A line over the bound
    // is reported once, as an empty marker here.
    QList<QByteArray> expected = stream.split('\n');
    if (stream.endsWith('\n') || stream.isEmpty())
        expected.removeLast();
    for (QByteArray &line : expected) {
        if (line.endsWith('\r'))
            line.chop(1);
    }

    QByteArray line;
    qsizetype index = 0;
    for (;;) {
        const McpLineReader::Status status = reader.readLine(line);
        if (status == McpLineReader::Status::Ended)
            break;
        FUZZ_CHECK(index < expected.size());
        const bool tooLong = expected.at(index).size() > maxLineBytes;
        FUZZ_CHECK((status == McpLineReader::Status::TooLong) == tooLong);
        FUZZ_CHECK(tooLong ? line.isEmpty() : line == expected.at(index));
        // Never more than the bound, a "\r" that may end it, and one read.
        FUZZ_CHECK(reader.heldBytes() <= maxLineBytes + 1 + 64 * 1024);
        ++index;
    }
    FUZZ_CHECK(index == expected.size());
}

void checkInput(quint8 lead, const QByteArray &bytes)
{
    checkMessageLayer(bytes);
    checkHttpEra(bytes);
    checkLineFraming(bytes, lead);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return checkLeadAndBytes(data, size, checkInput);
}
