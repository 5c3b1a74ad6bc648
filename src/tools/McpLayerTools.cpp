#include "tools/BaseLayers.h"
#include "tools/McpConfigPaths.h"
#include "tools/McpServer.h"
#include "tools/McpToolRegistry.h"
#include "tools/McpToolResults.h"
#include "tools/McpToolSchemas.h"

#include <QJsonArray>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The sublayer ids that set_layer_enabled accepts beside the base layers, in
// the order get_layers lists them: a base layer, a dot and the sublayer's
// member name in that layer.
const char *const sublayerIds[] = {
    "waveFormView.waveformVisualizer",
    "waveFormView.particleWaveVisualizer",
    "waveFormView.analogWaveVisualizer",
    "waveFormView.spectrumVisualizer",
    "waveFormView.xyVisualizer",
    "lightingView.midi",
    "lightingView.particles",
    "lightingView.spotlights",
    "lightingView.strobes",
};

bool isLayerId(const QString &layerId)
{
    if (findBaseLayer(layerId))
        return true;
    for (const char *id : sublayerIds) {
        if (layerId == QLatin1String(id))
            return true;
    }
    return false;
}

QString sectionKey(const BaseLayer &layer)
{
    return QStringLiteral("elements.") + QLatin1String(layer.id);
}

ConfigReader layerReader(const BaseLayer &layer)
{
    return sectionReader(sectionKey(layer));
}

// The object is sent exactly as given: the main application decides how it
// combines it with what it holds.
void writeLayer(McpServer &server, const BaseLayer &layer, const QJsonObject &arguments, McpToolDone done)
{
    const QJsonObject config = arguments.value(QStringLiteral("config")).toObject();
    const QJsonObject patch{{QStringLiteral("elements"), QJsonObject{{QLatin1String(layer.id), config}}}};
    writeThenRead(server, patch, layerReader(layer), std::move(done));
}

QJsonObject getLayers(McpServer &, const QJsonObject &)
{
    // A fixed answer: built once, handed out as shared copies.
    static const QJsonObject result = [] {
        QJsonArray layers = baseLayerIds();
        for (const char *id : sublayerIds)
            layers.append(QLatin1String(id));
        return toolSuccess(QStringLiteral("layers"), layers);
    }();
    return result;
}

// Both arguments are checked before anything is sent, in the tool's own words.
QString checkLayerEnabled(const QJsonObject &arguments)
{
    const QString layerId = arguments.value(QStringLiteral("layerId")).toString();
    if (layerId.isEmpty())
        return QStringLiteral("Missing 'layerId' argument");
    if (!isLayerId(layerId))
        return QStringLiteral("Invalid layerId. Expected a base layer (%1) or a sublayer like "
                              "waveFormView.<visualizer> or lightingView.<group>.")
            .arg(baseLayerIdList());
    if (!arguments.value(QStringLiteral("enabled")).isBool())
        return QStringLiteral("Argument 'enabled' must be a boolean");
    return {};
}

// Answers with the whole base layer, also when a sublayer was switched.
void setLayerEnabled(McpServer &server, const QJsonObject &arguments, McpToolDone done)
{
    const QString layerId = arguments.value(QStringLiteral("layerId")).toString();
    const QJsonValue enabled = arguments.value(QStringLiteral("enabled"));
    // The key is built from a known layer id, so the patch cannot fail.
    const QJsonObject patch =
        buildPatch(QStringLiteral("elements.") + layerId + QStringLiteral(".visible"), enabled, nullptr);
    const BaseLayer *layer = findBaseLayer(layerId.section(QLatin1Char('.'), 0, 0));
    Q_ASSERT(layer);
    writeThenRead(server, patch, layerReader(*layer), std::move(done));
}

QJsonObject layerEnabledSchema()
{
    const QJsonObject layerId{
        {"type", "string"},
        {"description",
         QStringLiteral("Layer id inside elements.*. Either a base layer (%1) or a sublayer such as "
                        "waveFormView.waveformVisualizer / particleWaveVisualizer / analogWaveVisualizer / "
                        "spectrumVisualizer / xyVisualizer, or lightingView.midi / particles / spotlights / "
                        "strobes.")
             .arg(baseLayerIdList())}};
    const QJsonObject enabled{{"type", "boolean"},
                              {"description", "Whether the layer should be visible (true/false)."}};
    return argumentsSchema({{"layerId", layerId}, {"enabled", enabled}});
}

} // namespace

void appendLayerListTools(McpToolRegistry &registry)
{
    registry.append({"get_layers",
                     "Get the list of supported visual layer ids and sublayers (e.g. "
                     "waveFormView.waveformVisualizer, lightingView.spotlights) as used under elements.* and "
                     "in layerOrder.",
                     emptySchema(),
                     getLayers,
                     {},
                     "List the layer ids",
                     McpToolKind::reads});
    registry.append(
        asyncToolRow("set_layer_enabled",
                     "Enable or disable a visual layer by toggling elements.<layerId>.visible and "
                     "returning the updated layer configuration.",
                     layerEnabledSchema(), writingTool(setLayerEnabled), checkLayerEnabled,
                     "Show or hide a layer", McpToolKind::selects));
}

// The nine pairs share one wording; only the layer key and its label change.
// They stand in the catalogue in the alphabetical order of their layers.
void appendLayerPairs(McpToolRegistry &registry)
{
    std::vector<const BaseLayer *> layers;
    for (const BaseLayer &layer : baseLayers)
        layers.push_back(&layer);
    std::sort(layers.begin(), layers.end(),
              [](const BaseLayer *a, const BaseLayer *b) { return std::strcmp(a->id, b->id) < 0; });
    for (const BaseLayer *layer : layers) {
        const QString id = QLatin1String(layer->id);
        const QString label = QLatin1String(layer->label);
        registry.append(asyncToolRow(
            QLatin1String(layer->readTool),
            QStringLiteral("Get the current configuration object for elements.%1 (%2).").arg(id, label),
            emptySchema(), readingTool(layerReader(*layer)), {}, QStringLiteral("Read the %1").arg(label),
            McpToolKind::reads));
        registry.append(asyncToolRow(
            QLatin1String(layer->writeTool),
            QStringLiteral(
                "Overwrite the configuration object for elements.%1 (%2). Returns the updated layer.")
                .arg(id, label),
            objectPropertySchema("config", QStringLiteral("Full %1 layer config object.").arg(id)),
            writingTool([layer](McpServer &server, const QJsonObject &arguments, McpToolDone done) {
                writeLayer(server, *layer, arguments, std::move(done));
            }),
            {}, QStringLiteral("Replace the %1").arg(label), McpToolKind::replaces));
    }
}
