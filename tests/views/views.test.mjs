// The shipped views in a real browser, as an MCP Apps host shows them:
// headless Chromium, the official AppBridge, the view in a sandboxed iframe
// under the default content security policy, fetched from the real server
// (tools/list, then resources/read) and acting on the stand-in through it.
// The show view and the DMX view run over stdio in the handshake era and
// over HTTP in the stateless era.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {
  connectClient,
  hostRecord,
  launchBrowser,
  newHostPage,
  sampleConfig,
  showToolView,
  startWorld,
} from './support.mjs';
import { rigOf2000, showFiles } from './show-files.mjs';

// Screenshots for the README go to docs/images when this names it.
const screenshots = process.env.QV_VIEW_SCREENSHOTS ?? fs.mkdtempSync(path.join(os.tmpdir(), 'qv-view-shots-'));
fs.mkdirSync(screenshots, { recursive: true });

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

function aria(role, name) {
  return `::-p-aria([name=${JSON.stringify(name)}][role="${role}"])`;
}

// What the show view shows, read from its DOM.
function readShow(frame) {
  return frame.evaluate(() => {
    const text = (selector) => document.querySelector(selector)?.textContent ?? null;
    const switches = {};
    for (const element of document.querySelectorAll('[role="switch"]'))
      switches[element.dataset.key.slice('visible:'.length)] = element.getAttribute('aria-checked') === 'true';
    return {
      artist: text('[data-field="artist-name"]'),
      genre: text('[data-field="artist-genre"]'),
      style: text('[data-field="current-style"]'),
      layers: [...document.querySelectorAll('ol.layers > li.layer')].map((item) => item.dataset.layer),
      switches,
      alert: document.querySelector('[role="alert"]')?.textContent ?? '',
      visualization: text('.summary'),
    };
  });
}

function untilShown(frame, predicate, ...args) {
  return frame.waitForFunction(predicate, { timeout: 20000, polling: 50 }, ...args);
}

// Nothing a host would object to: no request left the page, the policy
// refused nothing, no script failed.
function assertQuiet(seen) {
  assert.deepEqual(seen.requests, [], 'the view fetched nothing');
  assert.deepEqual(seen.pageErrors, [], 'no script error');
  const refused = seen.console.filter((line) => /Content Security Policy|Refused to/i.test(line));
  assert.deepEqual(refused, [], 'the default policy refused nothing');
}

async function postedPatches(world) {
  return (await world.simRequests()).filter((request) => request.method === 'POST').map((request) => JSON.parse(request.body));
}

const eras = [
  { era: 'handshake', transport: 'stdio' },
  { era: 'stateless', transport: 'HTTP' },
];

