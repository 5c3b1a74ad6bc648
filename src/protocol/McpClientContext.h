#pragma once

#include <QJsonObject>
#include <QString>

// What a client has declared about itself, as a method's handler sees it: in
// the handshake era what the stream's initialize declared (nothing before
// it), in the stateless era what the request's own _meta declares.
struct McpClientContext
{
    bool declared = false; // false: the client has declared nothing (yet)
    QString protocolVersion;
    QJsonObject capabilities;
    QJsonObject clientInfo;

    // Whether capabilities.extensions holds `extension` (an extension's
    // identifier, such as "io.modelcontextprotocol/ui").
    bool declaresExtension(const QString &extension) const
    {
        return capabilities.value(QLatin1String("extensions")).toObject().contains(extension);
    }
};

// What one stream of requests has settled with its client. The stdio
// transport keeps one for its whole input; over HTTP, where nothing is
// remembered between requests, each POST has its own. Handlers read and
// change it while they are called, on the thread that handles the stream's
// requests one after the other; none keeps it for later.
struct McpSession
{
    // What the last initialize on the stream declared.
    McpClientContext handshake;
    // Whether that initialize declared the views extension where the
    // transport negotiates it: the views are offered on the stream until an
    // initialize that does not.
    bool viewsOffered = false;
};
