#pragma once

#include <QStringList>

// The layers of the main application as the tests expect them. They are
// written out here once, not read from the server's own table, so that a
// fault in that table shows.
namespace LayerIds {

// In their default order.
inline const QStringList base{
    "imagesBackgroundView", "avatarsBackgroundView", "videoBackgroundView", "vinylDiscView", "lightingView",
    "waveFormView",         "artistCardView",        "marqueeTextView",     "maskView",
};

inline const QStringList sublayers{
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

// Every layer id a tool takes: the base layers, then the sublayers.
inline const QStringList all = base + sublayers;

} // namespace LayerIds
