// Drives the real quorvane-mcp binary with the official MCP TypeScript clients,
// over stdio and over Streamable HTTP, against quorvane-main-sim: connect,
// list the tools, and call every one of them with meaningful arguments. The
// client of the handshake era (SDK 1.x) and the client of the stateless era
// (client 2.x pinned to 2026-07-28, which never falls back) each do it all.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { promisify } from 'node:util';

import Ajv from 'ajv';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { Client as ModernClient, StreamableHTTPClientTransport as ModernHttpTransport } from '@modelcontextprotocol/client';
import { StdioClientTransport as ModernStdioTransport } from '@modelcontextprotocol/client/stdio';

const serverBinary = process.env.QV_SERVER_BINARY;
const simBinary = process.env.QV_SIM_BINARY;
assert.ok(serverBinary && fs.existsSync(serverBinary), 'QV_SERVER_BINARY must name the built server');
assert.ok(simBinary && fs.existsSync(simBinary), 'QV_SIM_BINARY must name the built stand-in');

const layerTools = [
  ['artist', 'artistCardView'], ['avatars', 'avatarsBackgroundView'], ['images', 'imagesBackgroundView'],
  ['lighting', 'lightingView'], ['marquee_text', 'marqueeTextView'], ['mask', 'maskView'],
  ['video', 'videoBackgroundView'], ['vinyl_disc', 'vinylDiscView'], ['wave_form', 'waveFormView'],
];

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function write(file, content) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, content);
}

