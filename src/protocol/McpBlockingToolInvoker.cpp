#include "McpStdioTransport.h"

#include "McpServer.h"
#include "McpToolCallGate.h"

#include <QMetaObject>
#include <QSemaphore>

McpToolInvoker blockingToolInvoker(McpServer *server)
{
    return [server](const QJsonObject &toolRequest) {
        QJsonObject result;
        QSemaphore done;
        // Posted rather than run at once: the call takes its turn at the gate
        // behind calls that are already waiting there. This thread touches
        // `result` only after `done` is released, so it needs no lock.
        QMetaObject::invokeMethod(
            server,
            [&result, &done, server, toolRequest] {
                server->callGate()->admit([&result, &done, server, toolRequest] {
                    result = server->handleToolCall(toolRequest);
                    done.release();
                });
            },
            Qt::QueuedConnection);
        done.acquire();
        return result;
    };
}
