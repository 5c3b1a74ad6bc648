// Measures what JSON costs in memory in this process, to set and check the
// figures the server charges its memory budget with:
//   1. parsing: the heap Qt's parser holds at its peak and after, for
//      documents of small values, against JsonParseCost's estimate;
//   2. answering: the heap that building a tools/call response around a
//      configuration holds beyond the parsed configuration, per byte of that
//      configuration written as compact JSON, over HTTP and over stdio;
//   3. a stdio line: what reading, logging and handling a long line holds
//      beyond its parse, per byte of the line (lines an eighth of the size
//      given, so that their charge fits the budget and they are handled).
// Heap figures come from HeapCounter (every malloc in the process).
//
//   qv-bench-json-cost [--check] [MiB per document, default 16]
//
// With --check it exits non-zero when a figure passes what the budget is
// charged with: the estimate falling short of the parse, Qt writing more than
// the compact estimate, or a response or stdio line holding more per byte
// than MemoryBudget's factors. scripts/test runs it so, on a build without
// sanitizers (whose allocator would hide the heap).
#include "HeapCounter.h"

#include "budget/JsonParseCost.h"
#include "budget/MemoryBudget.h"
#include "httpserver/HttpResponseFraming.h"
#include "protocol/McpMessageHandler.h"
#include "stdio/McpStdioTransport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr double mib = 1024.0 * 1024.0;

QByteArray repeated(const QByteArray &prefix, const QByteArray &item, const QByteArray &suffix, qint64 bytes)
{
    QByteArray text;
    text.reserve(bytes + item.size() + suffix.size());
    text += prefix;
    while (text.size() + item.size() + 1 + suffix.size() <= bytes) {
        if (text.size() > prefix.size())
            text += ',';
        text += item;
    }
    text += suffix;
    return text;
}

QByteArray objectOfMembers(qint64 bytes)
{
    QByteArray text = "{";
    for (int i = 0; text.size() < bytes - 32; ++i) {
        if (i > 0)
            text += ',';
        text += "\"key" + QByteArray::number(i) + "\":" + QByteArray::number(i % 1000);
    }
    return text + '}';
}

// A configuration-like document: sections of objects with short strings,
// numbers and booleans, as the main application's configuration holds.
QByteArray configLike(qint64 bytes)
{
    QByteArray text = "{\"elements\":{";
    for (int i = 0; text.size() < bytes - 256; ++i) {
        if (i > 0)
            text += ',';
        text += "\"layer" + QByteArray::number(i) +
                "\":{\"enabled\":true,\"opacity\":0.75,\"name\":\"Layer number " + QByteArray::number(i) +
                "\",\"blend\":\"screen\",\"sublayers\":[{\"id\":" + QByteArray::number(i) +
                ",\"visible\":false,\"tint\":\"#ff8800\"}]}";
    }
    return text + "},\"layerOrder\":[\"a\",\"b\"],\"currentStyle\":\"Sunset\"}";
}

struct Shape
{
    const char *name;
    std::function<QByteArray(qint64)> make;
};

std::vector<Shape> shapes()
{
    return {
        {"[{},{},...]", [](qint64 n) { return repeated("[", "{}", "]", n); }},
        {"[0,0,...]", [](qint64 n) { return repeated("[", "0", "]", n); }},
        {"[[0],[0],...]", [](qint64 n) { return repeated("[", "[0]", "]", n); }},
        {"[[0,0,0,0],...]", [](qint64 n) { return repeated("[", "[0,0,0,0]", "]", n); }},
        {"[{\"a\":0},...]", [](qint64 n) { return repeated("[", "{\"a\":0}", "]", n); }},
        {"[\"\",\"\",...]", [](qint64 n) { return repeated("[", "\"\"", "]", n); }},
        {"[\"\xc3\xa9\",...]", [](qint64 n) { return repeated("[", "\"\xc3\xa9\"", "]", n); }},
        {"[\"abcdefghi\",...]", [](qint64 n) { return repeated("[", "\"abcdefghi\"", "]", n); }},
        {"one string", [](qint64 n) { return "[\"" + QByteArray(n - 4, 'a') + "\"]"; }},
        {"object of members", objectOfMembers},
        {"1,000 levels deep, repeated",
         [](qint64 n) { return repeated("[", QByteArray(1000, '[') + QByteArray(1000, ']'), "]", n); }},
        {"configuration-like", configLike},
    };
}

