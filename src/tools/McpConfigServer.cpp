/*
 * Stores the exposer unowned and builds the media library from it.
 */
#include "tools/McpConfigServer.h"

McpConfigServer::McpConfigServer(ConfigExposer *exposer, const QString &documentsPath, QObject *parent)
    : QObject(parent), exposer(exposer), media(exposer, documentsPath)
{
    Q_ASSERT(exposer);
}