for (const { era, transport } of eras) {
  describe(`show view, ${era} era over ${transport}`, () => {
    let world;
    let client;
    let host;
    let frame;
    const config = sampleConfig();
    before(async () => {
      world = await startWorld({ config, styles: ['NeonNights', 'Sunset'] });
      client = await connectClient(world, era);
      host = await newHostPage(browser, client);
      ({ frame } = await showToolView(host, client, 'get_config'));
      await untilShown(frame, () => document.querySelectorAll('[role="switch"]').length > 0 && document.querySelectorAll('.chip').length >= 5);
    });
    after(async () => {
      await host?.page.close();
      await client?.close();
      world?.stop();
    });

    test("shows the stand-in's artist, style, layers in their order with their switches, and the visualization block", async () => {
      const shown = await readShow(frame);
      const artist = config.artist.artists[config.artist.currentArtistIndex];
      assert.equal(shown.artist, artist.name);
      assert.equal(shown.genre, artist.genre);
      assert.equal(shown.style, config.currentStyle);
      assert.deepEqual(shown.layers, config.layerOrder);
      for (const id of config.layerOrder) assert.equal(shown.switches[id], config.elements[id].visible, `switch of ${id}`);
      assert.equal(shown.switches['lightingView.midi'], false);
      assert.equal(shown.switches['waveFormView.spectrumVisualizer'], true);
      assert.match(shown.visualization, /Summer Terrace/);
      assert.match(shown.visualization, /#7f3fff/);

      const record = await hostRecord(host.page);
      assert.ok(record.sizes.some((size) => size.height > 0), 'the view reported its size');
      assert.deepEqual(record.refused, [], 'the view called only tools open to it');
      assertQuiet(host.seen);
      if (era === 'handshake') await (await host.page.$('iframe')).screenshot({ path: path.join(screenshots, 'show-view.png') });
    });

    // Each control acts through its selection tool: one patch reaches the
    // stand-in, and the view shows the state the server answered with.
    const swapped = [...config.layerOrder];
    const at = swapped.indexOf('vinylDiscView');
    [swapped[at - 1], swapped[at]] = [swapped[at], swapped[at - 1]];
    const actions = [
      { control: aria('switch', 'Hide layer vinylDiscView'), tool: 'set_layer_enabled', args: { layerId: 'vinylDiscView', enabled: false }, patch: { elements: { vinylDiscView: { visible: false } } }, shown: (s) => s.switches.vinylDiscView === false, next: aria('switch', 'Show layer vinylDiscView') },
      { control: aria('switch', 'Show sub-layer lightingView.midi'), tool: 'set_layer_enabled', args: { layerId: 'lightingView.midi', enabled: true }, patch: { elements: { lightingView: { midi: { visible: true } } } }, shown: (s) => s.switches['lightingView.midi'] === true, next: aria('switch', 'Hide sub-layer lightingView.midi') },
      { control: aria('button', 'Move layer vinylDiscView up'), tool: 'set_layer_order', args: { layerOrder: swapped }, patch: { layerOrder: swapped }, shown: (s) => JSON.stringify(s.layers) === JSON.stringify(swapped), next: aria('button', 'Move layer vinylDiscView up') },
      { control: aria('button', 'Select artist Mira Solen'), tool: 'set_current_artist', args: { index: 0 }, patch: { artist: { currentArtistIndex: 0 } }, shown: (s) => s.artist === 'Mira Solen', next: aria('button', 'Artist Mira Solen is on stage') },
      { control: aria('button', 'Select style Sunset'), tool: 'set_current_style', args: { style: 'Sunset' }, patch: { currentStyle: 'Sunset' }, shown: (s) => s.style === 'Sunset', next: aria('button', 'Style Sunset is active') },
    ];
    test('each control reaches the stand-in through the host and the view shows the answer', async () => {
      for (const action of actions) {
        await world.clearSimRequests();
        const callsBefore = (await hostRecord(host.page)).calls.length;
        await frame.locator(action.control).click();
        await frame.waitForSelector(action.next, { timeout: 20000 });
        const shown = await readShow(frame);
        assert.ok(action.shown(shown), `${action.control}: ${JSON.stringify(shown)}`);
        assert.equal(shown.alert, '', 'no error shown');
        assert.deepEqual(await postedPatches(world), [action.patch], `${action.control} posts one patch`);
        const calls = (await hostRecord(host.page)).calls.slice(callsBefore);
        assert.deepEqual(calls, [{ name: action.tool, arguments: action.args }], 'one call through the host');
      }
      const state = await world.simState();
      assert.equal(state.elements.vinylDiscView.visible, false);
      assert.equal(state.currentStyle, 'Sunset');
    });

    test('an error result is shown as a clear message and the switch keeps the state the server holds', async () => {
      await world.simBehaviour({ method: 'POST', status: 500 });
      try {
        await frame.locator(aria('switch', 'Show layer maskView')).click();
        await untilShown(frame, () => document.querySelector('[role="alert"]')?.textContent);
        const shown = await readShow(frame);
        assert.match(shown.alert, /^Could not show layer maskView: HTTP POST failed: .*Internal Server Error/);
        assert.equal(shown.switches.maskView, false);
        assert.ok(await frame.$(aria('switch', 'Show layer maskView')), 'the switch still offers to show the layer');
      } finally {
        await world.simBehaviour({});
      }
    });
  });
}

describe('show view, keyboard, theme and narrow hosts', () => {
  let world;
  let client;
  let host;
  before(async () => {
    world = await startWorld({ styles: ['NeonNights'] });
    client = await connectClient(world, 'handshake');
    host = await newHostPage(browser, client);
  });
  after(async () => {
    await host?.page.close();
    await client?.close();
    world?.stop();
  });

  test('every control is reached with Tab, named for what it does to what, and operated with Space and Enter', async () => {
    const { frame } = await showToolView(host, client, 'get_layers');
    await untilShown(frame, () => document.querySelectorAll('[role="switch"]').length > 0);
    const unnamed = await frame.evaluate(() =>
      [...document.querySelectorAll('button, select, input, [tabindex]')]
        .filter((element) => !(element.getAttribute('aria-label') || element.textContent.trim()) || element.tabIndex < 0)
        .map((element) => element.outerHTML),
    );
    assert.deepEqual(unnamed, [], 'every control is focusable and named');

    const focused = () => frame.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? null);
    let reached = null;
    for (let presses = 0; presses < 120 && reached !== 'Hide layer artistCardView'; presses++) {
      await host.page.keyboard.press('Tab');
      reached = await focused();
    }
    assert.equal(reached, 'Hide layer artistCardView', 'Tab reaches the switch');
    await host.page.keyboard.press('Space');
    await untilShown(frame, () => document.activeElement?.getAttribute('aria-label') === 'Show layer artistCardView');
    assert.equal((await world.simState()).elements.artistCardView.visible, false, 'Space switched the layer off');
    await host.page.keyboard.press('Enter');
    await untilShown(frame, () => document.activeElement?.getAttribute('aria-label') === 'Hide layer artistCardView');
    assert.equal((await world.simState()).elements.artistCardView.visible, true, 'Enter switched it on again, the focus stayed');
  });

  const themes = [
    { name: 'light without host variables', theme: 'light', variables: null, background: 'rgb(255, 255, 255)', text: 'rgb(23, 23, 28)' },
    { name: 'dark without host variables', theme: 'dark', variables: null, background: 'rgb(22, 22, 28)', text: 'rgb(236, 236, 242)' },
    { name: "the host's variables", theme: 'dark', variables: { '--color-background-primary': 'rgb(1, 2, 3)', '--color-text-primary': 'rgb(250, 240, 230)' }, background: 'rgb(1, 2, 3)', text: 'rgb(250, 240, 230)' },
  ];
  const colours = (frame) => frame.evaluate(() => ({ background: getComputedStyle(document.body).backgroundColor, text: getComputedStyle(document.body).color }));
  for (const row of themes) {
    test(`follows the host theme: ${row.name}`, async () => {
      const { frame } = await showToolView(host, client, 'get_current_style', {}, { theme: row.theme, variables: row.variables });
      await untilShown(frame, () => document.querySelector('[data-field="current-style"]'));
      assert.deepEqual(await colours(frame), { background: row.background, text: row.text });
    });
  }

  test('a change of host context is followed', async () => {
    const { frame } = await showToolView(host, client, 'get_current_style', {}, { theme: 'light' });
    await untilShown(frame, () => document.querySelector('[data-field="current-style"]'));
    await host.page.evaluate(() => window.qvChangeContext({ theme: 'dark' }));
    await untilShown(frame, () => getComputedStyle(document.body).backgroundColor === 'rgb(22, 22, 28)');
    await (await host.page.$('iframe')).screenshot({ path: path.join(screenshots, 'show-view-dark.png') });
  });
});

