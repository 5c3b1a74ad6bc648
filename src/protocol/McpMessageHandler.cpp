#include "McpMessageHandler.h"

// Placeholder bodies until the message layer lands.
McpTransportProfile McpTransportProfile::stdio()
{
    return {QStringLiteral("2024-11-05"), NotificationRule::UnknownMethodsOnly, true, false,
            QStringLiteral("[MCP] Invalid JSON request:")};
}

McpTransportProfile McpTransportProfile::http()
{
    return {QStringLiteral("2025-03-26"), NotificationRule::EveryRequest, false, true,
            QStringLiteral("[MCP HTTP] Invalid JSON payload:")};
}

McpMessageHandler::McpMessageHandler(McpTransportProfile profile, McpToolInvoker invoker)
    : transportProfile(std::move(profile)), invoker(std::move(invoker))
{
}

bool McpMessageHandler::handleRequest(const QJsonObject &, QJsonObject &) const
{
    return false;
}

McpReply McpMessageHandler::handleMessage(const QByteArray &) const
{
    return {};
}

QJsonObject McpMessageHandler::errorResponse(int, const QString &, const QJsonValue &)
{
    return {};
}

QJsonObject McpMessageHandler::initializeResult(const QString &)
{
    return {};
}

QJsonObject McpMessageHandler::toolCallResult(const QJsonObject &)
{
    return {};
}