// Whether every figure stayed within what the budget charges for it.
bool withinCharges = true;

// What a response or a line holds beside the value it carries, whatever its
// size (the envelope, the log line's prefix): the charge covers it with the
// bytes it counts beside the factor.
constexpr double fixedPartBytes = 4096;

void check(bool within, const char *what)
{
    if (within)
        return;
    withinCharges = false;
    std::printf("OVER: %s\n", what);
}

void parseTable(qint64 bytes)
{
    std::printf("\n1. Parsing %.0f MiB documents: heap Qt holds, against the estimate\n", bytes / mib);
    std::printf("%-28s %10s %10s %10s %10s %8s %9s\n", "document", "estimate", "peak", "after", "peak/byte",
                "peak/est", "compact");
    double worst = 0;
    bool compactBounded = true;
    for (const Shape &shape : shapes()) {
        const QByteArray text = shape.make(bytes);
        JsonParseCost cost;
        cost.feed(text);
        const double estimate = double(cost.parsedBytes());
        const std::size_t before = HeapCounter::inUse();
        HeapCounter::resetPeak();
        double peak = 0;
        double after = 0;
        qsizetype written = 0;
        {
            const QJsonDocument document = QJsonDocument::fromJson(text);
            peak = double(HeapCounter::peak() - before);
            after = double(HeapCounter::inUse() - before);
            written = document.toJson(QJsonDocument::Compact).size();
        }
        worst = std::max(worst, peak / estimate);
        compactBounded = compactBounded && written <= cost.compactBytes();
        std::printf("%-28s %8.1f M %8.1f M %8.1f M %10.1f %8.2f %9s\n", shape.name, estimate / mib,
                    peak / mib, after / mib, peak / double(text.size()), peak / estimate,
                    written <= cost.compactBytes() ? "bounded" : "OVER");
    }
    std::printf("largest peak/estimate: %.2f (at most 1 when the estimate is an upper bound)\n", worst);
    check(worst <= 1.0, "the parse held more than its estimate");
    check(compactBounded, "Qt wrote more than the compact estimate");
}

// The heap a tools/call response holds beyond the parsed configuration it
// carries, per byte of that configuration as compact JSON.
void answerTable(qint64 bytes)
{
    std::printf(
        "\n2. Answering get_config with a %.0f MiB configuration: heap beyond the parsed configuration\n",
        bytes / mib);
    std::printf("%-28s %10s %12s %12s\n", "configuration", "compact", "HTTP/byte", "stdio/byte");
    const QByteArray call =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_config","arguments":{}}})";
    double worst = 0;
    double worstExcess = 0; // bytes beyond what the factor charges
    for (const Shape &shape : shapes()) {
        const QByteArray inner = shape.make(bytes - 8);
        const QByteArray text = inner.startsWith('{') ? inner : "{\"a\":" + inner + '}';
        const QJsonObject config = QJsonDocument::fromJson(text).object();
        const double compact = double(QJsonDocument(config).toJson(QJsonDocument::Compact).size());
        const auto invoker = [&config](const QJsonObject &, McpToolDone done) {
            done(QJsonObject{{"success", true}, {"config", config}});
        };
        double perByte[2] = {0, 0};
        for (int transport = 0; transport < 2; ++transport) {
            const bool http = transport == 0;
            const McpMessageHandler handler(http ? McpTransportProfile::http() : McpTransportProfile::stdio(),
                                            invoker);
            const McpMessage message = McpMessage::parse(call);
            const std::size_t before = HeapCounter::inUse();
            HeapCounter::resetPeak();
            {
                // As the transports write it: over HTTP the header apart from
                // the body, which the socket keeps as it is; over stdio one line.
                handler.handleMessage(message, [http](const McpReply &reply) {
                    const QByteArray &json = reply.json;
                    const QByteArray written = http ? jsonHttpHeader(json.size()) : json + '\n';
                    Q_UNUSED(written);
                });
            }
            const double held = double(HeapCounter::peak() - before);
            perByte[transport] = held / compact;
            worst = std::max(worst, perByte[transport]);
            worstExcess =
                std::max(worstExcess, held - double(MemoryBudget::responseBytesPerCompactByte) * compact);
        }
        std::printf("%-28s %8.1f M %12.2f %12.2f\n", shape.name, compact / mib, perByte[0], perByte[1]);
    }
    std::printf("largest: %.2f bytes per byte of the configuration written compact (charged: %lld)\n", worst,
                static_cast<long long>(MemoryBudget::responseBytesPerCompactByte));
    check(worstExcess <= fixedPartBytes,
          "a response held more per byte than MemoryBudget::responseBytesPerCompactByte");
}

