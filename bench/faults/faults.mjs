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
// Load shapes, each reporting whether the server lived, its peak memory (VmHWM)
// and the slowest answer:
// 5. 5,000 concurrent configuration calls, main application absent / slow.
// 6. 1,100 idle connections under an open-file limit of 1,024: a new client and
//    configuration calls on both transports are still answered.
// 7. A trickle of calls (stand-in answering each GET in 1 s, a new get_config
//    every 0.5 s, one over stdio): how soon the first call is answered.
// 8. Small inputs that used to take huge memory: a batch of 100,000 tools/list,
//    5,000 fixtures of 512 channels, and a fixtures write just under its bounds.
// 9. Inputs near their byte bounds made of small values, whose parse costs
//    many times their bytes: request bodies, answers of the main application,
//    and both together with slow readers and waiting calls. Peak memory must
//    stay within the memory budgets of ResourceLimits.h plus 128 MiB.
// 10. Standard error a pipe that nobody reads, while one transport is flooded
//    with requests that each log a line: a well-behaved client on the other
//    transport must be answered within 0.5 s throughout, and the number of
//    dropped log lines is reported once standard error is read again.
// 11. Clients that leave, half-close or pile up writes, each while a
//    well-behaved client on the other transport keeps calling; what it sees
//    (time to answer, status) is reported, and it must be answered within
//    0.5 s (a call that itself waits on the main application within its own
//    time bound): 2,000 HTTP peers that send get_config and close at once
//    against a main application answering each GET in 1 s and one that never
//    answers; a batch of 12 writes to a main application that never answers a
//    POST; a batch of 256 writes to one answering in 100 ms; and clients that
//    half-close after their request (they must get their answer).
// 12. Clients that hold room and do not move: bodies announced and never
//    sent, bodies stalled before their last byte, a stdio client that stops
//    reading its answers, a stdio line that needs much room while HTTP calls
//    keep coming. Meanwhile a well-behaved client (on the other transport, and
//    on HTTP) must be answered within 0.5 s, and peak memory must stay within
//    the budgets plus 128 MiB.
// 13. Loads on the file tools over stdio, each beside a well-behaved HTTP
//    client (tools/list and get_layers every 100 ms) that must be answered
//    within 0.5 s throughout: values nested deep in set_dmx_scenes, large
//    get_dmx_scenes answers that the stdio client does not read, and a save
//    of 2,000 fixtures of 48 channels. Peak memory as in 9.
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { StringDecoder } from 'node:string_decoder';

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

async function startServer(binary, env, { waitHttp = true, readStderr = true } = {}) {
  const server = track(spawn(binary, [], {
    env: { PATH: process.env.PATH, HOME: path.join(root, 'home'), XDG_CONFIG_HOME: path.join(root, 'xdg'), ...env },
    stdio: ['pipe', 'pipe', 'pipe'],
  }));
  if (readStderr) server.stderr.resume();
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

// Load shapes ----------------------------------------------------------------
function peakMemoryMb(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    return Math.round(Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024);
  } catch {
    return NaN;
  }
}

// One request on a fresh connection; resolves with what came back when the
// server closed (never rejects).
function rawPost(port, body, timeoutMs = 300000) {
  return new Promise((resolve) => {
    const started = Date.now();
    const chunks = [];
    const socket = net.connect(port, '127.0.0.1');
    const finish = (error) => {
      clearTimeout(timer);
      socket.destroy();
      const text = Buffer.concat(chunks).toString('utf8');
      resolve({ ms: Date.now() - started, status: Number(/^HTTP\/1\.1 (\d+)/.exec(text)?.[1] ?? 0),
        body: text.slice(text.indexOf('\r\n\r\n') + 4), error });
    };
    const timer = setTimeout(() => finish('timeout'), timeoutMs);
    socket.on('connect', () => socket.write(
      `POST /mcp HTTP/1.1\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`));
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => finish());
    socket.on('error', (error) => finish(error.code));
  });
}

// "200 x4990, ECONNRESET x10": what the clients got, for the report.
function outcomes(answers) {
  const counts = new Map();
  for (const a of answers) {
    const key = a.error ?? String(a.status);
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return [...counts].map(([key, n]) => `${key} x${n}`).join(', ');
}

const callBody = (id, name, args = {}) =>
  JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } });

function toolOf(answer) {
  try {
    return JSON.parse(JSON.parse(answer.body).result.content[0].text);
  } catch {
    return null;
  }
}

async function setSimDelay(simPort, delayMs) {
  await fetch(`http://127.0.0.1:${simPort}/_sim/behaviour`, {
    method: 'POST', body: JSON.stringify({ delayMs, method: 'GET' }),
  });
}

function stdioCaller(server) {
  const waiting = new Map();
  readline.createInterface({ input: server.stdout }).on('line', (line) => {
    try {
      const message = JSON.parse(line);
      waiting.get(message.id)?.(message);
    } catch { /* not ours */ }
  });
  return (id, name) => new Promise((resolve) => {
    const started = Date.now();
    waiting.set(id, (message) => resolve({ ms: Date.now() - started, message }));
    server.stdin.write(`${callBody(id, name)}\n`);
  });
}

