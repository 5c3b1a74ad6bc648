#include "McpConfigPaths.h"
#include "McpServer.h"
#include "McpToolRegistry.h"
#include "McpToolResults.h"
#include "McpToolSchemas.h"

#include <QJsonArray>

namespace {

// Every base layer under elements, with its reading and writing tool, in
// catalogue order. The reading tool also answers set_layer_enabled for the
// layer and its sublayers. The label completes both tools' descriptions and
// titles.
struct LayerTools
{
    const char *baseLayer;
    const char *label;
    const char *readTool;
    const char *writeTool;
};

const LayerTools layerTools[] = {
    {"artistCardView", "artist card layer", "get_artist_layer", "set_artist_layer"},
    {"avatarsBackgroundView", "avatars background layer", "get_avatars_layer", "set_avatars_layer"},
    {"imagesBackgroundView", "images background layer", "get_images_layer", "set_images_layer"},
    {"lightingView", "lighting/DMX-style visual layer", "get_lighting_layer", "set_lighting_layer"},
    {"marqueeTextView", "marquee text / ticker layer", "get_marquee_text_layer", "set_marquee_text_layer"},
    {"maskView", "mask / overlay layer", "get_mask_layer", "set_mask_layer"},
    {"videoBackgroundView", "video background layer", "get_video_layer", "set_video_layer"},
    {"vinylDiscView", "vinyl disc / turntable layer", "get_vinyl_disc_layer", "set_vinyl_disc_layer"},
    {"waveFormView", "waveform / audio visualizer layer", "get_wave_form_layer", "set_wave_form_layer"},
};

// The ids that set_layer_enabled accepts, in the order get_layers lists them.
// A sublayer id is its base layer, a dot and its member name in that layer.
const char *const layerIds[] = {
    "imagesBackgroundView",
    "avatarsBackgroundView",
    "videoBackgroundView",
    "vinylDiscView",
    "lightingView",
    "waveFormView",
    "artistCardView",
    "marqueeTextView",
    "maskView",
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

const LayerTools *toolsOfBaseLayer(const QString &baseLayer)
{
    for (const LayerTools &tools : layerTools) {
        if (baseLayer == QLatin1String(tools.baseLayer))
            return &tools;
    }
    return nullptr;
}

bool isLayerId(const QString &layerId)
{
    for (const char *id : layerIds) {
        if (layerId == QLatin1String(id))
            return true;
    }
    return false;
}

QString sectionKey(const LayerTools &tools)
{
    return QStringLiteral("elements.") + QLatin1String(tools.baseLayer);
}

QJsonObject readLayer(McpServer &server, const LayerTools &tools)
{
    return readSection(server, sectionKey(tools));
}

// The object is sent exactly as given: the main application decides how it
// combines it with what it holds.
QJsonObject writeLayer(McpServer &server, const LayerTools &tools, const QJsonObject &arguments)
{
    const QJsonObject config = arguments.value(QStringLiteral("config")).toObject();
    const QJsonObject patch{
        {QStringLiteral("elements"), QJsonObject{{QLatin1String(tools.baseLayer), config}}}};
    return writeThenRead(server, patch, QLatin1String(tools.readTool));
}

QJsonObject getLayers(McpServer &, const QJsonObject &)
{
    // A fixed answer: built once, handed out as shared copies.
    static const QJsonObject result = [] {
        QJsonArray layers;
        for (const char *id : layerIds)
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
        return QStringLiteral(
            "Invalid layerId. Expected a base layer (imagesBackgroundView, avatarsBackgroundView, "
            "videoBackgroundView, vinylDiscView, lightingView, waveFormView, artistCardView, "
            "marqueeTextView, maskView) or a sublayer like waveFormView.<visualizer> or "
            "lightingView.<group>.");
    if (!arguments.value(QStringLiteral("enabled")).isBool())
        return QStringLiteral("Argument 'enabled' must be a boolean");
    return {};
}

QJsonObject setLayerEnabled(McpServer &server, const QJsonObject &arguments)
{
    const QString layerId = arguments.value(QStringLiteral("layerId")).toString();
    const QJsonValue enabled = arguments.value(QStringLiteral("enabled"));
    // The key is built from a known layer id, so the patch cannot fail.
    const QJsonObject patch =
        buildPatch(QStringLiteral("elements.") + layerId + QStringLiteral(".visible"), enabled, nullptr);
    const LayerTools *tools = toolsOfBaseLayer(layerId.section(QLatin1Char('.'), 0, 0));
    Q_ASSERT(tools);
    return writeThenRead(server, patch, QLatin1String(tools->readTool));
}

QJsonObject layerEnabledSchema()
{
    const QJsonObject layerId{
        {"type", "string"},
        {"description",
         "Layer id inside elements.*. Either a base layer (imagesBackgroundView, avatarsBackgroundView, "
         "videoBackgroundView, vinylDiscView, lightingView, waveFormView, artistCardView, marqueeTextView, "
         "maskView) or a sublayer such as waveFormView.waveformVisualizer / particleWaveVisualizer / "
         "analogWaveVisualizer / spectrumVisualizer / xyVisualizer, or lightingView.midi / particles / "
         "spotlights / strobes."}};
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
        {"set_layer_enabled",
         "Enable or disable a visual layer by toggling elements.<layerId>.visible and returning the "
         "updated layer configuration.",
         layerEnabledSchema(), setLayerEnabled, checkLayerEnabled, "Show or hide a layer",
         McpToolKind::selects});
}

// The nine pairs share one wording; only the layer key and its label change.
void appendLayerPairs(McpToolRegistry &registry)
{
    for (const LayerTools &tools : layerTools) {
        const QString layer = QLatin1String(tools.baseLayer);
        const QString label = QLatin1String(tools.label);
        registry.append(
            {QLatin1String(tools.readTool),
             QStringLiteral("Get the current configuration object for elements.%1 (%2).").arg(layer, label),
             emptySchema(),
             [&tools](McpServer &server, const QJsonObject &) { return readLayer(server, tools); },
             {},
             QStringLiteral("Read the %1").arg(label),
             McpToolKind::reads});
        registry.append(
            {QLatin1String(tools.writeTool),
             QStringLiteral(
                 "Overwrite the configuration object for elements.%1 (%2). Returns the updated layer.")
                 .arg(layer, label),
             objectPropertySchema("config", QStringLiteral("Full %1 layer config object.").arg(layer)),
             [&tools](McpServer &server, const QJsonObject &arguments) {
                 return writeLayer(server, tools, arguments);
             },
             {},
             QStringLiteral("Replace the %1").arg(label),
             McpToolKind::replaces});
    }
}
