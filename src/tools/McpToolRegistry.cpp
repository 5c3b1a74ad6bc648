#include "McpToolRegistry.h"

#include <QHash>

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
    describeFacadeTools(registry);
    return registry;
}

} // namespace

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
