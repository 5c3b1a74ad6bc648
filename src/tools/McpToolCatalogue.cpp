#include "McpServer.h"

#include <QJsonArray>

// Placeholder body until the catalogue lands.
QJsonObject McpServer::toolDefinitions()
{
    return {{"tools", QJsonArray()}};
}
