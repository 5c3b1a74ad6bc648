/*
 * Adds a reading and a writing tool for each of three top-level members of the configuration:
 * currentStyle, visualization and layerOrder. A reading tool wraps a function that turns the
 * configuration into an outcome. A writing tool builds a patch with that one member and passes it
 * to writeThenRead along with the same kind of reader, so both tools of a pair word their answer
 * alike. The completion is moved into writeThenRead, so a handler must not use it afterwards.
 */
#include "tools/McpServer.h"
#include "tools/McpToolRegistry.h"
#include "tools/McpToolResults.h"
#include "tools/McpToolSchemas.h"

#include <QJsonArray>

#include <utility>

namespace {

// Serves both tools of the style pair. With a configuration holding currentStyle "Neon" it
// succeeds with "Neon"; an empty string also counts as a present value.
McpToolOutcome currentStyle(const QJsonObject &config)
{
    const QJsonValue style = config.value(QStringLiteral("currentStyle"));
    // Two separate cases: an absent key reads as undefined, a key explicitly set to null reads as
    // null.
    if (style.isUndefined() || style.isNull())
        return toolFailure(QStringLiteral("Section not found: currentStyle"));
    return toolSuccess(QStringLiteral("currentStyle"), style);
}

// The name is written as given; whether a style file of that name exists is
// the main application's concern.
void setCurrentStyle(McpServer &server, const QJsonObject &arguments, McpToolDone done)
{
    // toString() gives an empty string for a missing value or one of another type, so the type has
    // to be settled before this point.
    const QString style = arguments.value(QStringLiteral("style")).toString();
    writeThenRead(server, {{QStringLiteral("currentStyle"), style}}, currentStyle, std::move(done));
}

// One key names the argument, the patch member and the section read back. The schemas below spell
// it out again, so a change has to be made there too.
const QString layerOrderKey = QStringLiteral("layerOrder");
const QString visualizationKey = QStringLiteral("visualization");

void setLayerOrder(McpServer &server, const QJsonObject &arguments, McpToolDone done)
{
    // Anything other than an array becomes an empty array here, which would be sent as the new
    // order.
    const QJsonArray order = arguments.value(layerOrderKey).toArray();
    writeThenRead(server, {{layerOrderKey, order}}, sectionReader(layerOrderKey), std::move(done));
}

// Accepts the plain block as well as get_visualization's own result, whose
// data member holds the block.
void setVisualization(McpServer &server, const QJsonObject &arguments, McpToolDone done)
{
    // Given { success: true, data: { defaultColor: "red" } }, the patch holds only { defaultColor:
    // "red" }; members beside data are dropped. A block without data goes out as it came.
    QJsonObject visualization = arguments.value(visualizationKey).toObject();
    const QJsonValue wrapped = visualization.value(QStringLiteral("data"));
    // A data member that is not an object does not mark a wrapper and stays part of the block.
    if (wrapped.isObject())
        visualization = wrapped.toObject();
    writeThenRead(server, {{visualizationKey, visualization}}, sectionReader(visualizationKey),
                  std::move(done));
}

} // namespace

void appendRootSectionTools(McpToolRegistry &registry)
{
    // The empty braces after the handler stand where a tool's own argument check would go. None of
    // the six tools here has one; the schema alone states what they accept.
    registry.append(asyncToolRow(
        "get_current_style",
        "Get the currently active style name from the configuration (top-level currentStyle "
        "field).",
        emptySchema(), readingTool(currentStyle), {}, "Read the active style", McpToolKind::reads));
    registry.append(asyncToolRow(
        "set_current_style",
        "Update the active style by writing the given name into the currentStyle field. Returns "
        "the new currentStyle value.",
        stringPropertySchema("style", "Style name to activate (must correspond to a known style)."),
        writingTool(setCurrentStyle), {}, "Select the active style", McpToolKind::selects));
    registry.append(asyncToolRow("get_visualization",
                                 "Get the visualization configuration block (visualization.*) including "
                                 "currentImageFile/currentVideoFile/currentAvatarFile and defaultColor.",
                                 emptySchema(), readingTool(sectionReader(visualizationKey)), {},
                                 "Read the visualization block", McpToolKind::reads));
    registry.append(asyncToolRow(
        "set_visualization",
        "Set the visualization configuration block (visualization.*). Accepts either a plain "
        "visualization object or the { success, data: { ... } } object returned by "
        "get_visualization and returns the updated visualization section.",
        objectPropertySchema("visualization", "Visualization config object (or wrapper with a data field)."),
        writingTool(setVisualization), {}, "Replace the visualization block", McpToolKind::replaces));
    registry.append(asyncToolRow(
        "get_layer_order",
        "Get the current visual layer ordering (layerOrder array used for rendering and UI).", emptySchema(),
        readingTool(sectionReader(layerOrderKey)), {}, "Read the layer order", McpToolKind::reads));
    // Layer ids are usually strings, but the items are deliberately left untyped.
    const QJsonObject layerOrder{{"type", "array"},
                                 {"items", QJsonObject{{"description", "Layer id (usually string)."}}}};
    // With the items untyped, the schema asks only for an array, whatever it contains.
    registry.append(
        asyncToolRow("set_layer_order",
                     "Replace the visual layer ordering (layerOrder array). Order controls how layers are "
                     "composed.",
                     argumentsSchema({{"layerOrder", layerOrder}}), writingTool(setLayerOrder), {},
                     "Replace the layer order", McpToolKind::replaces));
}
