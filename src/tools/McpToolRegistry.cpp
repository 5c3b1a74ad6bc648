#include "tools/McpToolRegistry.h"

#include <QHash>

#include <utility>

namespace {

McpToolRegistry buildRegistry()
{
    McpToolRegistry registry;
    appendSectionTools(registry);
    appendArtistTools(registry);
    appendMediaTools(registry, McpMediaGroup::StyleListing);
    appendRootSectionTools(registry);
    appendLayerListTools(registry);
    appendMediaTools(registry, McpMediaGroup::Playlists);
    appendLayerPairs(registry);
    appendDmxTools(registry);
    return registry;
}

} // namespace

McpToolRow asyncToolRow(const QString &name, const QString &description, const QJsonObject &inputSchema,
                        McpAsyncToolHandler handler, McpArgumentCheck ownCheck, const QString &title,
                        McpToolHints hints)
{
    return {name, description, inputSchema, {}, std::move(ownCheck), title, hints, std::move(handler)};
}

const McpToolRegistry &mcpToolRegistry()
{
    static const McpToolRegistry registry = buildRegistry();
    return registry;
}

const McpToolRow *findMcpTool(const QString &name)
{
    static const QHash<QString, const McpToolRow *> byName = [] {
        QHash<QString, const McpToolRow *> index;
        for (const McpToolRow &row : mcpToolRegistry()) {
            // The first row of a name wins, as the registry test demands unique names.
            if (!index.contains(row.name))
                index.insert(row.name, &row);
        }
        return index;
    }();
    return byName.value(name, nullptr);
}
