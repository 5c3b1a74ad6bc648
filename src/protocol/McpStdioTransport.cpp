#include "McpStdioTransport.h"

#include "McpServer.h"

#include <QDebug>
#include <QJsonDocument>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace {

// A client may hand us descriptors in non-blocking mode (the flag belongs to
// the open file, which a parent can share). "Nothing yet" must then mean
// waiting, not the end of the input or a lost response.
bool waitUntilReady(int fd, short events)
{
    pollfd entry{fd, events, 0};
    for (;;) {
        if (::poll(&entry, 1, -1) >= 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool isWouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Plain read() on the descriptor: a buffered file on a pipe may wait for its
// buffer to fill before handing over a line that is already there.
qint64 readStandardInput(char *buffer, qint64 capacity)
{
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, static_cast<size_t>(capacity));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && isWouldBlock(errno) && waitUntilReady(STDIN_FILENO, POLLIN))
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
            if (errno == EINTR || (isWouldBlock(errno) && waitUntilReady(STDOUT_FILENO, POLLOUT)))
                continue;
            return;
        }
        data += count;
        left -= count;
    }
}

} // namespace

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