async function stillServing(server, port) {
  if (server.exitCode !== null || server.signalCode !== null) return false;
  const answer = await rawPost(port, JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/list' }), 20000);
  return answer.status === 200 && answer.body.includes('"tools"');
}

async function serverFor(name, env, launcher = []) {
  const httpPort = await freePort();
  const { binary } = appDir(name);
  const fullEnv = { QUORVANE_MCP_HTTP_PORT: String(httpPort), ...env };
  let server;
  if (launcher.length === 0) {
    server = await startServer(binary, fullEnv);
  } else {
    server = track(spawn(launcher[0], [...launcher.slice(1), binary], {
      env: { PATH: process.env.PATH, HOME: path.join(root, 'home'), XDG_CONFIG_HOME: path.join(root, 'xdg'), ...fullEnv },
      stdio: ['pipe', 'pipe', 'pipe'],
    }));
    server.stderr.resume();
    for (let i = 0; i < 200 && !(await canConnect(httpPort)); i += 1) await sleep(25);
  }
  return { server, httpPort };
}

// 5 ------------------------------------------------------------------------
async function concurrentConfigurationCalls(mainApp) {
  let url = `http://127.0.0.1:${await freePort()}`; // nobody listens: absent
  let sim = null;
  if (mainApp === 'slow') {
    const started = await startSim();
    sim = started.sim;
    url = `http://127.0.0.1:${started.port}`;
    await setSimDelay(started.port, 200);
  }
  const { server, httpPort } = await serverFor(`concurrent-${mainApp}`, { QUORVANE_HTTP_URL: url });
  const started = Date.now();
  const answers = await Promise.all(Array.from({ length: 5000 }, (_, i) => rawPost(httpPort, callBody(i, 'get_config'))));
  const wall = Date.now() - started;
  const answered = answers.filter((a) => a.status === 200 && toolOf(a) !== null);
  const slowest = Math.max(...answers.map((a) => a.ms));
  const times = answers.map((a) => a.ms).sort((a, b) => a - b);
  const p50 = times[Math.floor((times.length - 1) / 2)];
  const peak = peakMemoryMb(server.pid);
  const alive = await stillServing(server, httpPort);
  server.kill('SIGKILL');
  sim?.kill('SIGKILL');
  verdict(`5,000 concurrent get_config, main application ${mainApp === 'slow' ? 'slow (200 ms per GET)' : 'absent'}`,
    alive && answered.length === 5000,
    `server ${alive ? 'lived' : 'DIED'}, ${answered.length}/5000 answered `
      + `(${answered.filter((a) => toolOf(a).success).length} success), peak ${peak} MB, p50 ${p50} ms, slowest ${slowest} ms, `
      + `all done in ${wall} ms (${outcomes(answers)})`);
}

// 6 ------------------------------------------------------------------------
async function idleConnectionsUnderFileLimit() {
  const { sim, port: simPort } = await startSim();
  const { server, httpPort } = await serverFor('idle-connections',
    { QUORVANE_HTTP_URL: `http://127.0.0.1:${simPort}` }, ['prlimit', '--nofile=1024:1024', '--']);
  const idle = [];
  for (let i = 0; i < 1100; i += 1) {
    const socket = net.connect(httpPort, '127.0.0.1');
    socket.on('error', () => {});
    idle.push(socket);
  }
  await sleep(1500);
  const callStdio = stdioCaller(server);
  const answers = await Promise.all([
    rawPost(httpPort, JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/list' }), 60000),
    rawPost(httpPort, callBody(2, 'get_config'), 60000),
    callStdio(3, 'get_config'),
  ]);
  const [list, viaHttp, viaStdio] = answers;
  const ok = list.status === 200 && toolOf(viaHttp)?.success === true
    && JSON.parse(viaStdio.message.result.content[0].text).success === true;
  const slowest = Math.max(...answers.map((a) => a.ms));
  const peak = peakMemoryMb(server.pid);
  const alive = await stillServing(server, httpPort);
  for (const socket of idle) socket.destroy();
  server.kill('SIGKILL');
  sim.kill('SIGKILL');
  verdict('1,100 idle connections under an open-file limit of 1,024', alive && ok,
    `server ${alive ? 'lived' : 'DIED'}, new client and get_config over HTTP and stdio `
      + `${ok ? 'answered' : 'NOT all answered'}, peak ${peak} MB, slowest ${slowest} ms`);
}

// 7 ------------------------------------------------------------------------
async function trickleOfCalls() {
  const { sim, port: simPort } = await startSim();
  await setSimDelay(simPort, 1000);
  const { server, httpPort } = await serverFor('trickle', { QUORVANE_HTTP_URL: `http://127.0.0.1:${simPort}` });
  const callStdio = stdioCaller(server);
  const pending = [];
  for (let i = 0; i < 20; i += 1) {
    pending.push(rawPost(httpPort, callBody(i, 'get_config'), 120000));
    if (i === 1) pending.push(callStdio(100, 'get_config'));
    await sleep(500);
  }
  const answers = await Promise.all(pending);
  const first = answers[0].ms;
  const slowest = Math.max(...answers.map((a) => a.ms));
  const stdioMs = answers[2].ms;
  const peak = peakMemoryMb(server.pid);
  const alive = await stillServing(server, httpPort);
  server.kill('SIGKILL');
  sim.kill('SIGKILL');
  verdict('trickle: stand-in answers each GET in 1 s, a new get_config every 0.5 s', alive && first <= 7000,
    `server ${alive ? 'lived' : 'DIED'}, first call answered after ${first} ms, stdio call after ${stdioMs} ms, `
      + `peak ${peak} MB, slowest ${slowest} ms`);
}

// 8 ------------------------------------------------------------------------
async function smallInputsHugeMemory() {
  const shapes = [
    ['batch of 100,000 tools/list', `[${Array.from({ length: 100000 },
      (_, i) => JSON.stringify({ jsonrpc: '2.0', id: i, method: 'tools/list' })).join(',')}]`,
    (a) => a.status === 200 && a.body.includes('Batch too large')],
    ['set_dmx_fixtures with 5,000 x {"channelCount":512}',
      callBody(1, 'set_dmx_fixtures', { fixtures: Array.from({ length: 5000 }, () => ({ channelCount: 512 })) }),
      (a) => toolOf(a)?.success === false],
    ['set_dmx_fixtures at its bounds (256 x 512 channels)',
      callBody(1, 'set_dmx_fixtures', { fixtures: Array.from({ length: 256 }, () => ({ channelCount: 512 })) }),
      (a) => toolOf(a)?.success === true],
    ['set_dmx_fixtures at its bounds (8,192 fixtures, 16 channels each)',
      callBody(1, 'set_dmx_fixtures', { fixtures: Array.from({ length: 8192 }, () => ({ channelCount: 16 })) }),
      (a) => toolOf(a)?.success === true],
  ];
  for (const [name, body, expected] of shapes) {
    const { server, httpPort } = await serverFor('memory', {});
    const answer = await rawPost(httpPort, body, 120000);
    const peak = peakMemoryMb(server.pid);
    const alive = await stillServing(server, httpPort);
    server.kill('SIGKILL');
    await once(server, 'exit');
    verdict(name, alive && expected(answer) && peak < 512,
      `server ${alive ? 'lived' : 'DIED'}, ${expected(answer) ? 'expected answer' : `UNEXPECTED answer ${answer.body.slice(0, 120)}`}, `
        + `peak ${peak} MB, answered in ${answer.ms} ms`);
  }
}

// 9 ------------------------------------------------------------------------
const MiB = 1024 * 1024;

// The budgets that bound what the server holds in memory, read from the header
// that defines them, so that this run checks the values in force.
function budgetsMiB() {
  const header = fs.readFileSync(new URL('../../src/budget/ResourceLimits.h', import.meta.url), 'utf8');
  const value = (name) => {
    const match = new RegExp(`QV_BOUND\\(${name},\\s*([0-9* ]+)\\);`).exec(header);
    if (!match) throw new Error(`${name} not found in ResourceLimits.h`);
    return match[1].split('*').reduce((product, factor) => product * Number(factor.trim()), 1) / MiB;
  };
  return Object.fromEntries(['maxBufferedBodyBytes', 'maxHeldResponseBytes', 'maxParsedJsonBytes']
    .map((name) => [name, value(name)]));
}

// `prefix` + `item` repeated (comma-separated) + `suffix`, about `bytes` long.
function repeated(prefix, item, suffix, bytes) {
  const count = Math.floor((bytes - prefix.length - suffix.length) / (item.length + 1));
  return Buffer.from(`${prefix}${`${item},`.repeat(count - 1)}${item}${suffix}`);
}

// One request whose body is a Buffer; like rawPost otherwise. With `slow` the
// client never reads: the answer stays with the server (or the kernel).
function bufferPost(port, body, { slow = false, timeoutMs = 120000 } = {}) {
  return new Promise((resolve) => {
    const started = Date.now();
    const chunks = [];
    const socket = net.connect(port, '127.0.0.1');
    let done = false;
    const finish = (error) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (!slow) socket.destroy();
      const text = Buffer.concat(chunks).toString('latin1');
      resolve({ ms: Date.now() - started, status: Number(/^HTTP\/1\.1 (\d+)/.exec(text)?.[1] ?? 0),
        body: Buffer.concat(chunks).subarray(text.indexOf('\r\n\r\n') + 4).toString('utf8'), error, socket });
    };
    const timer = setTimeout(() => finish(slow ? 'held' : 'timeout'), timeoutMs);
    socket.on('connect', () => {
      socket.write(`POST /mcp HTTP/1.1\r\nContent-Length: ${body.length}\r\n\r\n`);
      socket.write(body);
      if (slow) {
        socket.pause();
        setTimeout(() => finish('held'), 1500);
      }
    });
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => finish());
    socket.on('error', (error) => finish(error.code));
  });
}

