// The DMX view: the fixture patch as a person reads it, and the scenes and
// movement patterns of the show. It changes nothing: replacing a show file
// stays with the assistant. It reads the show files through the server's
// read tools, called through the host.
import { connectView } from '../common/host.js';
import { h, show } from '../common/dom.js';
import { analysePatch, channelsPerUniverse, firstUniverseToShow, listedEntries, roleSummary } from './patch.js';

const files = [
  { tool: 'get_dmx_scenes', member: 'scenes', title: 'Scenes', empty: 'No scenes.' },
  { tool: 'get_dmx_patterns_fixtures', member: 'patterns', title: 'Movement patterns', empty: 'No movement patterns.' },
  { tool: 'get_dmx_patterns_laser', member: 'patterns', title: 'Laser patterns', empty: 'No laser patterns.' },
];

const state = {
  patch: null, // analysePatch of the fixtures
  fixturesError: null,
  universe: null, // the universe whose map is shown
  lists: new Map(), // tool -> { value } or { error }
  loading: true,
  status: null,
};

// Each part is drawn again only when what it shows changes: the table of
// 2,000 fixtures costs far more to lay out than anything else here.
const root = document.getElementById('view');
const parts = {
  // A live region is announced when its content changes, so it stays.
  status: h('div', { role: 'alert' }),
  overview: h('div'),
  map: h('div'),
  table: h('div'),
  lists: h('div', { class: 'lists' }),
};
show(root, h('header', null, h('h1', null, 'DMX patch')), Object.values(parts));
let callTool = null;
let readNumber = 0;

const ready = connectView({
  name: 'Quorvane DMX patch',
  onToolResult: (outcome) => {
    const fixtures = adoptLinkedResult(outcome);
    renderStatus();
    if (fixtures) renderPatch();
    ready.then((connected) => connected && readShowFiles(!fixtures));
  },
  onCancelled: () => {
    state.loading = false;
    state.status = 'The call was cancelled before it answered.';
    renderStatus();
    renderPatch();
  },
}).then(
  (call) => {
    callTool = call;
    return true;
  },
  (error) => {
    state.loading = false;
    state.status = `No connection to the host: ${error?.message || error}`;
    renderStatus();
    renderPatch();
    return false;
  },
);

function setFixtures(fixtures) {
  state.patch = analysePatch(fixtures);
  state.fixturesError = null;
  if (!state.patch.universes.some((universe) => universe.number === state.universe)) state.universe = firstUniverseToShow(state.patch);
}

// A fixture list in the linked result is shown at once; whether it carried
// one is returned.
function adoptLinkedResult(outcome) {
  if (!outcome.ok) state.status = `The tool answered with an error: ${outcome.error}`;
  if (outcome.ok && Array.isArray(outcome.data.fixtures)) {
    state.loading = false;
    setFixtures(outcome.data.fixtures);
    return true;
  }
  return false;
}

// Reads the scenes and both pattern files, and the fixtures when the linked
// result did not carry them.
async function readShowFiles(withFixtures) {
  const number = ++readNumber;
  const tools = [...(withFixtures ? ['get_dmx_fixtures'] : []), ...files.map((file) => file.tool)];
  const outcomes = await Promise.all(tools.map((tool) => callTool(tool)));
  if (number !== readNumber) return;
  state.loading = false;
  tools.forEach((tool, index) => {
    const outcome = outcomes[index];
    if (tool === 'get_dmx_fixtures') {
      if (outcome.ok && Array.isArray(outcome.data.fixtures)) setFixtures(outcome.data.fixtures);
      else state.fixturesError = outcome.ok ? 'The answer held no fixture list.' : outcome.error;
      return;
    }
    const file = files.find((entry) => entry.tool === tool);
    state.lists.set(tool, outcome.ok ? { value: outcome.data[file.member] } : { error: outcome.error });
  });
  if (withFixtures) renderPatch();
  renderLists();
}

// ---- Rendering

function plural(count, word) {
  return `${count.toLocaleString('en')} ${word}${count === 1 ? '' : 's'}`;
}

function renderStatus() {
  show(parts.status, state.status ? h('p', { class: 'message error' }, state.status) : null);
}

