#include "McpServer.h"
#include "McpToolRegistry.h"
#include "McpToolResults.h"
#include "McpToolSchemas.h"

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

void appendRootSectionTools(McpToolRegistry &registry)
{
    registry.append({"get_current_style",
                     "Get the currently active style name from the configuration (top-level currentStyle "
                     "field).",
                     emptySchema(),
                     getCurrentStyle,
                     {},
                     "Read the active style",
                     McpToolKind::reads});
    registry.append(
        {"set_current_style",
         "Update the active style by writing the given name into the currentStyle field. Returns "
         "the new currentStyle value.",
         stringPropertySchema("style", "Style name to activate (must correspond to a known style)."),
         setCurrentStyle,
         {},
         "Select the active style",
         McpToolKind::selects});
    registry.append({"get_visualization",
                     "Get the visualization configuration block (visualization.*) including "
                     "currentImageFile/currentVideoFile/currentAvatarFile and defaultColor.",
                     emptySchema(),
                     getVisualization,
                     {},
                     "Read the visualization block",
                     McpToolKind::reads});
    registry.append(
        {"set_visualization",
         "Set the visualization configuration block (visualization.*). Accepts either a plain "
         "visualization object or the { success, data: { ... } } object returned by "
         "get_visualization and returns the updated visualization section.",
         objectPropertySchema("visualization", "Visualization config object (or wrapper with a data field)."),
         setVisualization,
         {},
         "Replace the visualization block",
         McpToolKind::replaces});
    registry.append({"get_layer_order",
                     "Get the current visual layer ordering (layerOrder array used for rendering and UI).",
                     emptySchema(),
                     getLayerOrder,
                     {},
                     "Read the layer order",
                     McpToolKind::reads});
    // Layer ids are usually strings, but the items are deliberately left untyped.
    const QJsonObject layerOrder{{"type", "array"},
                                 {"items", QJsonObject{{"description", "Layer id (usually string)."}}}};
    registry.append({"set_layer_order",
                     "Replace the visual layer ordering (layerOrder array). Order controls how layers are "
                     "composed.",
                     argumentsSchema({{"layerOrder", layerOrder}}),
                     setLayerOrder,
                     {},
                     "Replace the layer order",
                     McpToolKind::replaces});
}