// A request sent but for its last byte; finish() sends that byte, and
// `answer` resolves like bufferPost's.
function heldPost(port, body) {
  const held = {};
  held.answer = new Promise((resolve) => {
    const chunks = [];
    const socket = net.connect(port, '127.0.0.1');
    const started = Date.now();
    let done = false;
    const finish = (error) => {
      if (done) return;
      done = true;
      socket.destroy();
      const text = Buffer.concat(chunks).toString('latin1');
      resolve({ ms: Date.now() - started, status: Number(/^HTTP\/1\.1 (\d+)/.exec(text)?.[1] ?? 0),
        body: Buffer.concat(chunks).subarray(text.indexOf('\r\n\r\n') + 4).toString('utf8'), error });
    };
    socket.on('connect', () => {
      socket.write(`POST /mcp HTTP/1.1\r\nContent-Length: ${body.length}\r\n\r\n`);
      socket.write(body.subarray(0, body.length - 1));
    });
    held.finish = () => socket.write(body.subarray(body.length - 1));
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => finish());
    socket.on('error', (error) => finish(error.code));
    setTimeout(() => finish('timeout'), 120000);
  });
  return held;
}

// "200 x4, 413 x4", with the tool errors of 200 answers where there are any.
function memoryOutcomes(answers) {
  return outcomes(answers.map((a) => {
    const tool = toolOf(a);
    if (a.status === 200 && tool && tool.success === false) return { ...a, error: `200 "${tool.error}"` };
    return a;
  }));
}

async function memoryShape(name, { answer = null, answerDelayMs = 0, run }) {
  const budgets = budgetsMiB();
  const limit = Object.values(budgets).reduce((a, b) => a + b, 0) + 128;
  const { sim, port: simPort } = await startSim();
  if (answer) {
    const file = path.join(root, 'answer.json');
    fs.writeFileSync(file, answer);
    await fetch(`http://127.0.0.1:${simPort}/_sim/behaviour`, {
      method: 'POST', body: JSON.stringify({ bodyFile: file, delayMs: answerDelayMs, method: 'GET' }),
    });
  }
  const { server, httpPort } = await serverFor('memory-budgets', { QUORVANE_HTTP_URL: `http://127.0.0.1:${simPort}` });
  const started = Date.now();
  const { answers, detail } = await run(httpPort, server);
  const wall = Date.now() - started;
  const peak = peakMemoryMb(server.pid);
  const alive = await stillServing(server, httpPort);
  for (const a of answers) a.socket?.destroy();
  server.kill('SIGKILL');
  sim.kill('SIGKILL');
  await once(server, 'exit');
  const unanswered = answers.filter((a) => a.status === 0 && a.error !== 'held').length;
  verdict(name, alive && unanswered === 0 && peak <= limit,
    `server ${alive ? 'lived' : 'DIED'}, peak ${peak} MB (limit ${limit} MiB: budgets `
      + `${Object.values(budgets).join(' + ')} + 128), ${answers.length} clients (${memoryOutcomes(answers)}), `
      + `${detail ? `${detail}, ` : ''}all done in ${wall} ms`);
}

async function memoryBudgets() {
  const bodyBytes = 32 * MiB - 4096;
  const bodies = (item, count) => {
    const body = repeated('[', item, ']', bodyBytes);
    return (port) => Array.from({ length: count }, () => bufferPost(port, body));
  };
  await memoryShape('8 bodies of 32 MiB [{},{},...] at once', {
    run: async (port) => ({ answers: await Promise.all(bodies('{}', 8)(port)) }),
  });
  await memoryShape('8 bodies of 32 MiB [[0],[0],...] at once', {
    run: async (port) => ({ answers: await Promise.all(bodies('[0]', 8)(port)) }),
  });
  const calls = (count, options) => (port) =>
    Array.from({ length: count }, (_, i) => bufferPost(port, Buffer.from(callBody(i, 'get_config')), options));
  await memoryShape('16 waiting get_config, answers of 64 MiB {"a":[{},{},...]}', {
    answer: repeated('{"a":[', '{}', ']}', 64 * MiB - 4096), answerDelayMs: 200,
    run: async (port) => ({ answers: await Promise.all(calls(16)(port)) }),
  });
  await memoryShape('16 waiting get_config, answers of 64 MiB {"a":[0,0,...]}', {
    answer: repeated('{"a":[', '0', ']}', 64 * MiB - 4096), answerDelayMs: 200,
    run: async (port) => ({ answers: await Promise.all(calls(16)(port)) }),
  });
  // Answers that each fit the budget alone, but not two at a time: they take
  // turns at the room.
  await memoryShape('16 waiting get_config, answers of 4 MiB {"a":[0,0,...]} (one fits the budget at a time)', {
    answer: repeated('{"a":[', '0', ']}', 4 * MiB), answerDelayMs: 200,
    run: async (port) => ({ answers: await Promise.all(calls(16)(port)) }),
  });
  // A configuration of 2 MiB as the main application would hold it (layers of
  // a few members each), answered after 300 ms: several fit the budget at once.
  const layer = '{"enabled":true,"opacity":0.75,"name":"Layer number 12","blend":"screen",'
    + '"sublayers":[{"id":12,"visible":false,"tint":"#ff8800"}]}';
  await memoryShape('combined: 128 slow readers + 16 waiting calls (2 MiB configurations) + 8 bodies of 32 MiB held open + 32 MiB stdio lines', {
    answer: repeated('{"elements":{"layers":[', layer, ']},"currentStyle":"Sunset"}', 2 * MiB), answerDelayMs: 300,
    run: async (port, server) => {
      const callStdio = stdioCaller(server);
      // Bodies sent but for their last byte hold the body budget meanwhile.
      const body = repeated('[', '{}', ']', bodyBytes);
      const heldBodies = Array.from({ length: 8 }, () => heldPost(port, body));
      const slow = calls(128, { slow: true })(port);
      await sleep(500);
      const line = repeated('{"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"x":[', '{}', ']}}', bodyBytes);
      const small = repeated('{"jsonrpc":"2.0","id":8,"method":"tools/list","params":{"x":[', '{}', ']}}', 4 * MiB);
      const lines = new Promise((resolve) => {
        const started = Date.now();
        const seen = [];
        readline.createInterface({ input: server.stdout }).on('line', (text) => {
          if (/"id":(7|8|null)/.test(text)) seen.push(text.length < 120 ? text : `${text.length} bytes`);
          if (seen.length === 2) resolve({ ms: Date.now() - started, seen });
        });
        server.stdin.write(line);
        server.stdin.write('\n');
        server.stdin.write(small);
        server.stdin.write('\n');
      });
      const waiting = calls(16)(port);
      const viaStdio = callStdio(9, 'get_config');
      await sleep(2000);
      for (const held of heldBodies) held.finish();
      const answers = [...await Promise.all(slow), ...await Promise.all(waiting), ...await Promise.all(heldBodies.map((h) => h.answer))];
      const stdio = await lines;
      const stdioCall = await viaStdio;
      return {
        answers,
        detail: `stdio get_config ${JSON.parse(stdioCall.message.result.content[0].text).success ? 'succeeded' : 'failed'}, `
          + `stdio lines answered: ${stdio.seen.join('; ')}`,
      };
    },
  });
}

