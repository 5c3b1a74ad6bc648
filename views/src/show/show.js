// The show view: what is on stage now, and the selections a VJ makes during
// a set. Everything it shows comes from the server's tools; everything it
// changes goes through the server's selection tools, and what it then shows
// is what the server answered.
import { connectView } from '../common/host.js';
import { h, show, swatch, hexColour } from '../common/dom.js';
import { artistList, currentArtist, isObject, isText, layerVisible, textOf } from './config.js';

const state = {
  config: null, // the whole configuration, as get_config last answered it
  layerIds: null, // get_layers: base layers and the sub-layers the layer tools take
  styles: null, // get_available_styles
  stylesError: null,
  loading: true,
  busy: null, // the action running, as its description
  status: null, // { kind: 'error' | 'info', text }
};

const root = document.getElementById('view');
let callTool = null;
let refreshNumber = 0;

// Resolves once the host has answered the view's handshake: true when it
// did, false when there is no host to talk to.
const ready = connectView({
  name: 'Quorvane show',
  onToolResult: (outcome) => {
    adoptLinkedResult(outcome);
    render();
    ready.then((connected) => connected && refresh());
  },
  onCancelled: () => {
    state.loading = false;
    state.status = { kind: 'info', text: 'The call was cancelled before it answered.' };
    render();
  },
}).then(
  (call) => {
    callTool = call;
    return true;
  },
  (error) => {
    state.loading = false;
    state.status = { kind: 'error', text: `No connection to the host: ${error?.message || error}` };
    render();
    return false;
  },
);

// The result of the tool the host linked to this view: a whole configuration
// is taken as it is; any other result is followed by a fresh read.
function adoptLinkedResult(outcome) {
  if (!outcome.ok) state.status = { kind: 'error', text: `The tool answered with an error: ${outcome.error}` };
  const config = outcome.data?.config;
  if (outcome.ok && config && typeof config === 'object' && !Array.isArray(config)) state.config = config;
}

// Reads the whole picture: the configuration, the layer ids and the styles.
async function refresh() {
  const number = ++refreshNumber;
  const [config, layers, styles] = await Promise.all([
    callTool('get_config'),
    callTool('get_layers'),
    callTool('get_available_styles'),
  ]);
  if (number !== refreshNumber) return;
  state.loading = false;
  if (config.ok && isObject(config.data.config)) state.config = config.data.config;
  else if (!config.ok) state.status = { kind: 'error', text: `Could not read the configuration: ${config.error}` };
  if (layers.ok && Array.isArray(layers.data.layers)) state.layerIds = layers.data.layers.filter(isText);
  // The listing names its member "styles" (its description says "playlists").
  const styleNames = styles.ok ? (styles.data.styles ?? styles.data.playlists) : null;
  if (Array.isArray(styleNames)) {
    state.styles = styleNames.filter(isText);
    state.stylesError = null;
  } else if (!styles.ok) {
    state.stylesError = styles.error;
  }
  render();
}

// Runs one selection tool; while it runs, other actions wait their turn.
async function act(description, done, tool, args, adopt) {
  if (state.busy || !callTool) return;
  state.busy = description;
  state.status = { kind: 'info', text: `${capitalised(description)}…` };
  render();
  const outcome = await callTool(tool, args);
  state.busy = null;
  if (outcome.ok) {
    adopt(outcome.data);
    state.status = { kind: 'info', text: done };
  } else {
    state.status = { kind: 'error', text: `Could not ${description}: ${outcome.error}` };
  }
  render();
}

// ---- Rendering

