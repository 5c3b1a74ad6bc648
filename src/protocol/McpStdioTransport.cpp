#include "McpStdioTransport.h"

#include "McpServer.h"

#include <QDebug>
#include <QJsonDocument>
#include <QMetaObject>

#include <cerrno>
#include <unistd.h>

namespace {

// Plain read() on the descriptor: a buffered file on a pipe may wait for its
// buffer to fill before handing over a line that is already there.
qint64 readStandardInput(char *buffer, qint64 capacity)
{
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, static_cast<size_t>(capacity));
        if (count < 0 && errno == EINTR)
            continue;
        return count;
    }
}

// Nothing is buffered on our side, so once write() has taken every byte the
// response is on its way to the client.
void writeStandardOutput(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t count = ::write(STDOUT_FILENO, data, static_cast<size_t>(left));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += count;
        left -= count;
    }
}

} // namespace

McpToolInvoker blockingToolInvoker(McpServer *server)
{
    return [server](const QJsonObject &toolRequest) {
        const QString tool = toolRequest.value(QLatin1String("tool")).toString();
        const QJsonObject arguments = toolRequest.value(QLatin1String("arguments")).toObject();
        QJsonObject result;
        // The I/O thread does not touch `result` until the main thread has run
        // the call, so it needs no lock.
        QMetaObject::invokeMethod(
            server,
            [&result, server, tool, arguments] {
                result = server->handleToolCall({{"tool", tool}, {"arguments", arguments}});
            },
            Qt::BlockingQueuedConnection);
        return result;
    };
}

void runStdioSession(const McpByteSource &source, const McpByteSink &sink, const McpMessageHandler &handler)
{
    qDebug() << "[MCP] MCP I/O thread started. Waiting for JSON-RPC messages on stdin...";

    McpLineReader reader(source);
    QByteArray bytes;
    while (reader.readLine(bytes)) {
        const QString line = QString::fromUtf8(bytes);
        if (line.trimmed().isEmpty())
            continue;
        qDebug() << "[MCP] Received line:" << line;

        const McpReply reply = handler.handleMessage(line.toUtf8());
        if (reply.hasResponse)
            sink(reply.toJson() + '\n');
    }

    qDebug() << "[MCP] EOF on stdin, stopping MCP I/O thread.";
}

void runStdioLoop(McpServer *server)
{
    const McpMessageHandler handler(McpTransportProfile::stdio(), blockingToolInvoker(server));
    runStdioSession(readStandardInput, writeStandardOutput, handler);
}