// 10 -----------------------------------------------------------------------
// Latencies of a well-behaved client that asks every 100 ms until `until`
// resolves: each answer's time, or null for one that never came (20 s).
async function wellBehaved(ask, until) {
  const times = [];
  let done = false;
  until.then(() => { done = true; });
  while (!done) {
    const started = Date.now();
    const answered = await Promise.race([ask(), sleep(20000).then(() => false)]);
    times.push(answered ? Date.now() - started : null);
    await sleep(100);
  }
  return times;
}

function latencies(times) {
  const answered = times.filter((t) => t !== null);
  const slowest = answered.length ? Math.max(...answered) : NaN;
  return { answered: answered.length, asked: times.length, slowest };
}

async function unreadStandardError() {
  const padding = 'x'.repeat(200);
  for (const flooded of ['stdio', 'HTTP']) {
    const { binary } = appDir(`unread-stderr-${flooded}`);
    const httpPort = await freePort();
    const server = await startServer(binary, { QUORVANE_MCP_HTTP_PORT: String(httpPort) }, { readStderr: false });
    const lines = readline.createInterface({ input: server.stdout });
    const waiting = new Map();
    let floodAnswers = 0;
    lines.on('line', (line) => {
      const message = JSON.parse(line);
      if (message.id === null) floodAnswers += 1;
      else waiting.get(message.id)?.();
    });
    let nextId = 1;
    const askStdio = () => new Promise((resolve) => {
      const id = nextId++;
      waiting.set(id, () => { waiting.delete(id); resolve(true); });
      server.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method: 'initialize' })}\n`);
    });
    const askHttp = async () => (await rawPost(httpPort, JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/list' }), 20000)).status === 200;

    // Every flooding request logs a line (its warning, and at debug level the
    // line itself): some megabytes of log, far more than a pipe and the log
    // sink hold.
    let flood;
    let floodDetail;
    if (flooded === 'stdio') {
      const total = 20000;
      flood = (async () => {
        for (let i = 0; i < total; i += 1) {
          if (!server.stdin.write(`not json ${i} ${padding}\n`)) await once(server.stdin, 'drain');
        }
        for (let i = 0; i < 400 && floodAnswers < total; i += 1) await sleep(50);
      })();
      floodDetail = () => `${floodAnswers}/${total} flooding stdio lines answered`;
    } else {
      const bodyFile = path.join(root, 'not-json.txt');
      fs.writeFileSync(bodyFile, `not json ${padding}`);
      const load = spawn(httpLoad, [String(httpPort), '30000', '16', bodyFile], { stdio: ['ignore', 'pipe', 'ignore'] });
      let output = '';
      load.stdout.on('data', (chunk) => { output += chunk; });
      flood = once(load, 'exit');
      floodDetail = () => `${/requests (\d+)/.exec(output)?.[1] ?? '?'} flooding HTTP requests, ${/errors (\d+)/.exec(output)?.[1] ?? '?'} errors`;
    }
    const times = await wellBehaved(flooded === 'stdio' ? askHttp : askStdio, flood);
    await flood;
    const { answered, asked, slowest } = latencies(times);
    const alive = await stillServing(server, httpPort);

    // Read at last: the count of the dropped lines follows what was kept.
    let stderr = '';
    server.stderr.on('data', (chunk) => { stderr += chunk; });
    for (let i = 0; i < 100 && !/log lines dropped/.test(stderr); i += 1) await sleep(50);
    const report = /\[MCP\] Standard error was not read: (\d+) log lines dropped\./.exec(stderr);
    server.kill('SIGKILL');
    await once(server, 'exit');
    verdict(`unread stderr, ${flooded} flooded: a client on the other transport`,
      alive && answered === asked && slowest <= 500 && report !== null,
      `server ${alive ? 'lived' : 'DIED'}, ${floodDetail()}; the other client answered ${answered}/${asked}, `
        + `slowest ${slowest} ms; ${report ? `${report[1]} log lines dropped, reported once read` : 'NO report of dropped lines'}`);
  }
}


// 11 -----------------------------------------------------------------------
// Any request over stdio; resolves with the time to its answer and the answer.
function stdioRequester(server) {
  const waiting = new Map();
  readline.createInterface({ input: server.stdout }).on('line', (line) => {
    try {
      const message = JSON.parse(line);
      waiting.get(message.id)?.(message);
    } catch { /* not ours */ }
  });
  let next = 1000000;
  return (method, params) => new Promise((resolve) => {
    const id = next++;
    const started = Date.now();
    waiting.set(id, (message) => { waiting.delete(id); resolve({ ms: Date.now() - started, message }); });
    server.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method, params })}\n`);
  });
}

// Runs `probe` over and over (one at a time, 100 ms apart) until `load`
// settles; returns what the probe saw: its slowest answer and the outcomes.
async function probeDuring(load, probe) {
  let settled = false;
  const result = load.finally(() => { settled = true; });
  const seen = [];
  while (!settled) {
    seen.push(await probe());
    if (!settled) await sleep(100);
  }
  return { loaded: await result, seen };
}

function seenSummary(seen) {
  const counts = new Map();
  for (const s of seen) counts.set(s.outcome, (counts.get(s.outcome) ?? 0) + 1);
  const times = seen.map((s) => s.ms).sort((a, b) => a - b);
  return `${seen.length} answers, median ${times[Math.floor((times.length - 1) / 2)] ?? '-'} ms, `
    + `slowest ${times[times.length - 1] ?? '-'} ms (${[...counts].map(([k, n]) => `${k} x${n}`).join(', ')})`;
}

// A stdio request as a probe: its outcome is the tool result's success (or
// error) for a call, "ok" for anything else answered.
function stdioProbe(request, method, params) {
  return async () => {
    const { ms, message } = await request(method, params);
    let outcome = message.error ? `error ${message.error.code}` : 'ok';
    if (method === 'tools/call') {
      const tool = JSON.parse(message.result.content[0].text);
      outcome = tool.success ? 'success' : `"${tool.error}"`;
    }
    return { ms, outcome };
  };
}

function httpProbe(port, body) {
  return async () => {
    const answer = await rawPost(port, body, 60000);
    return { ms: answer.ms, outcome: answer.error ?? String(answer.status) };
  };
}

// What the stand-in received; NaN counts when it cannot tell (it refuses
// connections past its own bound while a server floods it).
async function simRequests(simPort) {
  try {
    return await (await fetch(`http://127.0.0.1:${simPort}/_sim/requests`)).json();
  } catch {
    return null;
  }
}

const countOf = (requests, method) => requests?.filter((r) => r.method === method).length ?? NaN;

