#pragma once

#include <QByteArray>
#include <QString>

// The views this server ships for hosts that draw them beside a tool's
// result (the MCP Apps extension). Each is one self-contained HTML document
// built from views/src by scripts/build-views and compiled into the
// executable, so what a host gets is what was built and tested with it.
struct ShippedView
{
    const char *uri; // ui:// address, as tools link to it
    const char *name;
    const char *title;
    const char *description;
    const char *document; // the Qt resource that holds it
};

inline constexpr ShippedView showView{
    "ui://quorvane/show", "show", "On stage",
    "The artist, style, layers and visualization on stage now, with the artist and style pickers, the "
    "layer switches and the layer order.",
    ":/views/show.html"};

inline constexpr ShippedView dmxView{
    "ui://quorvane/dmx", "dmx", "DMX patch",
    "The DMX fixture patch: every fixture, a map of the 512 channels of each universe with overlaps and "
    "channels out of range marked, and the scenes and movement patterns. Read only.",
    ":/views/dmx.html"};

// Every view, in the order resources/list gives them.
inline constexpr const ShippedView *shippedViews[] = {&showView, &dmxView};

// The tools whose results a view shows: the show view for the reads of what
// is on stage and for the selections that change it, so that a change the
// assistant makes shows its result; the DMX view for the reads of the show
// files. Writes that replace a whole block or file have no view.
struct ShippedViewLink
{
    const char *tool;
    const ShippedView *view;
};

inline constexpr ShippedViewLink shippedViewLinks[] = {
    {"get_config", &showView},
    {"get_artists", &showView},
    {"get_current_artist", &showView},
    {"set_current_artist", &showView},
    {"get_available_styles", &showView},
    {"get_current_style", &showView},
    {"set_current_style", &showView},
    {"get_visualization", &showView},
    {"get_layer_order", &showView},
    {"set_layer_order", &showView},
    {"get_layers", &showView},
    {"set_layer_enabled", &showView},
    {"get_dmx_fixtures", &dmxView},
    {"get_dmx_scenes", &dmxView},
    {"get_dmx_patterns_fixtures", &dmxView},
    {"get_dmx_patterns_laser", &dmxView},
};

// The view of that address, or null.
const ShippedView *findShippedView(const QString &uri);

// The view a tool's result is shown in, or null when the tool has none.
const ShippedView *viewOfTool(const QString &toolName);

// The view's document, read from the executable once and kept.
QByteArray shippedViewDocument(const ShippedView &view);
