// What the view tests and the view benchmark share: the real server and the
// stand-in in a folder of their own, an MCP client of either era, headless
// Chromium driven by puppeteer-core, and a host page built on the official
// AppBridge that shows a view the way an MCP Apps host does.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import * as esbuild from 'esbuild';
import puppeteer from 'puppeteer-core';
import { Client, StreamableHTTPClientTransport } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';

export const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const viewMimeType = 'text/html;profile=mcp-app';
export const uiExtension = 'io.modelcontextprotocol/ui';

export function binaries() {
  const server = process.env.QV_SERVER_BINARY;
  const sim = process.env.QV_SIM_BINARY;
  assert.ok(server && fs.existsSync(server), 'QV_SERVER_BINARY must name the built server');
  assert.ok(sim && fs.existsSync(sim), 'QV_SIM_BINARY must name the built stand-in');
  return { server, sim };
}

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

export function sampleConfig() {
  return JSON.parse(fs.readFileSync(path.join(repoRoot, 'sim', 'sample-config.json'), 'utf8'));
}

// The server copied into a folder of its own (its show files live beside
// it), with its own HOME, documents folder and stand-in. `config` is the
// stand-in's configuration, `styles` the style files of the Visuals folder,
// `showFiles` the DMX files by their path under the server's folder.
export async function startWorld({ config = sampleConfig(), styles = [], showFiles = {} } = {}) {
  const { server, sim } = binaries();
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-views-'));
  const appDir = path.join(root, 'app');
  const docs = path.join(root, 'docs');
  const binary = path.join(appDir, 'quorvane-mcp');
  fs.mkdirSync(appDir, { recursive: true });
  fs.copyFileSync(server, binary);
  fs.chmodSync(binary, 0o755);
  write(path.join(appDir, 'config.json'), JSON.stringify({ documentsPath: docs }));
  fs.mkdirSync(path.join(docs, 'Visuals', 'Styles'), { recursive: true });
  for (const style of styles) write(path.join(docs, 'Visuals', 'Styles', `${style}.json`), '{}');
  for (const [file, content] of Object.entries(showFiles)) write(path.join(appDir, file), JSON.stringify(content));
  const configFile = path.join(root, 'sim-config.json');
  write(configFile, JSON.stringify(config));

  const simProcess = spawn(sim, ['--config', configFile, '--port', '0'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const [portLine] = await once(readline.createInterface({ input: simProcess.stdout }), 'line');
  const simPort = Number(portLine.trim());
  assert.ok(simPort > 0, `the stand-in printed its port, got "${portLine}"`);
  const httpPort = await freePort();
  const env = {
    PATH: process.env.PATH,
    HOME: path.join(root, 'home'),
    XDG_CONFIG_HOME: path.join(root, 'xdg'),
    QUORVANE_HTTP_URL: `http://127.0.0.1:${simPort}`,
    QUORVANE_MCP_HTTP_PORT: String(httpPort),
    ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? '',
  };
  const simUrl = `http://127.0.0.1:${simPort}`;
  const children = [];
  return {
    binary,
    env,
    httpUrl: `http://127.0.0.1:${httpPort}/mcp`,
    children,
    // The server as a process of its own, for a client that speaks HTTP.
    async startHttpServer() {
      const child = spawn(binary, [], { env, stdio: ['pipe', 'ignore', 'pipe'] });
      children.push(child);
      let log = '';
      await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`the server did not listen:\n${log}`)), 20000);
        child.stderr.on('data', (chunk) => {
          log += chunk;
          if (log.includes('[MCP HTTP] Listening on')) {
            clearTimeout(timer);
            resolve();
          }
        });
      });
    },
    async simRequests() {
      return (await fetch(`${simUrl}/_sim/requests`)).json();
    },
    async clearSimRequests() {
      await fetch(`${simUrl}/_sim/requests`, { method: 'DELETE' });
    },
    async simBehaviour(behaviour) {
      await fetch(`${simUrl}/_sim/behaviour`, { method: 'POST', body: JSON.stringify(behaviour) });
    },
    async simState() {
      return (await fetch(`${simUrl}/_sim/state`)).json();
    },
    stop() {
      for (const child of children) child.kill('SIGKILL');
      simProcess.kill('SIGKILL');
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

const viewCapability = { extensions: { [uiExtension]: { mimeTypes: [viewMimeType] } } };

// A client as a host that draws views: it declares the extension. `era` is
// 'handshake' (initialize over stdio) or 'stateless' (2026-07-28 over HTTP).
export async function connectClient(world, era) {
  if (era === 'handshake') {
    const client = new Client({ name: 'qv-view-test-host', version: '1.0.0' }, { capabilities: viewCapability });
    await client.connect(new StdioClientTransport({ command: world.binary, args: [], env: world.env, stderr: 'ignore' }));
    return client;
  }
  assert.equal(era, 'stateless');
  await world.startHttpServer();
  const client = new Client(
    { name: 'qv-view-test-host', version: '1.0.0' },
    { capabilities: viewCapability, versionNegotiation: { mode: { pin: '2026-07-28' } } },
  );
  await client.connect(new StreamableHTTPClientTransport(new URL(world.httpUrl)));
  return client;
}

// The host page: the bridge script bundled into one inline script.
let hostPage = null;
export async function hostPageHtml() {
  if (!hostPage) {
    const built = await esbuild.build({
      entryPoints: [path.join(here, 'host', 'host.js')],
      bundle: true,
      write: false,
      format: 'iife',
      logLevel: 'error',
    });
    const script = built.outputFiles[0].text.replace(/<\/script/gi, '<\\/script');
    hostPage = `<!DOCTYPE html><html><head><meta charset="utf-8"><title>host</title></head><body style="margin:0"><div id="views"></div><script>${script}</script></body></html>`;
  }
  return hostPage;
}

export function chromiumPath() {
  const candidate = process.env.QV_CHROMIUM ?? '/usr/bin/chromium';
  assert.ok(fs.existsSync(candidate), `headless Chromium is needed at ${candidate} (scripts/setup-test installs it)`);
  return candidate;
}

// A browser of its own for each run: a fresh profile, no background traffic.
export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--user-data-dir=${profile}`,
    ],
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// A page that hosts views, with everything it saw recorded: every request
// that would leave the page (aborted), and every console line of the page
// and its frames.
export async function newHostPage(browser, client) {
  const page = await browser.newPage();
  const seen = { requests: [], console: [], pageErrors: [] };
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const url = request.url();
    if (url.startsWith('data:') || url === 'about:blank' || url === 'about:srcdoc') {
      request.continue();
      return;
    }
    seen.requests.push(url);
    request.abort();
  });
  page.on('console', (message) => seen.console.push(message.text()));
  page.on('pageerror', (error) => seen.pageErrors.push(String(error)));
  await page.exposeFunction('qvForwardToolCall', async (text) => {
    const params = JSON.parse(text);
    return JSON.stringify(await client.callTool({ name: params.name, arguments: params.arguments ?? {} }));
  });
  await page.setContent(await hostPageHtml());
  return { page, seen };
}

// The view document a tool links to, fetched as a host does: the tool's
// _meta.ui.resourceUri from tools/list, then resources/read.
export async function linkedView(client, toolName) {
  const { tools } = await client.listTools();
  const tool = tools.find((entry) => entry.name === toolName);
  assert.ok(tool, `tools/list has ${toolName}`);
  const uri = tool._meta?.ui?.resourceUri;
  assert.ok(typeof uri === 'string' && uri.startsWith('ui://'), `${toolName} links a view: ${JSON.stringify(tool._meta)}`);
  const read = await client.readResource({ uri });
  assert.equal(read.contents.length, 1, `${uri} is one document`);
  const [content] = read.contents;
  assert.equal(content.mimeType, viewMimeType);
  const appTools = tools.filter((entry) => (entry._meta?.ui?.visibility ?? ['model', 'app']).includes('app')).map((entry) => entry.name);
  return { uri, html: content.text, appTools };
}

// Calls the tool, and shows its linked view with its input and result, the
// way a host does. Returns the view's frame.
export async function showToolView(host, client, toolName, args = {}, options = {}) {
  const view = await linkedView(client, toolName);
  const toolResult = await client.callTool({ name: toolName, arguments: args });
  await host.page.evaluate((settings) => window.qvOpenView(settings), {
    html: options.html ?? view.html,
    csp: options.csp ?? true,
    width: options.width ?? 760,
    theme: options.theme ?? 'light',
    variables: options.variables ?? null,
    toolArguments: args,
    toolResult,
    appTools: view.appTools,
    holdResult: options.holdResult ?? false,
  });
  const frame = await (await host.page.waitForSelector('iframe')).contentFrame();
  assert.ok(frame, 'the view has a frame');
  return { frame, view, toolResult };
}

// What the host page recorded: size changes, the view's tool calls.
export function hostRecord(page) {
  return page.evaluate(() => JSON.parse(JSON.stringify(window.qvRecord)));
}