// Reading, logging and handling one long stdio line, beyond its parse.
void stdioLineTable(qint64 bytes)
{
    std::printf("\n3. One %.0f MiB stdio line (tools/list with a large parameter): heap beyond its parse\n",
                bytes / mib);
    std::printf("%-28s %10s %12s %12s\n", "parameter", "estimate", "peak", "beyond/byte");
    // The server logs each line at debug level; written here to nowhere, as
    // the formatting is what costs memory.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        static FILE *nowhere = std::fopen("/dev/null", "w");
        std::fputs(qUtf8Printable(qFormatLogMessage(QtDebugMsg, QMessageLogContext(), message)), nowhere);
    });
    double worst = 0;
    double worstExcess = 0; // bytes beyond what the factor charges
    for (const Shape &shape : shapes()) {
        const QByteArray parameter = shape.make(bytes - 96);
        QByteArray line =
            R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"x":)" + parameter + "}}\n";
        const double estimate = double(JsonParseCost::parsedBytesOf(line));
        const McpMessageHandler handler(McpTransportProfile::stdio(), McpToolInvoker());
        qint64 offset = 0;
        const std::size_t before = HeapCounter::inUse();
        HeapCounter::resetPeak();
        runStdioSession(
            [&line, &offset](char *buffer, qint64 capacity) {
                const qint64 count = std::min<qint64>(capacity, line.size() - offset);
                std::copy_n(line.constData() + offset, count, buffer);
                offset += count;
                return count;
            },
            [](const QByteArray &) { return true; }, handler);
        const double peak = double(HeapCounter::peak() - before);
        const double beyond = (peak - estimate) / double(line.size());
        worst = std::max(worst, beyond);
        worstExcess = std::max(
            worstExcess, peak - estimate - double(MemoryBudget::stdioLineBytesPerByte) * double(line.size()));
        std::printf("%-28s %8.1f M %10.1f M %12.2f\n", shape.name, estimate / mib, peak / mib, beyond);
    }
    qInstallMessageHandler(nullptr);
    std::printf("largest: %.2f bytes per byte of the line beyond its parse (charged: %lld)\n", worst,
                static_cast<long long>(MemoryBudget::stdioLineBytesPerByte));
    check(worstExcess <= fixedPartBytes,
          "a stdio line held more per byte than MemoryBudget::stdioLineBytesPerByte");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int next = 1;
    const bool checking = argc > next && std::strcmp(argv[next], "--check") == 0;
    if (checking)
        ++next;
    const qint64 megabytes = argc > next ? std::atoll(argv[next]) : 16;
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: %s [--check] [MiB per document]\n", argv[0]);
        return 2;
    }
    const qint64 bytes = megabytes * 1024 * 1024;
    parseTable(bytes);
    answerTable(bytes);
    // Lines an eighth as long: the session charges each line to the memory
    // budget and would refuse the costliest shapes at full length unparsed.
    stdioLineTable(bytes / 8);
    if (!checking)
        return 0;
    std::printf(withinCharges ? "\nevery figure within its charge\n" : "\nSOME FIGURES PASS THEIR CHARGE\n");
    return withinCharges ? 0 : 1;
}
