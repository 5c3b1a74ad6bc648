// Fault runs against the real server binary and the stand-in, each printing
// what it saw. Exits non-zero when a run loses data, hangs a client or the
// server stops serving.
//
//   node bench/faults/faults.mjs SERVER_BINARY SIM_BINARY HTTP_LOAD_BINARY
//
// 1. The stand-in is killed during a stream of configuration tool calls: every
//    call answers a success-false result within the client's bounds, and calls
//    succeed again once the stand-in is back.
// 2. The server is killed with SIGKILL at random moments during a stream of
//    set_dmx_fixtures / set_dmx_scenes writes, 200 times: each file always
//    parses and holds either the previous or the new content, never a mix.
// 3. A peer disconnects in the middle of a tool call that waits on the
//    stand-in: the server goes on serving.
// 4. Standard input is closed while HTTP is under load: no request fails.
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const [serverBinary, simBinary, httpLoad] = process.argv.slice(2);
if (!serverBinary || !simBinary || !httpLoad) {
  console.error('usage: faults.mjs SERVER_BINARY SIM_BINARY HTTP_LOAD_BINARY');
  process.exit(2);
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-faults-'));
const children = new Set();
process.on('exit', () => {
  for (const child of children) child.kill('SIGKILL');
  fs.rmSync(root, { recursive: true, force: true });
});

let failures = 0;
function verdict(name, ok, detail) {
  console.log(`${ok ? 'ok    ' : 'FAILED'} ${name}: ${detail}`);
  if (!ok) failures += 1;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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

function track(child) {
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
}

async function startSim(port = 0) {
  const sim = track(spawn(simBinary, ['--port', String(port)], { stdio: ['ignore', 'pipe', 'ignore'] }));
  const [line] = await once(readline.createInterface({ input: sim.stdout }), 'line');
  return { sim, port: Number(line.trim()) };
}

function appDir(name) {
  const dir = path.join(root, name);
  fs.mkdirSync(dir, { recursive: true });
  const binary = path.join(dir, 'quorvane-mcp');
  fs.copyFileSync(serverBinary, binary);
  fs.chmodSync(binary, 0o755);
  return { dir, binary };
}

async function startServer(binary, env, { waitHttp = true } = {}) {
  const server = track(spawn(binary, [], {
    env: { PATH: process.env.PATH, HOME: path.join(root, 'home'), XDG_CONFIG_HOME: path.join(root, 'xdg'), ...env },
    stdio: ['pipe', 'pipe', 'pipe'],
  }));
  server.stderr.resume();
  if (waitHttp) {
    for (let i = 0; i < 200; i += 1) {
      if (await canConnect(Number(env.QUORVANE_MCP_HTTP_PORT))) break;
      await sleep(25);
    }
  }
  return server;
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

async function mcpCall(port, name, args = {}, timeoutMs = 12000) {
  const started = Date.now();
  const response = await fetch(`http://127.0.0.1:${port}/mcp`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name, arguments: args } }),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const body = await response.json();
  return { ms: Date.now() - started, status: response.status, tool: JSON.parse(body.result.content[0].text) };
}

// 1 ------------------------------------------------------------------------
async function standInKilledDuringCalls() {
  const { sim, port: simPort } = await startSim();
  const httpPort = await freePort();
  const { binary } = appDir('stand-in-killed');
  const server = await startServer(binary, {
    QUORVANE_HTTP_URL: `http://127.0.0.1:${simPort}`, QUORVANE_MCP_HTTP_PORT: String(httpPort),
  });
  const phases = { before: [], down: [], back: [] };
  let slowest = 0;
  let unanswered = 0;
  for (let i = 0; i < 60; i += 1) await record('before');
  sim.kill('SIGKILL');
  await once(sim, 'exit');
  for (let i = 0; i < 60; i += 1) await record('down');
  await startSim(simPort);
  for (let i = 0; i < 60; i += 1) await record('back');
  server.kill('SIGKILL');

  async function record(phase) {
    try {
      const { ms, tool } = await mcpCall(httpPort, 'get_current_artist');
      slowest = Math.max(slowest, ms);
      phases[phase].push(tool);
    } catch {
      unanswered += 1;
    }
  }
  const allOk = (list) => list.every((t) => t.success === true);
  const allFailedCleanly = (list) =>
    list.every((t) => t.success === false && typeof t.error === 'string' && t.error.length > 0);
  verdict('stand-in killed during configuration calls',
    unanswered === 0 && allOk(phases.before) && allFailedCleanly(phases.down) && allOk(phases.back)
      && slowest < 11000,
    `${phases.before.length} ok before, ${phases.down.length} answered success:false while down `
      + `("${phases.down[0]?.error}"), ${phases.back.filter((t) => t.success).length}/${phases.back.length} ok after `
      + `restart, ${unanswered} unanswered, slowest ${slowest} ms`);
}

// 2 ------------------------------------------------------------------------
function fixturesOf(generation) {
  return Array.from({ length: 150 }, (_, i) => ({
    id: `fx-${i}`, name: `gen-${generation}`, channelCount: 24, startChannel: 1 + (i % 400),
    subfixtures: [{ id: `p${i}`, roles: ['red', 'green', 'blue'] }],
  }));
}

function generationInFile(file, pick) {
  if (!fs.existsSync(file)) return null;
  const document = JSON.parse(fs.readFileSync(file, 'utf8')); // throws on a torn file
  const names = new Set(pick(document).map((entry) => entry.name));
  if (names.size !== 1) throw new Error(`mixed content: ${[...names].join(', ')}`);
  return Number([...names][0].slice('gen-'.length));
}

async function killedDuringWrites() {
  const { dir, binary } = appDir('killed-writes');
  const fixturesFile = path.join(dir, 'dmx_fixtures', 'dmx_fixtures.json');
  const scenesFile = path.join(dir, 'dmx_scenes', 'dmx_scenes.json');
  const committed = { fixtures: null, scenes: null };
  let torn = 0;
  let bad = 0;
  let changed = 0;
  const firstProblem = [];
  for (let run = 1; run <= 200; run += 1) {
    const server = await startServer(binary, { QUORVANE_MCP_HTTP_PORT: String(await freePort()) },
      { waitHttp: false });
    // Kill only once it serves, so that the kills land among the writes
    // rather than during start-up.
    server.stdout.resume();
    await new Promise((resolve) => {
      let seen = '';
      server.stderr.on('data', (chunk) => {
        seen += chunk;
        if (seen.includes('MCP I/O thread started')) resolve();
      });
    });
    const lines = [
      { name: 'set_dmx_fixtures', arguments: { fixtures: fixturesOf(run) } },
      { name: 'set_dmx_scenes', arguments: { scenes: { scenes: Array.from({ length: 300 }, (_, i) => ({ name: `gen-${run}`, step: i })) } } },
    ].map((params, i) => JSON.stringify({ jsonrpc: '2.0', id: i + 1, method: 'tools/call', params })).join('\n');
    server.stdin.write(`${lines}\n`);
    await sleep(Math.floor(Math.random() * 250));
    server.kill('SIGKILL');
    await once(server, 'exit');
    for (const [kind, file, pick] of [
      ['fixtures', fixturesFile, (d) => d.fixtures],
      ['scenes', scenesFile, (d) => d.scenes],
    ]) {
      try {
        const generation = generationInFile(file, pick);
        if (generation !== committed[kind] && generation !== run) {
          bad += 1;
          firstProblem.push(`${kind} run ${run}: generation ${generation}, expected ${committed[kind]} or ${run}`);
        }
        if (generation !== committed[kind]) changed += 1;
        committed[kind] = generation;
      } catch (error) {
        torn += 1;
        firstProblem.push(`${kind} run ${run}: ${error.message}`);
      }
    }
  }
  const leftovers = fs.readdirSync(path.join(dir, 'dmx_fixtures')).filter((f) => f !== 'dmx_fixtures.json');
  verdict('server SIGKILLed during DMX writes (200 runs)', torn === 0 && bad === 0,
    `${torn} torn files, ${bad} with unexpected content, ${changed} writes completed before the kill, `
      + `${leftovers.length} temporary files left behind${firstProblem.length ? `; first: ${firstProblem[0]}` : ''}`);
}

// 3 ------------------------------------------------------------------------
async function peerLeavesMidCall() {
  const { port: simPort } = await startSim();
  const httpPort = await freePort();
  const { binary } = appDir('peer-leaves');
  const server = await startServer(binary, {
    QUORVANE_HTTP_URL: `http://127.0.0.1:${simPort}`, QUORVANE_MCP_HTTP_PORT: String(httpPort),
  });
  let stderr = '';
  server.stderr.on('data', (chunk) => { stderr += chunk; });
  await fetch(`http://127.0.0.1:${simPort}/_sim/behaviour`, { method: 'POST', body: JSON.stringify({ delayMs: 1500 }) });
  const body = JSON.stringify({ jsonrpc: '2.0', id: 9, method: 'tools/call', params: { name: 'get_config', arguments: {} } });
  for (let i = 0; i < 20; i += 1) {
    const socket = net.connect(httpPort, '127.0.0.1');
    await once(socket, 'connect');
    socket.write(`POST /mcp HTTP/1.1\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
    await sleep(20);
    socket.destroy();
  }
  await fetch(`http://127.0.0.1:${simPort}/_sim/behaviour`, { method: 'POST', body: '{}' });
  await sleep(2000);
  const after = await mcpCall(httpPort, 'get_layers');
  const alive = server.exitCode === null && after.tool.success === true;
  server.kill('SIGKILL');
  verdict('peers disconnect in the middle of tool calls', alive && !/ERROR: AddressSanitizer/.test(stderr),
    `20 abandoned calls; server ${alive ? 'still serving' : 'NOT serving'}`);
}

// 4 ------------------------------------------------------------------------
async function stdinClosedUnderLoad() {
  const httpPort = await freePort();
  const { binary } = appDir('stdin-closed');
  const server = await startServer(binary, { QUORVANE_MCP_HTTP_PORT: String(httpPort) });
  const bodyFile = path.join(root, 'tools_list.json');
  fs.writeFileSync(bodyFile, '{"jsonrpc":"2.0","id":1,"method":"tools/list"}');
  const load = spawn(httpLoad, [String(httpPort), '20000', '16', bodyFile], { stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  load.stdout.on('data', (chunk) => { output += chunk; });
  await sleep(500);
  server.stdin.end();
  const [code] = await once(load, 'exit');
  const errors = Number(/errors (\d+)/.exec(output)?.[1] ?? -1);
  const alive = server.exitCode === null;
  server.kill('SIGKILL');
  verdict('stdin closed while HTTP is under load', code === 0 && errors === 0 && alive,
    `${/requests (\d+)/.exec(output)?.[1]} requests, ${errors} errors, server ${alive ? 'running' : 'gone'}`);
}

await standInKilledDuringCalls();
await killedDuringWrites();
await peerLeavesMidCall();
await stdinClosedUnderLoad();
console.log(failures === 0 ? 'faults: nothing lost' : `faults: ${failures} run(s) failed`);
process.exit(failures === 0 ? 0 : 1);
