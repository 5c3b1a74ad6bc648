#include "stdio/McpStdioTransport.h"

#include "budget/MemoryBudget.h"
#include "budget/ResourceLimits.h"
#include "platform/Platform.h"
#include "stdio/McpReceivedLine.h"
#include "tools/McpServer.h"

#include <QDebug>

#include <memory>
#include <utility>

void runStdioSession(const McpByteSource &source, const McpByteSink &sink, const McpMessageHandler &handler)
{
    qDebug() << "[MCP] MCP I/O thread started. Waiting for JSON-RPC messages on stdin...";

    const qint64 maxLineBytes = ResourceLimits::effective(ResourceLimits::maxBodyBytes);
    McpLineReader reader(source, maxLineBytes);
    // Shared with the answers still to come, which may arrive after this
    // session has given up on a broken output.
    const auto output = std::make_shared<McpStdioOutput>(sink);
    const auto answer = [output](McpReply reply, MemoryReservation memory = MemoryReservation()) {
        memory.absorb(reply.memory);
        // The newline goes on the reply's own bytes, which have room for it:
        // a copy of a large answer costs more than the rest of writing it.
        if (reply.hasResponse)
            reply.json += '\n';
        output->answer(reply.json, std::move(memory));
    };
    // What the stream's client declared in its handshake, for the requests after it.
    McpSession session;
    QByteArray bytes;
    for (;;) {
        if (output->isGone())
            return;
        const McpLineReader::Status status = reader.readLine(bytes);
        if (status == McpLineReader::Status::Ended)
            break;
        if (status == McpLineReader::Status::Line && isBlankLine(bytes))
            continue;

        // Waits while too many requests are unanswered or too many answers
        // are unwritten; ends the session once nobody reads the answers.
        if (!output->admitRequest())
            return;
        if (status == McpLineReader::Status::TooLong) {
            answer(handler.invalidJsonReply(QStringLiteral("line longer than %1 bytes").arg(maxLineBytes)));
            continue;
        }
        // The line is charged (its parse, what reading, logging and handling
        // it hold) before it is looked at, waiting here while other requests
        // hold the room; the charge goes back once its answer is written.
        // The wait blocks this thread only, never the main one whose answers
        // give the room back.
        const qint64 charge = MemoryBudget::stdioLineCharge(bytes);
        MemoryReservation memory = MemoryReservation::waitFor(MemoryBudget::Pool::ParsedJson, charge);
        if (!memory.isHeld()) {
            answer(handler.invalidJsonReply(
                QStringLiteral(
                    "line needs %1 bytes of memory to be handled, more than %2 (bound maxParsedJsonBytes)")
                    .arg(charge)
                    .arg(MemoryBudget::capacity(MemoryBudget::Pool::ParsedJson))));
            continue;
        }
        handler.handleMessage(McpMessage::parse(logReceivedLine(bytes)), session,
                              [answer, memory](McpReply reply) { answer(std::move(reply), memory); });
    }

    if (!output->drain())
        return;
    qDebug() << "[MCP] EOF on stdin, stopping MCP I/O thread.";
}

void runStdioLoop(McpServer *server)
{
    const McpMessageHandler handler(McpTransportProfile::stdio(), queuedToolInvoker(server));
    const Platform::NativeHandle input = Platform::standardInput();
    const Platform::NativeHandle output = Platform::standardOutput();
    runStdioSession(
        [input](char *buffer, qint64 capacity) { return Platform::readSome(input, buffer, capacity); },
        [output](const QByteArray &bytes) {
            return Platform::writeAll(output, bytes.constData(), bytes.size());
        },
        handler);
}
