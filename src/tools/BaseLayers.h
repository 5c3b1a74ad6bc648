#pragma once

#include <QJsonArray>
#include <QString>

// The visual layers of the main application: each is a member of `elements`
// in its configuration, with one reading and one writing tool. Listed in the
// order the main application stacks them when it has never saved a layer
// order, which is also the order get_layers and set_layer_enabled name them.
struct BaseLayer
{
    const char *id;
    const char *label; // completes the descriptions of its two tools
    const char *readTool;
    const char *writeTool;
    // Where get_config_section's description names it among its example
    // keys: that text has an order of its own, which clients have seen.
    int exampleKeyRank;
};

inline constexpr BaseLayer baseLayers[] = {
    {"imagesBackgroundView", "images background layer", "get_images_layer", "set_images_layer", 0},
    {"avatarsBackgroundView", "avatars background layer", "get_avatars_layer", "set_avatars_layer", 2},
    {"videoBackgroundView", "video background layer", "get_video_layer", "set_video_layer", 1},
    {"vinylDiscView", "vinyl disc / turntable layer", "get_vinyl_disc_layer", "set_vinyl_disc_layer", 7},
    {"lightingView", "lighting/DMX-style visual layer", "get_lighting_layer", "set_lighting_layer", 4},
    {"waveFormView", "waveform / audio visualizer layer", "get_wave_form_layer", "set_wave_form_layer", 8},
    {"artistCardView", "artist card layer", "get_artist_layer", "set_artist_layer", 3},
    {"marqueeTextView", "marquee text / ticker layer", "get_marquee_text_layer", "set_marquee_text_layer", 5},
    {"maskView", "mask / overlay layer", "get_mask_layer", "set_mask_layer", 6},
};

// The base layer of that id, or null.
const BaseLayer *findBaseLayer(const QString &id);

// The ids in stacking order: the layer order when none was saved.
QJsonArray baseLayerIds();

// The ids joined by ", ", in stacking order.
QString baseLayerIdList();

// "elements.<id>" for each base layer, joined by ", ", in the order of
// get_config_section's example keys.
QString exampleSectionKeys();
