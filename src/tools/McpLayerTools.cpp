#include "McpConfigPaths.h"
#include "McpServer.h"
#include "McpToolResults.h"
#include "McpToolTable.h"

#include <QJsonArray>

namespace {

// Every base layer under elements, with its reading and writing tool. The
// reading tool also answers set_layer_enabled for the layer and its sublayers.
struct LayerTools
{
    const char *baseLayer;
    const char *readTool;
    const char *writeTool;
};

const LayerTools layerTools[] = {
    {"imagesBackgroundView", "get_images_layer", "set_images_layer"},
    {"videoBackgroundView", "get_video_layer", "set_video_layer"},
    {"avatarsBackgroundView", "get_avatars_layer", "set_avatars_layer"},
    {"artistCardView", "get_artist_layer", "set_artist_layer"},
    {"lightingView", "get_lighting_layer", "set_lighting_layer"},
    {"marqueeTextView", "get_marquee_text_layer", "set_marquee_text_layer"},
    {"maskView", "get_mask_layer", "set_mask_layer"},
    {"vinylDiscView", "get_vinyl_disc_layer", "set_vinyl_disc_layer"},
    {"waveFormView", "get_wave_form_layer", "set_wave_form_layer"},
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

QJsonObject setLayerEnabled(McpServer &server, const QJsonObject &arguments)
{
    const QString layerId = arguments.value(QStringLiteral("layerId")).toString();
    if (layerId.isEmpty())
        return toolFailure(QStringLiteral("Missing 'layerId' argument"));
    if (!isLayerId(layerId))
        return toolFailure(QStringLiteral(
            "Invalid layerId. Expected a base layer (imagesBackgroundView, avatarsBackgroundView, "
            "videoBackgroundView, vinylDiscView, lightingView, waveFormView, artistCardView, "
            "marqueeTextView, maskView) or a sublayer like waveFormView.<visualizer> or "
            "lightingView.<group>."));
    const QJsonValue enabled = arguments.value(QStringLiteral("enabled"));
    if (!enabled.isBool())
        return toolFailure(QStringLiteral("Argument 'enabled' must be a boolean"));

    // The key is built from a known layer id, so the patch cannot fail.
    const QJsonObject patch =
        buildPatch(QStringLiteral("elements.") + layerId + QStringLiteral(".visible"), enabled, nullptr);
    const LayerTools *tools = toolsOfBaseLayer(layerId.section(QLatin1Char('.'), 0, 0));
    Q_ASSERT(tools);
    return writeThenRead(server, patch, QLatin1String(tools->readTool));
}

} // namespace

void addLayerTools(McpToolTable &table)
{
    table.insert(QStringLiteral("get_layers"), getLayers);
    table.insert(QStringLiteral("set_layer_enabled"), setLayerEnabled);
    for (const LayerTools &tools : layerTools) {
        table.insert(QLatin1String(tools.readTool),
                     [&tools](McpServer &server, const QJsonObject &) { return readLayer(server, tools); });
        table.insert(QLatin1String(tools.writeTool),
                     [&tools](McpServer &server, const QJsonObject &arguments) {
                         return writeLayer(server, tools, arguments);
                     });
    }
}