function renderPatch() {
  const patch = state.patch;
  if (patch) {
    show(parts.overview, overview(patch));
    renderMap();
    show(parts.table, tableSection(patch));
    return;
  }
  show(parts.table);
  show(parts.map);
  if (state.fixturesError) show(parts.overview, h('p', { class: 'message error' }, `Could not read the fixtures: ${state.fixturesError}`));
  else show(parts.overview, h('p', { class: 'muted' }, state.loading ? 'Reading the fixtures…' : 'No fixtures to show.'));
}

function renderMap() {
  show(parts.map, mapSection(state.patch));
}

function renderLists() {
  show(parts.lists, files.map(listSection));
}

function overview(patch) {
  const overlaps = patch.universes.reduce((sum, universe) => sum + universe.overlaps.length, 0);
  const outside = patch.rows.filter((row) => row.outOfRange).length;
  return h(
    'p',
    { class: 'overview', 'data-field': 'overview' },
    `${plural(patch.rows.length, 'fixture')} in ${plural(patch.universes.length, 'universe')}; `,
    h('span', { class: overlaps ? 'bad' : null }, `${plural(overlaps, 'overlap')}`),
    '; ',
    h('span', { class: outside ? 'bad' : null }, `${plural(outside, 'fixture')} past channel ${channelsPerUniverse}`),
    '.',
  );
}

function universeLabel(universe) {
  const problems = [
    universe.overlaps.length ? plural(universe.overlaps.length, 'overlap') : null,
    universe.outOfRange.length ? `${plural(universe.outOfRange.length, 'fixture')} out of range` : null,
  ].filter(Boolean);
  return `Universe ${universe.number}${problems.length ? ` — ${problems.join(', ')}` : ''}`;
}

function universePicker(patch) {
  if (patch.universes.length < 2) return null;
  return h(
    'label',
    { class: 'universe-picker' },
    'Universe on the map ',
    h(
      'select',
      {
        'data-key': 'universe',
        onchange: (event) => {
          state.universe = Number(event.target.value);
          renderMap();
          root.querySelector('[data-key="universe"]')?.focus();
        },
      },
      patch.universes.map((universe) =>
        h('option', { value: universe.number, selected: universe.number === state.universe ? 'selected' : undefined }, universeLabel(universe)),
      ),
    ),
  );
}

// A stable colour per fixture, so that neighbours differ.
function fixtureColour(row) {
  return `hsl(${Math.round((row.position * 137.508) % 360)} 62% 58%)`;
}

function channelMap(universe) {
  const cells = document.createDocumentFragment();
  universe.owners.forEach((owners, index) => {
    const channel = index + 1;
    const names = owners.map((row) => row.name).join(', ');
    let className = 'cell free';
    let style;
    if (owners.length > 1) className = 'cell overlap';
    else if (owners.length === 1) {
      className = 'cell held';
      style = { 'background-color': fixtureColour(owners[0]) };
    }
    if (channel % 32 === 1) className += ' row-start';
    cells.appendChild(
      h('div', { class: className, style, title: owners.length ? `Channel ${channel}: ${names}` : `Channel ${channel}: free`, 'data-channel': channel }),
    );
  });
  const past = universe.outOfRange.filter((row) => row.end > channelsPerUniverse);
  return h(
    'div',
    { class: 'map-wrap' },
    h(
      'div',
      {
        class: 'map',
        role: 'img',
        'aria-label': `Channels 1 to ${channelsPerUniverse} of universe ${universe.number}: ${universe.held} held, ${plural(universe.overlaps.length, 'overlap')}, ${plural(universe.outOfRange.length, 'fixture')} out of range`,
      },
      cells,
    ),
    past.length ? h('div', { class: 'past-end', 'data-field': 'past-end' }, `Past channel ${channelsPerUniverse}: `, past.map((row) => `${row.name} (to ${row.end})`).join(', ')) : null,
  );
}

function legend() {
  const item = (className, label) => h('li', null, h('span', { class: `cell ${className}`, 'aria-hidden': 'true' }), label);
  return h('ul', { class: 'legend', 'aria-label': 'Legend' }, item('free', 'free'), item('held legend-held', 'held by one fixture'), item('overlap', 'held by more than one'), item('outside', `past ${channelsPerUniverse} or before 1`));
}