// One isolated world per transport: the binary copied into its own folder
// (config.json and the DMX files live beside it), its own documents folder
// with a few media files, its own HOME and settings, and its own stand-in.
async function makeWorld() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-interop-'));
  const appDir = path.join(root, 'app');
  const docs = path.join(root, 'docs');
  fs.mkdirSync(appDir, { recursive: true });
  const binary = path.join(appDir, 'quorvane-mcp');
  fs.copyFileSync(serverBinary, binary);
  fs.chmodSync(binary, 0o755);
  write(path.join(appDir, 'config.json'), JSON.stringify({
    documentsPath: docs,
    visualization: { currentImageFile: 'party.txt', currentVideoFile: 'loops.txt', currentAvatarFile: 'crew.txt' },
  }));
  const visuals = path.join(docs, 'Visuals');
  write(path.join(visuals, 'Images', 'party.txt'), '# opening set\nsunset.png\n\nmissing.png\n');
  write(path.join(visuals, 'Images', 'sunset.png'), 'png-bytes');
  write(path.join(visuals, 'Videos', 'loops.txt'), 'tunnel.mp4\n');
  write(path.join(visuals, 'Videos', 'tunnel.mp4'), 'mp4-bytes-here');
  write(path.join(visuals, 'Avatars', 'crew.txt'), 'mira.png\n');
  write(path.join(visuals, 'Avatars', 'mira.png'), 'x');
  write(path.join(visuals, 'Styles', 'Neon.json'), '{}');
  write(path.join(visuals, 'Styles', 'Aurora.json'), '{}');
  write(path.join(visuals, 'Logos', 'club.png'), 'x');
  write(path.join(visuals, 'Logos', 'notes.txt'), 'x');

  const sim = spawn(simBinary, ['--port', '0'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const [portLine] = await once(readline.createInterface({ input: sim.stdout }), 'line');
  const simPort = Number(portLine.trim());
  assert.ok(simPort > 0, `the stand-in printed its port, got "${portLine}"`);

  const env = {
    PATH: process.env.PATH,
    HOME: path.join(root, 'home'),
    XDG_CONFIG_HOME: path.join(root, 'xdg'),
    QUORVANE_HTTP_URL: `http://127.0.0.1:${simPort}`,
    QUORVANE_MCP_HTTP_PORT: String(await freePort()),
    ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? '',
  };
  return {
    root, binary, docs, env,
    stop() {
      sim.kill('SIGKILL');
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

function decode(result) {
  assert.ok(Array.isArray(result.content) && result.content.length === 1, 'one content item');
  assert.equal(result.content[0].type, 'text');
  return JSON.parse(result.content[0].text);
}

// Clients of the stateless era: their tool results also carry the tool
// result as structuredContent; handshake-era results never do.
const modernClients = new WeakSet();

async function call(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  const decoded = decode(result);
  if (modernClients.has(client))
    assert.deepEqual(result.structuredContent, decoded, `${name}: structuredContent is the text's object`);
  else
    assert.equal(result.structuredContent, undefined, `${name}: no structuredContent before 2026-07-28`);
  return { isError: result.isError === true, tool: decoded };
}

async function ok(client, name, args) {
  const { isError, tool } = await call(client, name, args);
  assert.equal(isError, false, `${name} should succeed: ${JSON.stringify(tool)}`);
  assert.equal(tool.success, true, `${name}: ${JSON.stringify(tool)}`);
  return tool;
}

// Every tool of the catalogue, with arguments a client would really send.
async function exerciseAllTools(client) {
  const listed = await client.listTools();
  const listedNames = listed.tools.map((t) => t.name);
  assert.ok(listedNames.length > 0);
  assert.equal(new Set(listedNames).size, listedNames.length, 'names are unique');
  for (const t of listed.tools) {
    assert.equal(t.inputSchema.type, 'object', `${t.name} schema`);
    assert.equal(typeof t.description, 'string');
  }
  const called = new Set();
  const use = async (name, args) => { called.add(name); return ok(client, name, args); };

  const config = await use('get_config');
  assert.ok(config.config.elements && config.config.artist, 'whole configuration');

  assert.equal((await use('get_config_section', { key: 'elements.maskView' })).data.shape, 'circle');
  const missing = await call(client, 'get_config_section', { key: 'elements.noSuchLayer' });
  assert.equal(missing.isError, true);
  assert.deepEqual(missing.tool, { success: false, error: 'Section not found: elements.noSuchLayer' });

  const written = await use('set_section_config', { key: 'visualization.defaultColor', payload: '#00ffaa' });
  assert.deepEqual(written.data, { 'visualization.defaultColor': '#00ffaa' });

  const artists = await use('get_artists');
  assert.equal(artists.artists.length, 3);
  const current = await use('get_current_artist');
  assert.equal(current.index, 1);
  assert.equal(current.artist.name, artists.artists[1].name);
  const switched = await use('set_current_artist', { index: 2 });
  assert.equal(switched.index, 2);
  assert.equal(switched.artist.name, artists.artists[2].name);
  const badIndex = await call(client, 'set_current_artist', { index: 1.5 });
  assert.equal(badIndex.isError, true);
  assert.equal(badIndex.tool.error, "Argument 'index' must be an integer");

  assert.deepEqual((await use('get_available_styles')).styles, ['Aurora', 'Neon']);
  assert.equal(typeof (await use('get_current_style')).currentStyle, 'string');
  assert.equal((await use('set_current_style', { style: 'Neon' })).currentStyle, 'Neon');

  const visualization = await use('get_visualization');
  assert.equal(visualization.data.defaultColor, '#00ffaa');
  visualization.data.transitionSeconds = 3;
  const newVisualization = await use('set_visualization', { visualization });
  assert.equal(newVisualization.data.transitionSeconds, 3);

  const order = (await use('get_layer_order')).data;
  assert.equal(order.length, 9);
  const reversed = [...order].reverse();
  assert.deepEqual((await use('set_layer_order', { layerOrder: reversed })).data, reversed);
  const layers = (await use('get_layers')).layers;
  assert.equal(layers.length, 18);
  assert.ok(layers.includes('lightingView.strobes'));
  const strobesOff = await use('set_layer_enabled', { layerId: 'lightingView.strobes', enabled: false });
  assert.equal(strobesOff.data.strobes.visible, false);
  const maskOn = await use('set_layer_enabled', { layerId: 'maskView', enabled: true });
  assert.equal(maskOn.data.visible, true);

  // The playlists follow the selection the server last saw; the names as
  // the listings give them (without ".txt") select those playlists.
  await use('set_visualization', {
    visualization: { currentImageFile: 'party', currentVideoFile: 'loops.txt', currentAvatarFile: 'crew' },
  });
  const images = (await use('get_playlist_images')).images;
  assert.deepEqual(images.map((e) => e.filename), ['sunset.png']);
  assert.equal(images[0].size, 'png-bytes'.length);
  assert.match(images[0].modified, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$/);
  const videos = (await use('get_playlist_videos')).videos;
  assert.deepEqual(videos.map((e) => [e.filename, e.size]), [['tunnel.mp4', 'mp4-bytes-here'.length]]);
  assert.deepEqual((await use('get_playlist_avatars')).avatars.map((e) => e.filename), ['mira.png']);
  assert.deepEqual((await use('get_image_playlists')).playlists, ['party']);
  assert.deepEqual((await use('get_video_playlists')).playlists, ['loops']);
  assert.deepEqual((await use('get_avatar_playlists')).playlists, ['crew']);
  assert.deepEqual((await use('get_logo_images')).logos, ['club']);

  for (const [short, layerId] of layerTools) {
    const before = await use(`get_${short}_layer`);
    assert.equal(typeof before.data, 'object', `${layerId} is an object`);
    const after = await use(`set_${short}_layer`, { config: { visible: true, opacity: 0.5 } });
    assert.equal(after.data.visible, true, `${layerId} visible after write`);
    assert.equal(after.data.opacity, 0.5, `${layerId} opacity after write`);
  }

  const fixtures = await use('set_dmx_fixtures', {
    fixtures: [{ name: 'Moving Head L', deviceType: 'MovingHead', startChannel: 10, channelCount: 2 }],
  });
  assert.equal(fixtures.fixtures.length, 1);
  assert.equal(fixtures.fixtures[0].channels.length, 2);
  assert.equal(fixtures.fixtures[0].movement.panTiltSpeed, 255);
  const loadedFixtures = await use('get_dmx_fixtures');
  assert.equal(loadedFixtures.fixtures[0].id, fixtures.fixtures[0].id);
  const badFixtures = await call(client, 'set_dmx_fixtures', { fixtures: { name: 'not a list' } });
  assert.deepEqual(badFixtures.tool, { success: false, error: 'fixtures must be array' });

  const scenes = await use('set_dmx_scenes', { scenes: { scenes: [{ name: 'Intro' }, { name: 'Drop' }] } });
  assert.deepEqual(scenes.scenes, { scenes: [{ name: 'Intro' }, { name: 'Drop' }] });
  assert.deepEqual((await use('get_dmx_scenes')).scenes, { scenes: [{ name: 'Intro' }, { name: 'Drop' }] });
  const patterns = await use('set_dmx_patterns_fixtures', { patterns: [{ id: 'circle', steps: 16 }] });
  assert.deepEqual(patterns.patterns, [{ id: 'circle', steps: 16 }]);
  assert.deepEqual((await use('get_dmx_patterns_fixtures')).patterns, [{ id: 'circle', steps: 16 }]);
  const laser = await use('set_dmx_patterns_laser', { patterns: { id: 'sweep' } });
  assert.deepEqual(laser.patterns, [{ id: 'sweep' }]);
  assert.deepEqual((await use('get_dmx_patterns_laser')).patterns, [{ id: 'sweep' }]);
  const badPatterns = await call(client, 'set_dmx_patterns_laser', { patterns: 'sweep' });
  assert.deepEqual(badPatterns.tool, { success: false, error: 'patterns must be object or array' });

  assert.deepEqual([...called].sort(), [...listedNames].sort(), 'every listed tool was called');
}

describe('official MCP client over stdio', () => {
  let world;
  before(async () => { world = await makeWorld(); });
  after(() => world?.stop());

  test('connects, lists the tools and calls every one', async () => {
    const transport = new StdioClientTransport({ command: world.binary, args: [], env: world.env, stderr: 'ignore' });
    const client = new Client({ name: 'quorvane-interop', version: '1.0.0' });
    await client.connect(transport);
    assert.equal(client.getServerVersion()?.name, 'Quorvane MCP Server');
    assert.equal(client.getServerVersion()?.version, '1.0.0');
    try {
      await exerciseAllTools(client);
    } finally {
      await client.close();
    }
  });
});

// Starts the world's server for HTTP clients and waits until it listens.
async function startHttpServer(world) {
  const server = spawn(world.binary, [], { env: world.env, stdio: ['pipe', 'ignore', 'pipe'] });
  const lines = readline.createInterface({ input: server.stderr });
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('server did not start listening')), 20000);
    lines.on('line', (line) => {
      if (line.includes('[MCP HTTP] Listening on')) {
        clearTimeout(timer);
        resolve();
      }
    });
  });
  return server;
}

