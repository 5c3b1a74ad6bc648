#include "McpServer.h"

#include <QJsonArray>

namespace {

QJsonObject makeTool(const QString &name, const QString &description, const QJsonObject &inputSchema)
{
    return {{"name", name}, {"description", description}, {"inputSchema", inputSchema}};
}

QJsonObject emptySchema()
{
    return {{"type", "object"}, {"properties", QJsonObject()}, {"additionalProperties", false}};
}

// The three one-argument builders differ only in the property schema they
// put under the argument's name.
QJsonObject singlePropertySchema(const QString &argument, const QJsonObject &property, bool required)
{
    QJsonObject schema{{"type", "object"},
                       {"properties", QJsonObject{{argument, property}}},
                       {"additionalProperties", false}};
    if (required)
        schema.insert("required", QJsonArray{argument});
    return schema;
}

QJsonObject stringPropertySchema(const QString &argument, const QString &description, bool required)
{
    return singlePropertySchema(argument, {{"type", "string"}, {"description", description}}, required);
}

QJsonObject objectPropertySchema(const QString &argument, const QString &description, bool required)
{
    return singlePropertySchema(argument, {{"type", "object"}, {"description", description}}, required);
}

QJsonObject objectArrayPropertySchema(const QString &argument, const QString &description, bool required)
{
    return singlePropertySchema(
        argument,
        {{"type", "array"}, {"items", QJsonObject{{"type", "object"}}}, {"description", description}},
        required);
}

QJsonObject sectionConfigSchema()
{
    const QJsonObject key{
        {"type", "string"},
        {"description", "Name of the section. Supports dotted paths like elements.imagesBackgroundView"}};
    // The payload may be any JSON value, so it carries no type at all.
    const QJsonObject payload{
        {"description",
         "JSON value to write into the section indicated by 'key' (object, array or scalar)."}};
    return {{"type", "object"},
            {"properties", QJsonObject{{"key", key}, {"payload", payload}}},
            {"required", QJsonArray{"key", "payload"}},
            {"additionalProperties", false}};
}

QJsonObject currentArtistSchema()
{
    const QJsonObject index{
        {"type", "integer"},
        {"description", "Index into artist.artists to select as the current artist (0-based)."}};
    return {{"type", "object"},
            {"properties", QJsonObject{{"index", index}}},
            {"required", QJsonArray{"index"}},
            {"additionalProperties", false}};
}

QJsonObject layerOrderSchema()
{
    // Layer ids are usually strings, but the items are deliberately left untyped.
    const QJsonObject layerOrder{{"type", "array"},
                                 {"items", QJsonObject{{"description", "Layer id (usually string)."}}}};
    return {{"type", "object"},
            {"properties", QJsonObject{{"layerOrder", layerOrder}}},
            {"required", QJsonArray{"layerOrder"}},
            {"additionalProperties", false}};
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
    return {{"type", "object"},
            {"properties", QJsonObject{{"layerId", layerId}, {"enabled", enabled}}},
            {"required", QJsonArray{"layerId", "enabled"}},
            {"additionalProperties", false}};
}

enum class SchemaKind {
    Empty,
    StringArgument,
    ObjectArgument,
    ObjectArrayArgument,
    SectionConfig,
    CurrentArtist,
    LayerOrder,
    LayerEnabled,
};

struct ToolRow
{
    const char *name;
    const char *description;
    SchemaKind schema;
    const char *argument = nullptr;
    const char *argumentDescription = nullptr;
};

// The nine layer pairs share one wording; only the layer key and its label change.
// clang-format off
#define QV_LAYER_TOOLS(getName, setName, layerKey, label)                                                  \
    ToolRow{getName, "Get the current configuration object for elements." layerKey " (" label ").",        \
            SchemaKind::Empty},                                                                            \
    ToolRow{setName, "Overwrite the configuration object for elements." layerKey " (" label                \
                     "). Returns the updated layer.",                                                      \
            SchemaKind::ObjectArgument, "config", "Full " layerKey " layer config object."}
// clang-format on

const ToolRow toolRows[] = {
    {"get_config", "Get the full Quorvane configuration.", SchemaKind::Empty},
    {"get_config_section",
     "Get a specific configuration section by key (supports dotted paths under elements.*, e.g. "
     "elements.imagesBackgroundView, elements.videoBackgroundView, elements.avatarsBackgroundView, "
     "elements.artistCardView, elements.lightingView, elements.marqueeTextView, elements.maskView, "
     "elements.vinylDiscView, elements.waveFormView). Returns { success, data: <value> }.",
     SchemaKind::StringArgument, "key", "Section key (root field or dotted elements.* path)."},
    {"set_section_config", "Write a configuration section (supports dotted paths like elements.*).",
     SchemaKind::SectionConfig},
    {"get_artists", "Get all artists defined in the configuration (artists section).", SchemaKind::Empty},
    {"get_current_artist",
     "Get the configuration of the currently selected artist based on artist.currentArtistIndex, falling "
     "back to defaultArtist when needed.",
     SchemaKind::Empty},
    {"set_current_artist",
     "Set the currently selected artist by updating artist.currentArtistIndex and returning the resulting "
     "current artist.",
     SchemaKind::CurrentArtist},
    {"get_available_styles",
     "List available style definitions by filename (without path) from the Visuals/Styles folder. Return "
     "shape: { success, playlists: [\"StyleName1\", ...] }.",
     SchemaKind::Empty},
    {"get_current_style",
     "Get the currently active style name from the configuration (top-level currentStyle field).",
     SchemaKind::Empty},
    {"set_current_style",
     "Update the active style by writing the given name into the currentStyle field. Returns the new "
     "currentStyle value.",
     SchemaKind::StringArgument, "style", "Style name to activate (must correspond to a known style)."},
    {"get_visualization",
     "Get the visualization configuration block (visualization.*) including "
     "currentImageFile/currentVideoFile/currentAvatarFile and defaultColor.",
     SchemaKind::Empty},
    {"set_visualization",
     "Set the visualization configuration block (visualization.*). Accepts either a plain visualization "
     "object or the { success, data: { ... } } object returned by get_visualization and returns the updated "
     "visualization section.",
     SchemaKind::ObjectArgument, "visualization",
     "Visualization config object (or wrapper with a data field)."},
    {"get_layer_order", "Get the current visual layer ordering (layerOrder array used for rendering and UI).",
     SchemaKind::Empty},
    {"set_layer_order",
     "Replace the visual layer ordering (layerOrder array). Order controls how layers are composed.",
     SchemaKind::LayerOrder},
    {"get_layers",
     "Get the list of supported visual layer ids and sublayers (e.g. waveFormView.waveformVisualizer, "
     "lightingView.spotlights) as used under elements.* and in layerOrder.",
     SchemaKind::Empty},
    {"set_layer_enabled",
     "Enable or disable a visual layer by toggling elements.<layerId>.visible and returning the updated "
     "layer configuration.",
     SchemaKind::LayerEnabled},
    {"get_playlist_avatars",
     "Resolve the avatar playlist currently selected in the configuration and return the list of avatar "
     "image paths it contains.",
     SchemaKind::Empty},
    {"get_playlist_images",
     "Resolve the image playlist currently selected in the configuration and return the list of background "
     "image paths it contains.",
     SchemaKind::Empty},
    {"get_playlist_videos",
     "Resolve the video playlist currently selected in the configuration and return the list of video file "
     "paths it contains.",
     SchemaKind::Empty},
    {"get_avatar_playlists",
     "List available avatar playlist files (Visuals/Avatars/*.txt) returning base filenames without "
     "extension.",
     SchemaKind::Empty},
    {"get_image_playlists",
     "List available image playlist files (Visuals/Images/*.txt) returning base filenames without extension.",
     SchemaKind::Empty},
    {"get_video_playlists",
     "List available video playlist files (Visuals/Videos/*.txt) returning base filenames without extension.",
     SchemaKind::Empty},
    {"get_logo_images",
     "List logo image files from Visuals/Logos (jpg, jpeg, png, gif) returning base filenames without "
     "extension.",
     SchemaKind::Empty},
    QV_LAYER_TOOLS("get_artist_layer", "set_artist_layer", "artistCardView", "artist card layer"),
    QV_LAYER_TOOLS("get_avatars_layer", "set_avatars_layer", "avatarsBackgroundView",
                   "avatars background layer"),
    QV_LAYER_TOOLS("get_images_layer", "set_images_layer", "imagesBackgroundView", "images background layer"),
    QV_LAYER_TOOLS("get_lighting_layer", "set_lighting_layer", "lightingView",
                   "lighting/DMX-style visual layer"),
    QV_LAYER_TOOLS("get_marquee_text_layer", "set_marquee_text_layer", "marqueeTextView",
                   "marquee text / ticker layer"),
    QV_LAYER_TOOLS("get_mask_layer", "set_mask_layer", "maskView", "mask / overlay layer"),
    QV_LAYER_TOOLS("get_video_layer", "set_video_layer", "videoBackgroundView", "video background layer"),
    QV_LAYER_TOOLS("get_vinyl_disc_layer", "set_vinyl_disc_layer", "vinylDiscView",
                   "vinyl disc / turntable layer"),
    QV_LAYER_TOOLS("get_wave_form_layer", "set_wave_form_layer", "waveFormView",
                   "waveform / audio visualizer layer"),
    {"get_dmx_fixtures",
     "Load the list of DMX fixtures defined on disk (e.g. from dmx_fixtures.json) and return them as an "
     "array "
     "of objects.",
     SchemaKind::Empty},
    {"set_dmx_fixtures",
     "Overwrite the DMX fixtures definition on disk with the provided array of fixture objects.",
     SchemaKind::ObjectArrayArgument, "fixtures", "Array of DMX fixture objects to persist."},
    {"get_dmx_scenes",
     "Read DMX scene definitions from disk (dmx_scenes.json) and return them to the client.",
     SchemaKind::Empty},
    {"set_dmx_scenes", "Persist DMX scene definitions to disk from a JSON object or array.",
     SchemaKind::ObjectArgument, "scenes", "Object or array describing the DMX scenes."},
    {"get_dmx_patterns_fixtures",
     "Load DMX movement/animation patterns for fixtures from disk and return them.", SchemaKind::Empty},
    {"set_dmx_patterns_fixtures",
     "Persist DMX movement/animation patterns for fixtures from a JSON object or array.",
     SchemaKind::ObjectArgument, "patterns", "Object or array describing fixture movement patterns."},
    {"get_dmx_patterns_laser",
     "Load DMX movement/animation patterns for laser fixtures from disk and return them.", SchemaKind::Empty},
    {"set_dmx_patterns_laser",
     "Persist DMX movement/animation patterns for laser fixtures from a JSON object or array.",
     SchemaKind::ObjectArgument, "patterns", "Object or array describing laser movement patterns."},
};

#undef QV_LAYER_TOOLS

QJsonObject inputSchemaFor(const ToolRow &row)
{
    const QString argument = QString::fromUtf8(row.argument);
    const QString argumentDescription = QString::fromUtf8(row.argumentDescription);
    switch (row.schema) {
    case SchemaKind::Empty:
        return emptySchema();
    case SchemaKind::StringArgument:
        return stringPropertySchema(argument, argumentDescription, true);
    case SchemaKind::ObjectArgument:
        return objectPropertySchema(argument, argumentDescription, true);
    case SchemaKind::ObjectArrayArgument:
        return objectArrayPropertySchema(argument, argumentDescription, true);
    case SchemaKind::SectionConfig:
        return sectionConfigSchema();
    case SchemaKind::CurrentArtist:
        return currentArtistSchema();
    case SchemaKind::LayerOrder:
        return layerOrderSchema();
    case SchemaKind::LayerEnabled:
        return layerEnabledSchema();
    }
    return emptySchema();
}

} // namespace

QJsonObject McpServer::toolDefinitions()
{
    // The catalogue never changes, and building it costs more than all the
    // rest of a tools/list; every caller gets its own (implicitly shared) copy.
    // Function-local statics are initialised once, also across threads.
    static const QJsonObject catalogue = [] {
        QJsonArray tools;
        for (const ToolRow &row : toolRows) {
            tools.append(makeTool(QString::fromUtf8(row.name), QString::fromUtf8(row.description),
                                  inputSchemaFor(row)));
        }
        return QJsonObject{{"tools", tools}};
    }();
    return catalogue;
}
