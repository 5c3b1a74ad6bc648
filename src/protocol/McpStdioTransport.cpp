/*
 * Serves JSON-RPC strictly one line at a time: the reply is written before the next line is read,
 * so replies leave in request order and a slow request holds back the input. runStdioSession works
 * on any source, sink and handler; runStdioLoop binds them to the process's standard handles and
 * to a tool invoker that waits for the server's thread, so it must run on another one.
 */
#include "McpStdioTransport.h"

#include "McpServer.h"
#include "Platform.h"
#include "ResourceLimits.h"

#include <QDebug>
#include <QJsonDocument>

void runStdioSession(const McpByteSource &source, const McpByteSink &sink, const McpMessageHandler &handler)
{
    qDebug() << "[MCP] MCP I/O thread started. Waiting for JSON-RPC messages on stdin...";

    const qint64 maxLineBytes = ResourceLimits::effective("maxBodyBytes", ResourceLimits::maxBodyBytes);
    McpLineReader reader(source, maxLineBytes);
    QByteArray bytes;
    for (;;) {
        const McpLineReader::Status status = reader.readLine(bytes);
        if (status == McpLineReader::Status::Ended)
            break;

        McpReply reply;
        if (status == McpLineReader::Status::TooLong) {
            // The reader drops the rest of the long line itself, so after this reply the loop goes
            // on with the following line.
            reply = handler.invalidJsonReply(QStringLiteral("line longer than %1 bytes").arg(maxLineBytes));
        } else {
            const QString line = QString::fromUtf8(bytes);
            if (line.trimmed().isEmpty())
                continue;
            qDebug() << "[MCP] Received line:" << line;
            // Malformed UTF-8 became replacement characters in `line`, so the handler gets
            // well-formed UTF-8 rather than the raw bytes.
            reply = handler.handleMessage(line.toUtf8());
        }

        // Nobody reads the answers any more: reading on would only run
        // requests whose results are lost. HTTP is not affected.
        if (reply.hasResponse && !sink(reply.toJson() + '\n')) {
            qWarning() << "[MCP] Standard output is gone, stopping MCP I/O thread.";
            return;
        }
    }

    qDebug() << "[MCP] EOF on stdin, stopping MCP I/O thread.";
}

void runStdioLoop(McpServer *server)
{
    const McpMessageHandler handler(McpTransportProfile::stdio(), blockingToolInvoker(server));
    const Platform::NativeHandle input = Platform::standardInput();
    const Platform::NativeHandle output = Platform::standardOutput();
    runStdioSession(
        [input](char *buffer, qint64 capacity) { return Platform::readSome(input, buffer, capacity); },
        [output](const QByteArray &bytes) {
            return Platform::writeAll(output, bytes.constData(), bytes.size());
        },
        handler);
}