// A world whose server serves HTTP clients for the tests of the enclosing
// describe(); its members are set once before() has run.
function serveOverHttp() {
  const http = {};
  before(async () => {
    http.world = await makeWorld();
    http.server = await startHttpServer(http.world);
  });
  after(() => {
    http.server?.kill('SIGKILL');
    http.world?.stop();
  });
  return http;
}

describe('official MCP client over Streamable HTTP', () => {
  const http = serveOverHttp();

  test('connects, lists the tools and calls every one', async () => {
    const url = new URL(`http://127.0.0.1:${http.world.env.QUORVANE_MCP_HTTP_PORT}/mcp`);
    const client = new Client({ name: 'quorvane-interop', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(url));
    assert.equal(client.getServerVersion()?.name, 'Quorvane MCP Server');
    try {
      await exerciseAllTools(client);
    } finally {
      await client.close();
    }
  });
});

// What a client of the stateless era sees beyond the handshake era's
// catalogue: a title for every tool, and hints it can act on: reads run
// unasked, writes that replace a show file or a block are asked about.
async function checkModernCatalogue(client) {
  const listed = await client.listTools();
  for (const tool of listed.tools) {
    assert.equal(typeof tool.title, 'string', `${tool.name} has a title`);
    assert.ok(tool.title.length > 0, `${tool.name} has a title`);
    const hints = tool.annotations;
    const isRead = tool.name.startsWith('get_');
    assert.equal(hints.readOnlyHint, isRead, `${tool.name} readOnlyHint`);
    assert.equal(hints.openWorldHint, false, `${tool.name} stays on this machine`);
    if (isRead)
      assert.equal(hints.destructiveHint, false, `${tool.name} destroys nothing`);
  }
  const byName = new Map(listed.tools.map((t) => [t.name, t.annotations]));
  for (const writer of ['set_dmx_fixtures', 'set_dmx_scenes', 'set_dmx_patterns_fixtures', 'set_dmx_patterns_laser',
    'set_section_config', 'set_layer_order', 'set_mask_layer'])
    assert.equal(byName.get(writer).destructiveHint, true, `${writer} is a write to ask about`);
  for (const selector of ['set_current_artist', 'set_current_style', 'set_layer_enabled'])
    assert.equal(byName.get(selector).destructiveHint, false, `${selector} only switches a setting`);
}

function modernClient() {
  const client = new ModernClient({ name: 'quorvane-interop-modern', version: '1.0.0' },
    { versionNegotiation: { mode: { pin: '2026-07-28' } } });
  modernClients.add(client);
  return client;
}

async function exerciseAsModernClient(client) {
  assert.equal(client.getNegotiatedProtocolVersion(), '2026-07-28');
  assert.equal(client.getServerVersion()?.name, 'Quorvane MCP Server');
  assert.equal(client.getServerVersion()?.version, '1.0.0');
  try {
    await checkModernCatalogue(client);
    await exerciseAllTools(client);
  } finally {
    await client.close();
  }
}

describe('official MCP client pinned to 2026-07-28 over stdio', () => {
  let world;
  before(async () => { world = await makeWorld(); });
  after(() => world?.stop());

  test('lists the tools and calls every one, without a handshake', async () => {
    const client = modernClient();
    await client.connect(new ModernStdioTransport({ command: world.binary, args: [], env: world.env, stderr: 'ignore' }));
    await exerciseAsModernClient(client);
  });

  // The probe runs on a sibling process started from the same command and
  // killed at once, then the real one starts: two servers wanting the same
  // HTTP port within milliseconds, each still serving its own stdio client.
  test('in auto mode probes a sibling, then settles on 2026-07-28', async () => {
    const client = new ModernClient({ name: 'quorvane-interop-auto', version: '1.0.0' },
      { versionNegotiation: { mode: 'auto' } });
    modernClients.add(client);
    await client.connect(new ModernStdioTransport({ command: world.binary, args: [], env: world.env, stderr: 'ignore' }));
    try {
      assert.equal(client.getNegotiatedProtocolVersion(), '2026-07-28');
      assert.equal((await ok(client, 'get_layers')).layers.length, 18);
    } finally {
      await client.close();
    }
  });
});

describe('official MCP client pinned to 2026-07-28 over Streamable HTTP', () => {
  const http = serveOverHttp();

  test('lists the tools and calls every one, without a handshake', async () => {
    const client = modernClient();
    await client.connect(new ModernHttpTransport(new URL(`http://127.0.0.1:${http.world.env.QUORVANE_MCP_HTTP_PORT}/mcp`)));
    await exerciseAsModernClient(client);
  });
});

// A client that validates arguments against each tool's inputSchema before
// sending them, as several MCP clients do: what a read returns must be
// accepted by the matching write, and must come back unchanged.
describe('validating client writes back what it reads', () => {
  let world;
  let client;
  before(async () => {
    world = await makeWorld();
    const appDir = path.dirname(world.binary);
    write(path.join(appDir, 'dmx_fixtures', 'dmx_fixtures.json'), JSON.stringify({
      fixtures: [{ name: 'Wash L', deviceType: 'Par', startChannel: 1, channelCount: 3 }],
    }));
    write(path.join(appDir, 'dmx_scenes', 'dmx_scenes.json'),
      JSON.stringify({ scenes: [{ name: 'Intro', values: [0, 128, 255] }, { name: 'Drop' }] }));
    write(path.join(appDir, 'dmx_movement_patterns', 'dmx_movement_patterns.json'),
      JSON.stringify([{ id: 'circle', steps: 16 }]));
    write(path.join(appDir, 'dmx_movement_patterns', 'dmx_laser_movement_patterns.json'),
      JSON.stringify([{ id: 'sweep', speed: 2 }]));
    const transport = new StdioClientTransport({ command: world.binary, args: [], env: world.env, stderr: 'ignore' });
    client = new Client({ name: 'quorvane-validating-interop', version: '1.0.0' });
    await client.connect(transport);
  });
  after(async () => {
    await client?.close();
    world?.stop();
  });

  const pairs = [
    ['get_dmx_fixtures', 'set_dmx_fixtures', 'fixtures', (r) => r.fixtures],
    ['get_dmx_scenes', 'set_dmx_scenes', 'scenes', (r) => r.scenes],
    ['get_dmx_patterns_fixtures', 'set_dmx_patterns_fixtures', 'patterns', (r) => r.patterns],
    ['get_dmx_patterns_laser', 'set_dmx_patterns_laser', 'patterns', (r) => r.patterns],
    ['get_layer_order', 'set_layer_order', 'layerOrder', (r) => r.data],
  ];

  test('every pair round-trips through a schema check', async () => {
    const ajv = new Ajv({ strict: true });
    const schemas = new Map((await client.listTools()).tools.map((t) => [t.name, t.inputSchema]));
    for (const [getter, setter, argument, valueOf] of pairs) {
      const value = valueOf(await ok(client, getter));
      assert.ok(value !== undefined, `${getter} returns a value`);
      const args = { [argument]: value };
      const validate = ajv.compile(schemas.get(setter));
      assert.ok(validate(args), `${setter} accepts what ${getter} read: ${ajv.errorsText(validate.errors)}`);
      await ok(client, setter, args);
      assert.deepEqual(valueOf(await ok(client, getter)), value, `${getter} unchanged after ${setter}`);
    }
  });

  test('scenes and patterns validate as objects and as arrays', async () => {
    const ajv = new Ajv({ strict: true });
    const schemas = new Map((await client.listTools()).tools.map((t) => [t.name, t.inputSchema]));
    for (const [setter, argument] of [['set_dmx_scenes', 'scenes'], ['set_dmx_patterns_fixtures', 'patterns'],
      ['set_dmx_patterns_laser', 'patterns']]) {
      const validate = ajv.compile(schemas.get(setter));
      assert.ok(validate({ [argument]: [{ name: 'a' }] }), `${setter} takes an array`);
      assert.ok(validate({ [argument]: { name: 'a' } }), `${setter} takes an object`);
      assert.ok(!validate({ [argument]: 'a' }), `${setter} refuses a string`);
    }
  });
});

// A proxy in front of the server that ends its side of each connection
// towards the server (a half-close) as soon as it has passed the whole
// request on, as some proxies and scripted clients do, and passes everything
// the server sends back. The server then sends "102 Processing" before the
// answer of a call that waits for Quorvane: the clients behind the proxy see
// it and must read the answer that follows.
function halfClosingProxy(serverPort) {
  const stats = { connections: 0, interims: 0 };
  const proxy = net.createServer({ allowHalfOpen: true }, (client) => {
    stats.connections += 1;
    const upstream = net.connect({ port: serverPort, host: '127.0.0.1', allowHalfOpen: true });
    let request = Buffer.alloc(0);
    let ended = false;
    let head = Buffer.alloc(0);
    client.on('data', (chunk) => {
      if (ended)
        return;
      request = Buffer.concat([request, chunk]);
      upstream.write(chunk);
      const headerEnd = request.indexOf('\r\n\r\n');
      if (headerEnd < 0)
        return;
      const length = Number(/content-length:\s*(\d+)/i.exec(request.subarray(0, headerEnd).toString('latin1'))?.[1] ?? 0);
      if (request.length >= headerEnd + 4 + length) {
        ended = true;
        upstream.end();
      }
    });
    const interim = 'HTTP/1.1 102 Processing\r\n\r\n';
    upstream.on('data', (chunk) => {
      if (head.length < interim.length) {
        head = Buffer.concat([head, chunk]);
        if (head.length >= interim.length && head.subarray(0, interim.length).toString('latin1') === interim)
          stats.interims += 1;
      }
      client.write(chunk);
    });
    upstream.on('end', () => client.end());
    const fail = () => { client.destroy(); upstream.destroy(); };
    upstream.on('error', fail);
    client.on('error', fail);
    client.on('end', () => {});
  });
  return new Promise((resolve) => proxy.listen(0, '127.0.0.1', () => resolve({ proxy, stats, port: proxy.address().port })));
}

describe('clients behind a proxy that half-closes each request', () => {
  let world;
  let server;
  let front;
  before(async () => {
    world = await makeWorld();
    server = await startHttpServer(world);
    // Every answer of Quorvane a little late, so that each call waits.
    await fetch(`${world.env.QUORVANE_HTTP_URL}/_sim/behaviour`, { method: 'POST', body: JSON.stringify({ delayMs: 150 }) });
    front = await halfClosingProxy(Number(world.env.QUORVANE_MCP_HTTP_PORT));
  });
  after(() => {
    front?.proxy.close();
    server?.kill('SIGKILL');
    world?.stop();
  });

  async function readWriteRead(client, style) {
    assert.ok((await ok(client, 'get_config')).config);
    assert.equal((await ok(client, 'set_current_style', { style })).currentStyle, style);
    assert.equal((await ok(client, 'get_current_style')).currentStyle, style);
  }

  test('the official client (fetch) gets every answer', async () => {
    const before = front.stats.interims;
    const client = new Client({ name: 'quorvane-interop-half-close', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${front.port}/mcp`)));
    try {
      assert.equal((await client.listTools()).tools.length, 48);
      await readWriteRead(client, 'Behind a proxy');
    } finally {
      await client.close();
    }
    assert.ok(front.stats.interims - before >= 3, `interim responses seen: ${front.stats.interims - before}`);
  });

  test('the official client of 2026-07-28 gets every answer', async () => {
    const before = front.stats.interims;
    const client = modernClient();
    await client.connect(new ModernHttpTransport(new URL(`http://127.0.0.1:${front.port}/mcp`)));
    try {
      await readWriteRead(client, 'Stateless behind a proxy');
    } finally {
      await client.close();
    }
    assert.ok(front.stats.interims - before >= 3, `interim responses seen: ${front.stats.interims - before}`);
  });

  test('curl gets the answer', async (t) => {
    const body = JSON.stringify({ jsonrpc: '2.0', id: 7, method: 'tools/call', params: { name: 'get_current_artist', arguments: {} } });
    let stdout;
    try {
      ({ stdout } = await promisify(execFile)('curl', ['-sS', '--fail', '-H', 'Content-Type: application/json',
        '--data-binary', body, `http://127.0.0.1:${front.port}/mcp`]));
    } catch (error) {
      if (error.code === 'ENOENT') {
        t.skip('curl is not installed');
        return;
      }
      throw error;
    }
    const answer = JSON.parse(stdout);
    assert.equal(answer.id, 7);
    assert.equal(decode(answer.result).success, true);
  });
});