function problems(universe) {
  const items = [
    ...universe.overlaps.map((run) =>
      h('li', { class: 'overlap-item' }, run.first === run.last ? `Channel ${run.first}` : `Channels ${run.first}–${run.last}`, ': held by ', run.rows.map((row) => row.name).join(' and ')),
    ),
    ...universe.outOfRange.map((row) =>
      h('li', { class: 'outside-item' }, `${row.name} needs channels ${row.start}–${row.end}, outside 1–${channelsPerUniverse}`),
    ),
  ];
  return items.length ? h('ul', { class: 'problems', 'aria-label': `Problems in universe ${universe.number}` }, items) : h('p', { class: 'muted' }, 'No overlaps, nothing out of range.');
}

function mapSection(patch) {
  const universe = patch.universes.find((entry) => entry.number === state.universe);
  if (!universe) return h('section', null, h('h2', null, 'Channel map'), h('p', { class: 'muted' }, 'No fixtures are patched.'));
  return h(
    'section',
    { 'aria-labelledby': 'map-heading' },
    h('h2', { id: 'map-heading' }, `Channel map of universe ${universe.number}`),
    universePicker(patch),
    h('p', { class: 'muted' }, `${plural(universe.rows.length, 'fixture')}, ${universe.held} of ${channelsPerUniverse} channels held.`),
    channelMap(universe),
    legend(),
    problems(universe),
  );
}

function fixtureRow(row) {
  const notes = [row.overlaps ? 'overlaps' : null, row.outOfRange ? `past ${channelsPerUniverse}` : null].filter(Boolean).join(', ');
  return h(
    'tr',
    { class: notes ? 'troubled' : null },
    h('td', { class: 'num' }, row.position + 1),
    h('th', { scope: 'row' }, row.name),
    h('td', null, row.type),
    h('td', { class: 'num' }, row.universe),
    h('td', { class: 'num' }, row.start),
    h('td', { class: 'num' }, row.count),
    h('td', { class: 'roles' }, roleSummary(row.roles)),
    h('td', { class: 'notes' }, notes),
  );
}

// Rows beyond the first screenful are added a block per frame: laying out
// thousands of rows at once would hold the first picture of the patch back.
const firstRows = 60;
const rowsPerFrame = 400;
let tableNumber = 0;

function fillRows(body, rows, from, number) {
  if (number !== tableNumber) return;
  const block = document.createDocumentFragment();
  const to = Math.min(rows.length, from + (from === 0 ? firstRows : rowsPerFrame));
  for (let i = from; i < to; i++) block.appendChild(fixtureRow(rows[i]));
  body.appendChild(block);
  if (to < rows.length) requestAnimationFrame(() => fillRows(body, rows, to, number));
  else body.closest('table')?.setAttribute('aria-busy', 'false');
}

function tableSection(patch) {
  const body = h('tbody');
  const number = ++tableNumber;
  const section = h(
    'section',
    { 'aria-labelledby': 'fixtures-heading' },
    h('h2', { id: 'fixtures-heading' }, 'Fixtures'),
    h(
      'div',
      { class: 'table-wrap', tabindex: '0', role: 'region', 'aria-labelledby': 'fixtures-heading' },
      h(
        'table',
        { 'aria-rowcount': patch.rows.length + 1, 'aria-busy': 'true' },
        h('thead', null, h('tr', null, ['#', 'Name', 'Type', 'Universe', 'Start', 'Channels', 'Roles', 'Notes'].map((title) => h('th', { scope: 'col' }, title)))),
        body,
      ),
    ),
  );
  fillRows(body, patch.rows, 0, number);
  return section;
}

function listSection(file) {
  const read = state.lists.get(file.tool);
  let content;
  if (!read) content = h('p', { class: 'muted' }, 'Reading…');
  else if (read.error) content = h('p', { class: 'muted' }, read.error);
  else {
    const entries = listedEntries(read.value, file.member);
    content = entries.length
      ? h('ul', { class: 'entries' }, entries.map((entry) => h('li', null, h('span', { class: 'entry-name' }, entry.name), entry.details ? h('span', { class: 'muted' }, ` (${entry.details})`) : null)))
      : h('p', { class: 'muted' }, file.empty);
  }
  return h('section', { 'aria-label': file.title }, h('h2', null, file.title), content);
}

renderPatch();
renderLists();
