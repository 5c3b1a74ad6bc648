#include "McpServer.h"

// Placeholder bodies until the configuration client lands.
QJsonObject McpServer::fetchConfig(bool *ok, QString *error)
{
    if (ok)
        *ok = false;
    if (error)
        *error = QStringLiteral("Not implemented yet");
    return {};
}

QJsonObject McpServer::postConfig(const QJsonObject &, bool *ok, QString *error)
{
    return fetchConfig(ok, error);
}

QUrl McpServer::baseUrl()
{
    return QUrl(QStringLiteral("http://localhost:8080"));
}