// Peers that write their call and close at once (not a half-close: the
// socket is gone), from a process of their own, so that opening them does not
// hold up this process's probes: what a probe sees is the server.
function leavingPeers(port, count, body) {
  const script = `
    const net = require('node:net');
    const [port, count, body] = process.argv.slice(1);
    const request = 'POST /mcp HTTP/1.1\\r\\nContent-Length: ' + Buffer.byteLength(body) + '\\r\\n\\r\\n' + body;
    let left = Number(count);
    for (let i = 0; i < Number(count); i += 1) {
      const socket = net.connect(Number(port), '127.0.0.1');
      const done = () => { left -= 1; if (left === 0) process.exit(0); };
      socket.on('error', done);
      socket.on('connect', () => socket.write(request, () => { socket.destroy(); done(); }));
    }`;
  const child = track(spawn(process.execPath, ['-e', script, String(port), String(count), body], { stdio: 'ignore' }));
  return once(child, 'exit');
}

async function peersLeaving(getDelayMs) {
  const never = getDelayMs === null;
  const { sim, port: simPort } = await startSim();
  await setSimDelay(simPort, never ? 600000 : getDelayMs);
  const { server, httpPort } = await serverFor(`leaving-${never ? 'never' : getDelayMs}`,
    { QUORVANE_HTTP_URL: `http://127.0.0.1:${simPort}` });
  const request = stdioRequester(server);
  const started = Date.now();
  const load = leavingPeers(httpPort, 2000, callBody(1, 'get_config'))
    .then(() => sleep(3000)); // and a while after, as they would still be served
  const [list, stdioList, stdioCall] = await Promise.all([
    probeDuring(load, httpProbe(httpPort, JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/list' }))),
    probeDuring(load, stdioProbe(request, 'tools/list')),
    probeDuring(load, stdioProbe(request, 'tools/call', { name: 'get_config', arguments: {} })),
  ]);
  const wall = Date.now() - started;
  const gets = countOf(await simRequests(simPort), 'GET');
  const ownGets = stdioCall.seen.length;
  const peak = peakMemoryMb(server.pid);
  const alive = await stillServing(server, httpPort);
  server.kill('SIGKILL');
  sim.kill('SIGKILL');
  const callBound = (never ? 5000 : getDelayMs) + 500;
  const slowest = (probe) => Math.max(...probe.seen.map((s) => s.ms));
  // The well-behaved client on the other transport (stdio) is held to the
  // 0.5 s; the HTTP one waits in the listen queue behind the 2,000 peers as
  // they come in, so it is held to 3 s (before peers that left cost nothing
  // it waited 40 s and more).
  const ok = alive && slowest(stdioList) <= 500 && slowest(stdioCall) <= callBound
    && slowest(list) <= 3000 && list.seen.every((s) => s.outcome === '200');
  verdict(`2,000 HTTP peers send get_config and close at once, main application ${never ? 'never answering' : `answering each GET in ${getDelayMs} ms`}`,
    ok,
    `server ${alive ? 'lived' : 'DIED'}, peak ${peak} MB, ${gets - ownGets} of the peers' 2,000 GETs sent, `
      + `all done in ${wall} ms; meanwhile stdio tools/list: ${seenSummary(stdioList.seen)}; `
      + `stdio get_config (bound ${callBound} ms): ${seenSummary(stdioCall.seen)}; `
      + `HTTP tools/list (behind the peers in the listen queue, bound 3000 ms): ${seenSummary(list.seen)}`);
}

function styleBatch(prefix, count) {
  return JSON.stringify(Array.from({ length: count }, (_, i) => JSON.parse(
    callBody(i + 1, 'set_current_style', { style: `${prefix}${i + 1}` }))));
}

async function runOfWrites(name, count, behaviour, readBoundMs) {
  const { sim, port: simPort } = await startSim();
  await fetch(`http://127.0.0.1:${simPort}/_sim/behaviour`, { method: 'POST', body: JSON.stringify(behaviour) });
  const { server, httpPort } = await serverFor('run-of-writes', { QUORVANE_HTTP_URL: `http://127.0.0.1:${simPort}` });
  const request = stdioRequester(server);
  const started = Date.now();
  const load = rawPost(httpPort, styleBatch('W', count), 300000);
  const [reads, lists] = await Promise.all([
    probeDuring(load, stdioProbe(request, 'tools/call', { name: 'get_current_style', arguments: {} })),
    probeDuring(load, stdioProbe(request, 'tools/list')),
  ]);
  const batch = reads.loaded;
  let results = [];
  try {
    results = JSON.parse(batch.body).map((r) => JSON.parse(r.result.content[0].text));
  } catch { /* reported below */ }
  const counts = new Map();
  for (const r of results) {
    const key = r.success ? 'success' : `"${r.error}"`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const posts = countOf(await simRequests(simPort), 'POST');
  const peak = peakMemoryMb(server.pid);
  const alive = await stillServing(server, httpPort);
  server.kill('SIGKILL');
  sim.kill('SIGKILL');
  const slowest = (probe) => Math.max(...probe.seen.map((s) => s.ms));
  const ok = alive && results.length === count && slowest(reads) <= readBoundMs && slowest(lists) <= 500
    && reads.seen.every((s) => s.outcome === 'success');
  verdict(name, ok,
    `server ${alive ? 'lived' : 'DIED'}, peak ${peak} MB, the batch answered after ${batch.ms} ms `
      + `(${[...counts].map(([k, n]) => `${k} x${n}`).join(', ')}; ${posts} POSTs sent); meanwhile `
      + `stdio get_current_style (bound ${readBoundMs} ms): ${seenSummary(reads.seen)}; `
      + `stdio tools/list: ${seenSummary(lists.seen)}; all done in ${Date.now() - started} ms`);
}

// A client that half-closes after its request: it reads until the server closes.
function halfClosedPost(port, body) {
  return new Promise((resolve) => {
    const started = Date.now();
    const chunks = [];
    const socket = net.connect({ port, host: '127.0.0.1', allowHalfOpen: true });
    socket.on('connect', () => socket.end(`POST /mcp HTTP/1.1\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`));
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => { socket.destroy(); resolve({ ms: Date.now() - started, text: Buffer.concat(chunks).toString('utf8') }); });
    socket.on('error', (error) => resolve({ ms: Date.now() - started, text: '', error: error.code }));
  });
}

async function halfClosedClients() {
  const { sim, port: simPort } = await startSim();
  await fetch(`http://127.0.0.1:${simPort}/_sim/behaviour`, { method: 'POST', body: JSON.stringify({ delayMs: 200 }) });
  const { server, httpPort } = await serverFor('half-closed', { QUORVANE_HTTP_URL: `http://127.0.0.1:${simPort}` });
  const cases = [
    ['tools/list', JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/list' }), (b) => b.includes('"tools"')],
    ['get_config', callBody(2, 'get_config'), (b) => b.includes('\\"success\\":true')],
    ['set_current_style', callBody(3, 'set_current_style', { style: 'Half' }), (b) => b.includes('\\"currentStyle\\":\\"Half\\"')],
  ];
  const seen = [];
  let ok = true;
  for (const [name, body, expected] of cases) {
    const answer = await halfClosedPost(httpPort, body);
    const interim = answer.text.startsWith('HTTP/1.1 102 Processing\r\n\r\n');
    const final = interim ? answer.text.slice('HTTP/1.1 102 Processing\r\n\r\n'.length) : answer.text;
    const good = final.startsWith('HTTP/1.1 200 OK') && expected(final);
    ok &&= good;
    seen.push(`${name}: ${good ? '200' : `NOT answered (${answer.error ?? final.slice(0, 60)})`}${interim ? ' after 102' : ''} in ${answer.ms} ms`);
  }
  const posts = countOf(await simRequests(simPort), 'POST');
  const alive = await stillServing(server, httpPort);
  server.kill('SIGKILL');
  sim.kill('SIGKILL');
  verdict('clients that half-close after their request', alive && ok && posts === 1,
    `${seen.join('; ')}; the write reached the main application ${posts} time(s)`);
}

async function leavingAndTurns() {
  await peersLeaving(1000);
  await peersLeaving(null);
  await runOfWrites('a batch of 12 writes, main application never answering a POST',
    12, { method: 'POST', delayMs: 600000 }, 500);
  await runOfWrites('a batch of 256 writes, main application answering each request in 100 ms',
    256, { delayMs: 100 }, 600);
  await halfClosedClients();
}

// 12 -----------------------------------------------------------------------
// One call of a well-behaved client: its time and what it got.
async function httpGetConfig(port, id) {
  const answer = await rawPost(port, callBody(id, 'get_config'), 20000);
  const tool = toolOf(answer);
  return { ms: answer.ms, what: tool ? (tool.success ? '200 success' : `200 "${tool.error}"`) : (answer.error ?? String(answer.status)),
    ok: answer.status === 200 && tool?.success === true };
}

async function stdioGetConfig(callStdio, id) {
  const { ms, message } = await callStdio(id, 'get_config');
  let success = false;
  try { success = JSON.parse(message.result.content[0].text).success === true; } catch { /* an error */ }
  return { ms, what: success ? 'success' : JSON.stringify(message).slice(0, 80), ok: success };
}

// `count` calls one after another, `gapMs` apart.
async function wellBehavedCalls(call, count = 10, gapMs = 200) {
  const seen = [];
  for (let i = 0; i < count; i += 1) {
    seen.push(await call(i));
    await sleep(gapMs);
  }
  return seen;
}

function callsSummary(seen) {
  const times = seen.map((c) => c.ms).sort((a, b) => a - b);
  const what = new Map();
  for (const c of seen) what.set(c.what, (what.get(c.what) ?? 0) + 1);
  return `${seen.filter((c) => c.ok).length}/${seen.length} ok (${[...what].map(([k, n]) => `${k} x${n}`).join(', ')}), `
    + `median ${times[Math.floor((times.length - 1) / 2)]} ms, slowest ${times[times.length - 1]} ms`;
}

const withinHalfSecond = (seen) => seen.every((c) => c.ok && c.ms <= 500);

async function fairShape(name, { answer = null, run }) {
  const budgets = budgetsMiB();
  const limit = Object.values(budgets).reduce((a, b) => a + b, 0) + 128;
  const { sim, port: simPort } = await startSim();
  if (answer) {
    const file = path.join(root, 'fair-answer.json');
    fs.writeFileSync(file, answer);
    await fetch(`http://127.0.0.1:${simPort}/_sim/behaviour`, {
      method: 'POST', body: JSON.stringify({ bodyFile: file, method: 'GET' }),
    });
  }
  const { server, httpPort } = await serverFor('fair-budgets', { QUORVANE_HTTP_URL: `http://127.0.0.1:${simPort}` });
  const started = Date.now();
  const { clients, ok = true, detail } = await run(httpPort, server, simPort);
  const wall = Date.now() - started;
  const peak = peakMemoryMb(server.pid);
  const alive = await stillServing(server, httpPort);
  server.kill('SIGKILL');
  sim.kill('SIGKILL');
  await once(server, 'exit');
  const served = Object.values(clients).every(withinHalfSecond);
  verdict(name, alive && ok && served && peak <= limit,
    `server ${alive ? 'lived' : 'DIED'}, peak ${peak} MB (limit ${limit} MiB); `
      + Object.entries(clients).map(([who, seen]) => `${who}: ${callsSummary(seen)}`).join('; ')
      + `${detail ? `; ${detail}` : ''}; all done in ${wall} ms`);
}

// A connection that sends `head` and then `body` (or as much of it as given),
// and collects what comes back; never rejects.
function holdingClient(port, head, body = null) {
  const socket = net.connect(port, '127.0.0.1');
  const client = { socket, received: '', closed: false };
  socket.on('connect', () => {
    socket.write(head);
    if (body) socket.write(body);
  });
  socket.on('data', (chunk) => { client.received += chunk.toString('latin1'); });
  socket.on('close', () => { client.closed = true; });
  socket.on('error', () => {});
  return client;
}

function statusesOf(holders) {
  return outcomes(holders.map((h) => ({ status: Number(/^HTTP\/1\.1 (\d+)/.exec(h.received)?.[1] ?? 0),
    error: h.closed ? (h.received ? undefined : 'closed') : 'still open' })));
}

async function fairBudgets() {
  await fairShape('8 connections send only headers announcing 32 MiB bodies, then nothing', {
    run: async (port, server) => {
      const holders = Array.from({ length: 8 },
        () => holdingClient(port, `POST /mcp HTTP/1.1\r\nContent-Length: ${32 * MiB}\r\n\r\n`));
      await sleep(500);
      const callStdio = stdioCaller(server);
      const http = await wellBehavedCalls((i) => httpGetConfig(port, i));
      const stdio = await wellBehavedCalls((i) => stdioGetConfig(callStdio, 1000 + i));
      const detail = `the 8 holders: ${statusesOf(holders)}`;
      for (const h of holders) h.socket.destroy();
      return { clients: { HTTP: http, stdio }, detail };
    },
  });
  await fairShape('8 bodies of 32 MiB sent but for their last byte, then stalled', {
    run: async (port, server) => {
      const body = Buffer.alloc(32 * MiB - 1, 0x20);
      const holders = Array.from({ length: 8 },
        () => holdingClient(port, `POST /mcp HTTP/1.1\r\nContent-Length: ${32 * MiB}\r\n\r\n`, body));
      await sleep(2500); // sent, and past the time a body has to show its pace
      const callStdio = stdioCaller(server);
      const http = await wellBehavedCalls((i) => httpGetConfig(port, i));
      const stdio = await wellBehavedCalls((i) => stdioGetConfig(callStdio, 1000 + i));
      const detail = `the 8 holders: ${statusesOf(holders)}`;
      for (const h of holders) h.socket.destroy();
      return { clients: { HTTP: http, stdio }, detail };
    },
  });
  // A configuration of 2 MiB (layers of a few members): each get_config
  // answer needs some 50 MiB while it is made, and is some 2.6 MB once made.
  const layer = '{"enabled":true,"opacity":0.75,"name":"Layer number 12","blend":"screen",'
    + '"sublayers":[{"id":12,"visible":false,"tint":"#ff8800"}]}';
  const largeConfiguration = repeated('{"elements":{"layers":[', layer, ']},"currentStyle":"Sunset"}', 2 * MiB);
  await fairShape('a stdio client asks for a 2 MiB configuration 24 times, sends 4 lines of 1.2 MB [[0],...], and reads none of its answers', {
    answer: largeConfiguration,
    run: async (port, server) => {
      const large = (id) => repeated(`{"jsonrpc":"2.0","id":${id},"method":"tools/list","params":{"x":[`, '[0]', ']}}', 1200 * 1024);
      for (let id = 1; id <= 24; id += 1) server.stdin.write(`${callBody(id, 'get_config')}\n`);
      for (let id = 25; id <= 28; id += 1) { server.stdin.write(large(id)); server.stdin.write('\n'); }
      await sleep(8000); // its answers made (about 0.2 s each), and not taken
      const http = await wellBehavedCalls((i) => httpGetConfig(port, i));
      const list = await wellBehavedCalls(async (i) => {
        const a = await rawPost(port, JSON.stringify({ jsonrpc: '2.0', id: i, method: 'tools/list' }), 20000);
        return { ms: a.ms, what: a.error ?? String(a.status), ok: a.status === 200 };
      });
      // It reads again: every answer comes.
      const ids = new Set();
      const all = new Promise((resolve) => {
        readline.createInterface({ input: server.stdout }).on('line', (line) => {
          try { ids.add(JSON.parse(line).id); } catch { /* not JSON */ }
          if (ids.size === 28) resolve();
        });
      });
      const timedOut = await Promise.race([all.then(() => false), sleep(60000).then(() => true)]);
      return { clients: { 'HTTP get_config': http, 'HTTP tools/list': list }, ok: !timedOut,
        detail: `stdio answers once read: ${ids.size}/28` };
    },
  });
  // Twenty calls hold 230 MiB of the 256; the line needs 42 MiB, more than
  // what is left once one call ends (35.5 MiB): before it kept no place in
  // line, the next call came and took the room, again and again.
  await fairShape('a stdio line needing 42 MiB, then tools/list, while 20 HTTP clients keep sending get_config bodies needing 11.5 MiB (stand-in 1.5 s per GET)', {
    run: async (port, server, simPort) => {
      await setSimDelay(simPort, 1500);
      const floodBody = repeated('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_config","arguments":{},"x":[', '[0]', ']}}', 250 * 1024);
      let flooding = true;
      const flood = [];
      // Started apart, so that their calls end apart and room comes back a
      // call at a time.
      const floodClients = Array.from({ length: 20 }, async (_, i) => {
        await sleep(i * 75);
        while (flooding) flood.push(await bufferPost(port, floodBody, { timeoutMs: 30000 }));
      });
      await sleep(4000);
      const line = repeated('{"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"x":[', '[0]', ']}}', 700 * 1024);
      const answered = new Map();
      const started = Date.now();
      const floodBefore = flood.length;
      let floodMeanwhile = 0;
      const both = new Promise((resolve) => {
        readline.createInterface({ input: server.stdout }).on('line', (text) => {
          const id = /"id":(\d+)/.exec(text)?.[1];
          if (id === '7') floodMeanwhile = flood.length - floodBefore;
          if (id === '7' || id === '8') answered.set(id, { ms: Date.now() - started, ok: text.includes('"result"') });
          if (answered.size === 2) resolve();
        });
      });
      server.stdin.write(line);
      server.stdin.write('\n');
      server.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id: 8, method: 'tools/list' })}\n`);
      const timedOut = await Promise.race([both.then(() => false), sleep(30000).then(() => true)]);
      flooding = false;
      await Promise.all(floodClients);
      const seen = ['7', '8'].map((id) => ({ ms: answered.get(id)?.ms ?? 30000, ok: answered.get(id)?.ok === true,
        what: answered.has(id) ? 'answered' : 'NOT answered within 30 s of flood' }));
      return { clients: { 'stdio line and the tools/list behind it': seen }, ok: !timedOut,
        detail: `HTTP flood: ${memoryOutcomes(flood)}, ${floodMeanwhile} of them answered while the stdio line waited` };
    },
  });
}

// 13 -----------------------------------------------------------------------
// A client that behaves: one request at a time over HTTP, a new one every
// 100 ms, until stopped; what it saw.
function wellBehavedClient(port) {
  const seen = [];
  let running = true;
  const done = (async () => {
    for (let i = 0; running; i += 1) {
      const body = i % 2 === 0 ? JSON.stringify({ jsonrpc: '2.0', id: i, method: 'tools/list' }) : callBody(i, 'get_layers');
      const answer = await rawPost(port, body, 30000);
      seen.push({ ms: answer.ms, status: answer.status, ok: answer.status === 200 && answer.body.includes('"result"') });
      await sleep(100);
    }
  })();
  let stopped = null;
  return {
    stop() {
      stopped ??= (async () => {
        running = false;
        await done;
        const slowest = Math.max(0, ...seen.map((a) => a.ms));
        const failed = seen.filter((a) => !a.ok).length;
        return { slowest, failed, count: seen.length, statuses: outcomes(seen.map((a) => ({ status: a.status }))) };
      })();
      return stopped;
    },
  };
}

// Answers on the server's stdout, by id; reading can be held back.
function stdioAnswers(server) {
  const byId = new Map();
  const waiting = new Map();
  readline.createInterface({ input: server.stdout }).on('line', (line) => {
    let message;
    try { message = JSON.parse(line); } catch { return; }
    byId.set(message.id, message);
    waiting.get(message.id)?.(message);
  });
  return {
    send(id, name, args) { server.stdin.write(`${callBody(id, name, args)}\n`); },
    answer(id) {
      return byId.has(id) ? Promise.resolve(byId.get(id)) : new Promise((resolve) => waiting.set(id, resolve));
    },
  };
}

const toolText = (message) => {
  try { return JSON.parse(message.result.content[0].text); } catch { return null; }
};

// A pipe for the server's standard output that is read only when asked.
function heldOutput(fifo) {
  spawnSync('mkfifo', [fifo]);
  const fd = fs.openSync(fifo, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
  // Reads end anywhere, inside a character too: a line counts once it has
  // its line feed. Only the new bytes are searched, so that hundreds of
  // megabytes of answers are read in linear time.
  const decoder = new StringDecoder('utf8');
  let partial = '';
  const lines = [];
  return {
    async readLines(count) {
      const buffer = Buffer.alloc(1 << 20);
      for (;;) {
        let got = 0;
        try { got = fs.readSync(fd, buffer); } catch (error) { if (error.code !== 'EAGAIN') throw error; }
        if (got > 0) {
          let from = partial.length;
          partial += decoder.write(buffer.subarray(0, got));
          for (let end; (end = partial.indexOf('\n', from)) >= 0; from = 0) {
            if (end > 0) lines.push(partial.slice(0, end));
            partial = partial.slice(end + 1);
          }
        }
        if (lines.length >= count) return lines;
        if (got === 0) await sleep(20);
      }
    },
    close() { fs.closeSync(fd); },
  };
}

async function fileWorkShape(name, { prepare = () => {}, load, stdoutFifo = false }) {
  const budgets = budgetsMiB();
  const limit = Object.values(budgets).reduce((a, b) => a + b, 0) + 128;
  const httpPort = await freePort();
  const { dir, binary } = appDir(`file-work-${Math.random().toString(36).slice(2)}`);
  prepare(dir);
  let server;
  let output = null;
  if (stdoutFifo) {
    const fifo = path.join(dir, 'stdout.fifo');
    output = heldOutput(fifo);
    server = track(spawn('sh', ['-c', 'exec "$0" >"$1"', binary, fifo], {
      env: { PATH: process.env.PATH, HOME: path.join(root, 'home'), XDG_CONFIG_HOME: path.join(root, 'xdg'),
        QUORVANE_MCP_HTTP_PORT: String(httpPort) },
      stdio: ['pipe', 'ignore', 'pipe'],
    }));
    server.stderr.resume();
    for (let i = 0; i < 200 && !(await canConnect(httpPort)); i += 1) await sleep(25);
  } else {
    server = await startServer(binary, { QUORVANE_MCP_HTTP_PORT: String(httpPort) });
  }
  const client = wellBehavedClient(httpPort);
  const started = Date.now();
  // A load may stop the client itself once the load has been applied, before
  // this run's own reading of hundreds of megabytes of answers, which blocks
  // the client's event loop and would count as the server's delay.
  const detail = await load(server, dir, httpPort, output, client);
  output?.close();
  const wall = Date.now() - started;
  const seen = await client.stop();
  const peak = peakMemoryMb(server.pid);
  const alive = await stillServing(server, httpPort);
  server.kill('SIGKILL');
  await once(server, 'exit');
  verdict(name, alive && seen.failed === 0 && seen.slowest <= 500 && peak <= limit,
    `server ${alive ? 'lived' : 'DIED'}, HTTP client meanwhile: ${seen.count} requests (${seen.statuses}), `
      + `slowest ${seen.slowest} ms (target 500), peak ${peak} MB (limit ${limit} MiB), ${detail}, all done in ${wall} ms`);
}

function nestedValue(depth) {
  return `${'['.repeat(depth)}0${']'.repeat(depth)}`;
}

async function fileWorkLoads() {
  await fileWorkShape('set_dmx_scenes with 25 values 1,000 levels deep (50 KB), then 500 of them (1 MB)', {
    load: async (server, dir) => {
      const answers = stdioAnswers(server);
      const results = [];
      for (const [id, count] of [[1, 25], [2, 500]]) {
        const line = `{"jsonrpc":"2.0","id":${id},"method":"tools/call","params":{"name":"set_dmx_scenes","arguments":{"scenes":[${
          Array.from({ length: count }, () => nestedValue(1000)).join(',')}]}}}\n`;
        const startedAt = Date.now();
        server.stdin.write(line);
        const result = toolText(await answers.answer(id));
        results.push(`${count} values (${Math.round(line.length / 1024)} KB): ${Date.now() - startedAt} ms, `
          + `${result?.success ? 'written' : `"${result?.error}"`}`);
      }
      const file = path.join(dir, 'dmx_scenes', 'dmx_scenes.json');
      return `${results.join('; ')}; scenes file ${fs.existsSync(file) ? `${fs.statSync(file).size} bytes` : 'not written'}`;
    },
  });

  // About 44 MB on disk, indented as the server writes it.
  const scenesFile = (dir) => {
    const scenes = Array.from({ length: 37000 }, (_, i) => ({
      name: `Scene ${i}`, loop: i % 2 === 0,
      steps: Array.from({ length: 4 }, (_, s) => ({ ms: 100 * s, fade: 0.5, channels: [i % 512, s, 255, 128] })),
    }));
    fs.mkdirSync(path.join(dir, 'dmx_scenes'), { recursive: true });
    fs.writeFileSync(path.join(dir, 'dmx_scenes', 'dmx_scenes.json'), JSON.stringify({ scenes }, null, 4));
  };
  await fileWorkShape('16 get_dmx_scenes of a 44 MB scenes file over stdio, answers not read until all are done', {
    prepare: scenesFile,
    // Standard output goes to a pipe this run reads only at the end.
    stdoutFifo: true,
    load: async (server, dir, httpPort, output, client) => {
      const size = fs.statSync(path.join(dir, 'dmx_scenes', 'dmx_scenes.json')).size;
      for (let id = 1; id <= 16; id += 1) server.stdin.write(`${callBody(id, 'get_dmx_scenes')}\n`);
      // A read over HTTP takes its turn at the file behind the sixteen: once
      // it is answered, all of them have their answers, none read.
      const behind = await rawPost(httpPort, callBody(99, 'get_dmx_scenes'), 600000);
      const peakWhileUnread = peakMemoryMb(server.pid);
      await client.stop();
      const lines = await output.readLines(16);
      const counts = outcomes(lines.map((line) => {
        const result = toolText(JSON.parse(line));
        return { status: result?.success ? 'success' : `"${result?.error}"` };
      }));
      return `file ${Math.round(size / 1e6)} MB; the 16 answers: ${counts}; HTTP read behind them after ${behind.ms} ms `
        + `(${toolOf(behind)?.success ? 'success' : `"${toolOf(behind)?.error}"`}); peak while unread ${peakWhileUnread} MB`;
    },
  });

  await fileWorkShape('set_dmx_fixtures of 2,000 fixtures x 48 channels (8.4 MB) over stdio', {
    load: async (server) => {
      const roles = ['Dimmer', 'Red', 'Green', 'Blue', 'White', 'Pan', 'Tilt', 'Strobe'];
      const fixtures = Array.from({ length: 2000 }, (_, i) => ({
        id: `fixture-${i}`, name: `Bar ${i}`, manufacturer: 'Acme', model: 'PixelBar 48', deviceType: 'LED Bar',
        universe: Math.floor(i / 10), startChannel: (i * 48) % 512 + 1, channelCount: 48,
        capabilities: { rgb: true, zones: 12 }, screenZone: (i % 10) - 1,
        channels: Array.from({ length: 48 }, (_, c) => ({
          index: c, role: roles[c % 8], label: `Channel ${c + 1}`, minValue: 0, maxValue: c % 3 === 0 ? 255 : '200',
        })),
        movement: { enabled: i % 2 === 0, speed: 1.5 },
      }));
      const answers = stdioAnswers(server);
      const startedAt = Date.now();
      answers.send(1, 'set_dmx_fixtures', { fixtures });
      const result = toolText(await answers.answer(1));
      return `save ${result?.success ? `succeeded with ${result.fixtures?.length} fixtures` : `failed: "${result?.error}"`} `
        + `after ${Date.now() - startedAt} ms`;
    },
  });
}

const only = process.env.QV_FAULTS_ONLY; // e.g. "load" for the load shapes alone
if (!only) {
await standInKilledDuringCalls();
await killedDuringWrites();
await peerLeavesMidCall();
await stdinClosedUnderLoad();
}
if (!only || only === 'load' || only === 'absent') await concurrentConfigurationCalls('absent');
if (!only || only === 'load') await concurrentConfigurationCalls('slow');
if (!only || only === 'load') {
  await idleConnectionsUnderFileLimit();
  await trickleOfCalls();
  await smallInputsHugeMemory();
}
if (!only || only === 'load' || only === 'memory') await memoryBudgets();
if (!only || only === 'load' || only === 'stderr') await unreadStandardError();
if (!only || only === 'load' || only === 'turns') await leavingAndTurns();
if (!only || only === 'load' || only === 'fair') await fairBudgets();
if (!only || only === 'load' || only === 'memory' || only === 'files') await fileWorkLoads();
console.log(failures === 0 ? 'faults: nothing lost' : `faults: ${failures} run(s) failed`);
process.exit(failures === 0 ? 0 : 1);
