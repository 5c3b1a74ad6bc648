#include "McpServer.h"
#include "McpToolResults.h"
#include "McpToolTable.h"

#include <QJsonArray>

namespace {

QJsonObject getCurrentStyle(McpServer &server, const QJsonObject &)
{
    QJsonObject config;
    QJsonObject failure;
    if (!fetchConfigOrFail(server, config, failure))
        return failure;
    const QJsonValue style = config.value(QStringLiteral("currentStyle"));
    if (style.isUndefined() || style.isNull())
        return toolFailure(QStringLiteral("Section not found: currentStyle"));
    return toolSuccess(QStringLiteral("currentStyle"), style);
}

// The name is written as given; whether a style file of that name exists is
// the main application's concern.
QJsonObject setCurrentStyle(McpServer &server, const QJsonObject &arguments)
{
    const QString style = arguments.value(QStringLiteral("style")).toString();
    return writeThenRead(server, {{QStringLiteral("currentStyle"), style}},
                         QStringLiteral("get_current_style"));
}

QJsonObject getLayerOrder(McpServer &server, const QJsonObject &)
{
    return readSection(server, QStringLiteral("layerOrder"));
}

QJsonObject setLayerOrder(McpServer &server, const QJsonObject &arguments)
{
    const QJsonArray order = arguments.value(QStringLiteral("layerOrder")).toArray();
    return writeThenRead(server, {{QStringLiteral("layerOrder"), order}}, QStringLiteral("get_layer_order"));
}

QJsonObject getVisualization(McpServer &server, const QJsonObject &)
{
    return readSection(server, QStringLiteral("visualization"));
}

// Accepts the plain block as well as get_visualization's own result, whose
// data member holds the block.
QJsonObject setVisualization(McpServer &server, const QJsonObject &arguments)
{
    QJsonObject visualization = arguments.value(QStringLiteral("visualization")).toObject();
    const QJsonValue wrapped = visualization.value(QStringLiteral("data"));
    if (wrapped.isObject())
        visualization = wrapped.toObject();
    return writeThenRead(server, {{QStringLiteral("visualization"), visualization}},
                         QStringLiteral("get_visualization"));
}

} // namespace

void addRootSectionTools(McpToolTable &table)
{
    table.insert(QStringLiteral("get_current_style"), getCurrentStyle);
    table.insert(QStringLiteral("set_current_style"), setCurrentStyle);
    table.insert(QStringLiteral("get_layer_order"), getLayerOrder);
    table.insert(QStringLiteral("set_layer_order"), setLayerOrder);
    table.insert(QStringLiteral("get_visualization"), getVisualization);
    table.insert(QStringLiteral("set_visualization"), setVisualization);
}
