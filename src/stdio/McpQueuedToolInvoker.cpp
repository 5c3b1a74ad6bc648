#include "stdio/McpStdioTransport.h"

#include "configclient/ConfigCaller.h"
#include "tools/McpServer.h"

#include <QMetaObject>

#include <memory>
#include <utility>

McpToolInvoker queuedToolInvoker(McpServer *server)
{
    // The stream is one client: its calls take their turns together.
    const auto caller = std::make_shared<ConfigCaller>();
    return [server, caller](const QJsonObject &toolRequest, McpToolDone done) {
        // Posted, so that the tool starts in turn with the other events of the
        // server's thread; the outcome is handed on from there.
        QMetaObject::invokeMethod(
            server,
            [server, caller, toolRequest, done = std::move(done)]() mutable {
                const McpServer::CallerScope scope(*server, caller);
                server->handleToolCall(toolRequest, std::move(done));
            },
            Qt::QueuedConnection);
    };
}
