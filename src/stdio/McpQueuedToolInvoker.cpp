#include "stdio/McpStdioTransport.h"

#include "tools/McpServer.h"

#include <QMetaObject>

#include <utility>

McpToolInvoker queuedToolInvoker(McpServer *server)
{
    return [server](const QJsonObject &toolRequest, McpToolDone done) {
        // Posted, so that the tool starts in turn with the other events of the
        // server's thread; the outcome is handed on from there.
        QMetaObject::invokeMethod(
            server,
            [server, toolRequest, done = std::move(done)]() mutable {
                server->handleToolCall(toolRequest, std::move(done));
            },
            Qt::QueuedConnection);
    };
}
