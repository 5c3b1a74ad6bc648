#include "stdio/McpStdioTransport.h"

#include "budget/MemoryBudget.h"
#include "budget/MemoryShare.h"
#include "budget/ResourceLimits.h"
#include "platform/Platform.h"
#include "stdio/McpReceivedLine.h"
#include "tools/McpServer.h"

#include <QDebug>

#include <memory>
#include <utility>

void runStdioSession(const McpByteSource &source, const McpByteSink &sink, const McpMessageHandler &handler,
                     McpStdioStop *stop)
{
    qDebug() << "[MCP] MCP I/O thread started. Waiting for JSON-RPC messages on stdin...";

    const qint64 maxLineBytes = ResourceLimits::effective(ResourceLimits::maxBodyBytes);
    McpLineReader reader(source, maxLineBytes);
    // Shared with the answers still to come, which may arrive after this
    // session has given up on a broken output.
    const auto output = std::make_shared<McpStdioOutput>(sink);
    if (stop)
        stop->attach(output);
    const auto stopping = [stop] { return stop && stop->isStopping(); };
    const auto answer = [output](McpReply reply, MemoryReservation memory = MemoryReservation()) {
        memory.absorb(reply.memory);
        // The newline goes on the reply's own bytes, which have room for it:
        // a copy of a large answer costs more than the rest of writing it.
        if (reply.hasResponse)
            reply.json += '\n';
        // Handled: what the request and its answers held is gone but for the
        // line that waits to be written, which is charged until it is.
        memory.resizeTo(reply.json.size());
        output->answer(reply.json, std::move(memory));
    };
    // The client's share of the parsed-JSON budget: when it does not take its
    // answers, it holds no more than this and is read no further.
    const MemoryShare share(MemoryBudget::Pool::ParsedJson,
                            ResourceLimits::effective(ResourceLimits::maxStdioShareBytes));
    // What the stream's client declared in its handshake, for the requests after it.
    McpSession session;
    QByteArray bytes;
    for (;;) {
        if (output->isGone())
            return;
        const McpLineReader::Status status = reader.readLine(bytes);
        // A line read as the stop came (perhaps not all of it) is not taken.
        if (status == McpLineReader::Status::Ended || stopping())
            break;
        if (status == McpLineReader::Status::Line && isBlankLine(bytes))
            continue;

        // Waits while too many requests are unanswered or too many answers
        // are unwritten; ends the session once nobody reads the answers.
        if (!output->admitRequest()) {
            if (stopping())
                break;
            return;
        }
        if (status == McpLineReader::Status::TooLong) {
            answer(handler.invalidJsonReply(QStringLiteral("line longer than %1 bytes").arg(maxLineBytes)));
            continue;
        }
        // The line is charged (its parse, what reading, logging and handling
        // it hold) before it is looked at. It waits first for the client's
        // own answers to be taken, while they hold its share, then for its
        // turn in the line of new requests of both transports; the charge
        // comes down to its answer's bytes once it is answered, and goes back
        // once that is written. The waits block this thread only, never the
        // main one whose answers give the room back.
        const qint64 charge = MemoryBudget::stdioLineCharge(bytes);
        if (charge > MemoryBudget::capacity(MemoryBudget::Pool::ParsedJson)) {
            answer(handler.invalidJsonReply(
                QStringLiteral(
                    "line needs %1 bytes of memory to be handled, more than %2 (bound maxParsedJsonBytes)")
                    .arg(charge)
                    .arg(MemoryBudget::capacity(MemoryBudget::Pool::ParsedJson))));
            continue;
        }
        share.waitForRoom(charge, stopping);
        MemoryReservation memory = stopping() ? MemoryReservation() : share.waitInTurn(charge, stopping);
        if (!memory.isHeld()) {           // only when a stop gave up the wait
            output->answer(QByteArray()); // taken, but never handled
            break;
        }
        handler.handleMessage(McpMessage::parse(logReceivedLine(bytes)), session,
                              [answer, memory](McpReply reply) { answer(std::move(reply), memory); });
    }

    if (stopping()) {
        // What was taken is answered first, unless the stop gives up on it.
        qDebug() << "[MCP] Stop requested, stopping MCP I/O thread.";
        output->drain();
        return;
    }
    if (!output->drain())
        return;
    qDebug() << "[MCP] EOF on stdin, stopping MCP I/O thread.";
}

void runStdioLoop(McpServer *server, McpStdioStop &stop)
{
    const McpMessageHandler handler(McpTransportProfile::stdio(), queuedToolInvoker(server));
    const Platform::NativeHandle input = Platform::standardInput();
    const Platform::NativeHandle output = Platform::standardOutput();
    Platform::IoInterrupt *reading = &stop.readInterrupt();
    Platform::IoInterrupt *writing = &stop.writeInterrupt();
    runStdioSession(
        [input, reading](char *buffer, qint64 capacity) {
            return Platform::readSome(input, buffer, capacity, reading);
        },
        [output, writing](const QByteArray &bytes) {
            return Platform::writeAll(output, bytes.constData(), bytes.size(), writing);
        },
        handler, &stop);
}