function capitalised(text) {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// The control that had the focus is found again after a render by its key,
// so that a keyboard user stays where they were. A move button that has just
// reached the end of the list hands the focus to its partner.
// The live regions stay in the document, so that a change of their text is
// announced; the rest is drawn again from the state.
const alertRegion = h('div', { role: 'alert' });
const statusRegion = h('div', { role: 'status' });
const content = h('div');
show(root, h('header', null, h('h1', null, 'On stage')), alertRegion, statusRegion, content);

function render() {
  const focusedKey = document.activeElement?.dataset?.key;
  root.setAttribute('aria-busy', state.busy ? 'true' : 'false');
  const status = state.status;
  show(alertRegion, status?.kind === 'error' ? h('p', { class: 'message error' }, status.text) : null);
  show(statusRegion, status?.kind === 'info' ? h('p', { class: 'message info' }, status.text) : null);
  show(content, body());
  if (!focusedKey) return;
  const partner = { 'up:': 'down:', 'down:': 'up:' };
  const prefix = Object.keys(partner).find((start) => focusedKey.startsWith(start));
  const candidates = [focusedKey, prefix ? partner[prefix] + focusedKey.slice(prefix.length) : null];
  for (const key of candidates) {
    const element = key && root.querySelector(`[data-key="${CSS.escape(key)}"]`);
    if (element && !element.disabled) {
      element.focus();
      return;
    }
  }
}

function body() {
  if (!state.config) {
    return h('p', { class: 'muted' }, state.loading ? 'Reading the show…' : 'No configuration to show.');
  }
  return h('div', { class: 'grid' }, artistSection(), styleSection(), layerSection(), visualizationSection());
}

function artistSection() {
  const config = state.config;
  const { artist, index } = currentArtist(config);
  const artists = artistList(config);
  const accent = hexColour(artist?.accentColor);
  const card = artist
    ? h(
        'div',
        { class: 'artist-card', style: accent ? { '--qv-accent': accent } : undefined },
        h('p', { class: 'artist-name', 'data-field': 'artist-name' }, textOf(artist.name) || 'Unnamed artist'),
        h('p', { class: 'artist-genre', 'data-field': 'artist-genre' }, textOf(artist.genre) || 'No genre'),
        h('p', { class: 'muted' }, 'Accent colour: ', swatch(artist.accentColor ?? 'none')),
        h('p', { class: 'muted' }, index >= 0 ? `Artist ${index + 1} of ${artists.length}` : 'The default artist (no artist selected)'),
      )
    : h('p', { class: 'muted' }, 'No artist is selected and there is no default artist.');

  const picker = artists.length
    ? h(
        'ul',
        { class: 'chips', 'aria-label': 'Configured artists' },
        artists.map((entry, position) => {
          const name = textOf(isObject(entry) ? entry.name : entry) || `Artist ${position + 1}`;
          const selected = position === index;
          return h(
            'li',
            null,
            h(
              'button',
              {
                type: 'button',
                class: 'chip',
                'data-key': `artist:${position}`,
                'aria-pressed': selected ? 'true' : 'false',
                'aria-label': selected ? `Artist ${name} is on stage` : `Select artist ${name}`,
                'aria-disabled': state.busy ? 'true' : undefined,
                onclick: () => {
                  if (selected) return;
                  act(`select artist ${name}`, `Artist ${name} is on stage.`, 'set_current_artist', { index: position }, (data) => {
                    const section = isObject(state.config.artist) ? state.config.artist : (state.config.artist = {});
                    if (Number.isInteger(data.index)) section.currentArtistIndex = data.index;
                  });
                },
              },
              isObject(entry) && hexColour(entry.accentColor)
                ? h('span', { class: 'swatch', 'aria-hidden': 'true', style: { 'background-color': hexColour(entry.accentColor) } })
                : null,
              name,
            ),
          );
        }),
      )
    : h('p', { class: 'muted' }, 'No artists are configured.');

  return h('section', { 'aria-labelledby': 'artist-heading' }, h('h2', { id: 'artist-heading' }, 'Artist'), card, h('h3', null, 'Pick an artist'), picker);
}

function styleSection() {
  const current = state.config.currentStyle;
  const currentText = typeof current === 'string' ? current : textOf(current);
  const names = [...(state.styles ?? [])];
  if (currentText && !names.includes(currentText)) names.unshift(currentText);
  const picker = names.length
    ? h(
        'ul',
        { class: 'chips', 'aria-label': 'Available styles' },
        names.map((name) => {
          const selected = name === currentText;
          return h(
            'li',
            null,
            h(
              'button',
              {
                type: 'button',
                class: 'chip',
                'data-key': `style:${name}`,
                'aria-pressed': selected ? 'true' : 'false',
                'aria-label': selected ? `Style ${name} is active` : `Select style ${name}`,
                'aria-disabled': state.busy ? 'true' : undefined,
                onclick: () => {
                  if (selected) return;
                  act(`select style ${name}`, `Style ${name} is active.`, 'set_current_style', { style: name }, (data) => {
                    if ('currentStyle' in data) state.config.currentStyle = data.currentStyle;
                  });
                },
              },
              name,
            ),
          );
        }),
      )
    : h('p', { class: 'muted' }, 'No styles found in the Visuals folder.');
  return h(
    'section',
    { 'aria-labelledby': 'style-heading' },
    h('h2', { id: 'style-heading' }, 'Style'),
    h('p', { class: 'current-style', 'data-field': 'current-style' }, currentText || 'No style is active'),
    state.stylesError ? h('p', { class: 'muted' }, `Styles could not be listed: ${state.stylesError}`) : null,
    h('h3', null, 'Pick a style'),
    picker,
  );
}

function visibilitySwitch(id, kind) {
  const visible = layerVisible(state.config, id);
  const action = `${visible ? 'hide' : 'show'} ${kind} ${id}`;
  return h(
    'button',
    {
      type: 'button',
      role: 'switch',
      class: 'switch',
      'data-key': `visible:${id}`,
      'aria-checked': visible ? 'true' : 'false',
      'aria-label': capitalised(action),
      'aria-disabled': state.busy ? 'true' : undefined,
      onclick: () =>
        act(action, `${capitalised(kind)} ${id} is ${visible ? 'hidden' : 'visible'}.`, 'set_layer_enabled', { layerId: id, enabled: !visible }, (data) => {
          // The answer is the whole base layer, also for a sub-layer.
          if (!isObject(data.data)) return;
          if (!isObject(state.config.elements)) state.config.elements = {};
          state.config.elements[id.split('.')[0]] = data.data;
        }),
    },
    h('span', { class: 'switch-track', 'aria-hidden': 'true' }, h('span', { class: 'switch-thumb' })),
    h('span', { class: 'switch-text', 'aria-hidden': 'true' }, visible ? 'Visible' : 'Hidden'),
  );
}

function moveButton(order, position, direction) {
  const id = order[position];
  const target = direction === 'up' ? position - 1 : position + 1;
  const atEnd = target < 0 || target >= order.length;
  return h(
    'button',
    {
      type: 'button',
      class: 'move',
      'data-key': `${direction}:${id}`,
      'aria-label': `Move layer ${id} ${direction}`,
      disabled: atEnd,
      'aria-disabled': state.busy && !atEnd ? 'true' : undefined,
      onclick: () => {
        const next = [...order];
        [next[position], next[target]] = [next[target], next[position]];
        act(`move layer ${id} ${direction}`, `Layer ${id} moved ${direction}.`, 'set_layer_order', { layerOrder: next }, (data) => {
          if (Array.isArray(data.data)) state.config.layerOrder = data.data;
        });
      },
    },
    h('span', { 'aria-hidden': 'true' }, direction === 'up' ? '▲' : '▼'),
  );
}

function subLayersOf(id) {
  return (state.layerIds ?? []).filter((sub) => sub.startsWith(`${id}.`));
}

function layerRow(id, position, order) {
  const subs = subLayersOf(id);
  return h(
    'li',
    { class: 'layer', 'data-layer': id },
    h(
      'div',
      { class: 'layer-row' },
      h('span', { class: 'position', 'aria-hidden': 'true' }, position >= 0 ? String(position + 1) : '–'),
      h('span', { class: 'layer-name' }, id),
      h('span', { class: 'layer-controls' }, visibilitySwitch(id, 'layer'), position >= 0 ? [moveButton(order, position, 'up'), moveButton(order, position, 'down')] : null),
    ),
    subs.length
      ? h(
          'ul',
          { class: 'sublayers', 'aria-label': `Sub-layers of ${id}` },
          subs.map((sub) =>
            h('li', { class: 'sublayer', 'data-layer': sub }, h('span', { class: 'layer-name' }, sub.slice(id.length + 1)), visibilitySwitch(sub, 'sub-layer')),
          ),
        )
      : null,
  );
}

function layerSection() {
  const config = state.config;
  const order = Array.isArray(config.layerOrder) ? config.layerOrder.filter(isText) : [];
  const bases = (state.layerIds ?? Object.keys(isObject(config.elements) ? config.elements : {})).filter((id) => !id.includes('.'));
  const unordered = bases.filter((id) => !order.includes(id));
  return h(
    'section',
    { 'aria-labelledby': 'layers-heading', class: 'layers-section' },
    h('h2', { id: 'layers-heading' }, 'Layers'),
    h('p', { class: 'muted' }, 'In rendering order.'),
    order.length
      ? h('ol', { class: 'layers', 'aria-label': 'Layers in rendering order' }, order.map((id, position) => layerRow(id, position, order)))
      : h('p', { class: 'muted' }, 'The configuration has no layer order.'),
    unordered.length
      ? [h('h3', null, 'Not in the layer order'), h('ul', { class: 'layers' }, unordered.map((id) => layerRow(id, -1, order)))]
      : null,
  );
}

const visualizationLabels = {
  currentImageFile: 'Image playlist',
  currentVideoFile: 'Video playlist',
  currentAvatarFile: 'Avatar playlist',
  defaultColor: 'Default colour',
};

function summary(value) {
  if (Array.isArray(value)) return `${value.length} item${value.length === 1 ? '' : 's'}`;
  if (isObject(value)) {
    const count = Object.keys(value).length;
    return `${count} setting${count === 1 ? '' : 's'}`;
  }
  if (typeof value === 'boolean') return value ? 'on' : 'off';
  if (hexColour(value)) return swatch(value);
  return textOf(value) || '(empty)';
}

// "beatSync" reads as "Beat sync".
function humanised(key) {
  const words = key.replace(/([a-z0-9])([A-Z])/g, '$1 $2').toLowerCase();
  return capitalised(words);
}

// The playlists and the colour first, in the order a VJ reads them, then the
// rest of the block by name.
function visualizationSection() {
  const block = state.config.visualization;
  const known = Object.keys(visualizationLabels);
  const entries = isObject(block)
    ? Object.entries(block).sort(([a], [b]) => {
        const rank = (key) => (known.includes(key) ? known.indexOf(key) : known.length);
        return rank(a) - rank(b) || a.localeCompare(b);
      })
    : [];
  return h(
    'section',
    { 'aria-labelledby': 'visualization-heading' },
    h('h2', { id: 'visualization-heading' }, 'Visualization'),
    entries.length
      ? h(
          'dl',
          { class: 'summary' },
          entries.map(([key, value]) => [h('dt', null, visualizationLabels[key] ?? humanised(key)), h('dd', null, summary(value))]),
        )
      : h('p', { class: 'muted' }, 'The configuration has no visualization block.'),
  );
}

render();