describe('DMX view', () => {
  const rig = rigOf2000();
  for (const { era, transport } of eras) {
    test(`shows a 2,000-fixture patch with its overlap marked, ${era} era over ${transport}`, async () => {
      const world = await startWorld({ showFiles: showFiles(rig) });
      const client = await connectClient(world, era);
      const host = await newHostPage(browser, client);
      try {
        const { frame } = await showToolView(host, client, 'get_dmx_fixtures');
        await untilShown(frame, () => document.querySelectorAll('tbody tr').length === 2000 && document.querySelector('.entries'));
        const readMap = () => frame.evaluate(() => ({
          overview: document.querySelector('[data-field="overview"]').textContent,
          heading: document.getElementById('map-heading').textContent,
          cells: document.querySelectorAll('.map .cell').length,
          overlapping: [...document.querySelectorAll('.map .cell.overlap')].map((cell) => Number(cell.dataset.channel)),
          problems: [...document.querySelectorAll('.problems li')].map((item) => item.textContent),
          pastEnd: document.querySelector('[data-field="past-end"]')?.textContent ?? null,
          marked: [...document.querySelectorAll('tbody tr.troubled th')].map((cell) => cell.textContent),
          lists: [...document.querySelectorAll('.lists section')].map((section) => section.textContent),
        }));
        const shown = await readMap();
        assert.equal(shown.overview, `2,000 fixtures in ${rig.universes} universes; 1 overlap; 1 fixture past channel 512.`);
        assert.equal(shown.heading, `Channel map of universe ${rig.overlap.universe}`, 'the first troubled universe is shown first');
        assert.equal(shown.cells, 512);
        const { first, last, names } = rig.overlap;
        assert.deepEqual(shown.overlapping, Array.from({ length: last - first + 1 }, (_, i) => first + i));
        assert.deepEqual(shown.problems, [`Channels ${first}–${last}: held by ${names.join(' and ')}`]);
        assert.equal(shown.pastEnd, null);
        assert.deepEqual(shown.marked.sort(), [...names, rig.late.name].sort());

        if (era === 'handshake') await (await host.page.$('iframe')).screenshot({ path: path.join(screenshots, 'dmx-view.png') });

        const options = await frame.$$eval('[data-key="universe"] option', (items) => items.map((item) => item.textContent));
        assert.equal(options.length, rig.universes);
        assert.equal(options[rig.overlap.universe - 1], `Universe ${rig.overlap.universe} — 1 overlap`);
        await frame.select('[data-key="universe"]', String(rig.late.universe));
        await untilShown(frame, (universe) => document.getElementById('map-heading').textContent.endsWith(` ${universe}`), rig.late.universe);
        const late = await readMap();
        assert.deepEqual(late.overlapping, []);
        assert.deepEqual(late.problems, [`${rig.late.name} needs channels 505–520, outside 1–512`]);
        assert.equal(late.pastEnd, `Past channel 512: ${rig.late.name} (to 520)`);
        assert.match(shown.lists[0], /Intro wash.*Drop strobe/);
        assert.match(shown.lists[1], /Slow circle/);
        assert.match(shown.lists[2], /Laser patterns file not found/);
        assert.deepEqual((await hostRecord(host.page)).refused, []);
        assertQuiet(host.seen);
      } finally {
        await host.page.close();
        await client.close();
        world.stop();
      }
    });
  }
});

describe('views a host can trust', () => {
  const hostile = '<img src=x onerror=alert(1)>';
  let world;
  let client;
  let host;
  before(async () => {
    const config = sampleConfig();
    config.artist.artists[config.artist.currentArtistIndex].name = hostile;
    config.artist.artists[0].genre = '<b id="pwned">Deep</b>';
    config.visualization.currentImageFile = '<script>alert(2)</script>';
    const rig = { fixtures: rigOf2000().fixtures.slice(0, 20) };
    rig.fixtures[3].name = hostile;
    rig.fixtures[4].deviceType = '<svg onload=alert(3)>';
    world = await startWorld({ config, styles: ['<img src=y onerror=alert(4)>'], showFiles: showFiles(rig) });
    client = await connectClient(world, 'handshake');
    host = await newHostPage(browser, client);
  });
  after(async () => {
    await host?.page.close();
    await client?.close();
    world?.stop();
  });

  // Without the policy, markup that got in would run: what the page records
  // must show it, as these controls prove, and the views must show none.
  test('what the page records catches a document that fetches or runs markup', async () => {
    host.seen.console.length = 0;
    host.seen.requests.length = 0;
    await host.page.evaluate(
      (html) => window.qvOpenDocument(html, false),
      `<!DOCTYPE html><html><head></head><body>${hostile}<script>fetch('http://127.0.0.1:9/probe').catch(() => {});</script></body></html>`,
    );
    const start = Date.now();
    while (Date.now() - start < 5000 && !(host.seen.console.some((line) => line.includes('alert')) && host.seen.requests.length)) await new Promise((resolve) => setTimeout(resolve, 50));
    assert.ok(host.seen.console.some((line) => line.includes('alert')), `the blocked alert is seen: ${host.seen.console}`);
    assert.ok(host.seen.requests.includes('http://127.0.0.1:9/probe'), `the fetch is seen: ${host.seen.requests}`);
  });

  const views = [
    { tool: 'get_current_artist', ready: () => document.querySelectorAll('.chip').length >= 4, hostileText: '[data-field="artist-name"]' },
    { tool: 'get_dmx_fixtures', ready: () => document.querySelectorAll('tbody tr').length === 20 && document.querySelector('.entries'), hostileText: 'tbody tr:nth-child(4) th' },
  ];
  for (const view of views) {
    test(`names of markup show as text, run nothing and fetch nothing: ${view.tool}`, async () => {
      host.seen.console.length = 0;
      host.seen.requests.length = 0;
      const { frame } = await showToolView(host, client, view.tool, {}, { csp: false });
      await untilShown(frame, view.ready);
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.equal(await frame.$eval(view.hostileText, (element) => element.textContent), hostile);
      const injected = await frame.evaluate(() => ({
        elements: document.querySelectorAll('img, svg, b, iframe, object, embed').length,
        scripts: document.scripts.length,
      }));
      assert.deepEqual(injected, { elements: 0, scripts: 1 });
      assert.deepEqual(host.seen.console.filter((line) => line.includes('alert')), [], 'no markup ran');
      assert.deepEqual(host.seen.requests, [], 'nothing was fetched');
      assert.deepEqual(host.seen.pageErrors, []);
    });
  }

  test('both views fit a host 320 px wide', async () => {
    for (const tool of ['get_config', 'get_dmx_fixtures']) {
      const { frame } = await showToolView(host, client, tool, {}, { width: 320 });
      await untilShown(frame, () => document.querySelector('section'));
      await new Promise((resolve) => setTimeout(resolve, 300));
      const widths = await frame.evaluate(() => ({ scroll: document.documentElement.scrollWidth, client: document.documentElement.clientWidth }));
      assert.ok(widths.scroll <= widths.client && widths.client <= 320, `${tool}: ${JSON.stringify(widths)}`);
    }
  });
});
