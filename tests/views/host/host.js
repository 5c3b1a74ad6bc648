// A host page as an MCP Apps host builds one: the view in a sandboxed iframe
// under the extension's default content security policy, spoken to through
// the official AppBridge. Tool calls the view makes are handed to the test
// (window.qvForwardToolCall, exposed by puppeteer), which forwards them to
// the real server through an MCP client.
import { AppBridge, PostMessageTransport } from '@modelcontextprotocol/ext-apps/app-bridge';

// What a host applies when the resource declares no csp of its own.
export const defaultCsp =
  "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data:; media-src 'self' data:; connect-src 'none'";

// The policy goes first in <head>, before anything of the view can run.
function withPolicy(html) {
  const meta = `<meta http-equiv="Content-Security-Policy" content="${defaultCsp}">`;
  const head = /<head[^>]*>/i.exec(html);
  if (!head) throw new Error('the view has no <head>');
  return html.slice(0, head.index + head[0].length) + meta + html.slice(head.index + head[0].length);
}

const record = {
  sizes: [], // every ui/notifications/size-changed
  calls: [], // every tools/call the view made: { name, arguments }
  refused: [], // calls refused for a tool the view may not call
  logs: [],
  initialized: false,
};
window.qvRecord = record;

// Opens a view and hands it the tool's input and result.
// options: { html, csp, width, theme, variables, toolArguments, toolResult, appTools, holdResult }
// csp: whether the default policy applies (a host may also show a view
// without one; the tests do, to see what the view itself asks for).
// holdResult: the result waits for window.qvSendResult(), so that a
// benchmark can watch the view before it arrives.
// appTools: names of the tools whose visibility lets a view call them.
window.qvOpenView = async (options) => {
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-scripts');
  frame.setAttribute('title', 'view');
  frame.style.width = `${options.width}px`;
  frame.style.height = '200px';
  frame.style.border = '0';
  frame.style.display = 'block';
  document.getElementById('views').replaceChildren(frame);

  const hostContext = {
    theme: options.theme,
    styles: options.variables ? { variables: options.variables } : undefined,
    displayMode: 'inline',
    availableDisplayModes: ['inline'],
    containerDimensions: { width: options.width, maxHeight: 20000 },
    locale: 'en-GB',
    platform: 'web',
  };
  const bridge = new AppBridge(
    null,
    { name: 'qv-view-test-host', version: '1.0.0' },
    { serverTools: {}, logging: {} },
    { hostContext },
  );
  const allowed = new Set(options.appTools);
  bridge.oncalltool = async (params) => {
    record.calls.push({ name: params.name, arguments: params.arguments ?? {} });
    if (!allowed.has(params.name)) {
      record.refused.push(params.name);
      throw new Error(`Tool ${params.name} is not available to views`);
    }
    return window.qvForwardToolCall(JSON.stringify(params)).then((text) => JSON.parse(text));
  };
  bridge.onsizechange = ({ width, height }) => {
    record.sizes.push({ width, height });
    if (typeof height === 'number') frame.style.height = `${Math.ceil(height)}px`;
  };
  bridge.onloggingmessage = (params) => record.logs.push(params);
  const initialized = new Promise((resolve) => {
    bridge.oninitialized = () => {
      record.initialized = true;
      resolve();
    };
  });

  // The bridge listens before the document loads, so that the view's first
  // message (ui/initialize) is not missed.
  await bridge.connect(new PostMessageTransport(frame.contentWindow, frame.contentWindow));
  frame.srcdoc = options.csp ? withPolicy(options.html) : options.html;
  await initialized;
  window.qvBridge = bridge;
  await bridge.sendToolInput({ arguments: options.toolArguments ?? {} });
  window.qvSendResult = () => {
    // On the clock every frame of the page shares.
    window.qvResultSentAt = performance.timeOrigin + performance.now();
    return bridge.sendToolResult(options.toolResult);
  };
  if (!options.holdResult) await window.qvSendResult();
};

window.qvChangeContext = (context) => window.qvBridge.sendHostContextChange(context);

// Shows a document with no bridge at all: the tests' controls, which prove
// that what the page records would catch a view that fetched or ran markup.
window.qvOpenDocument = (html, csp) => {
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-scripts');
  frame.srcdoc = csp ? withPolicy(html) : html;
  document.getElementById('views').replaceChildren(frame);
  return new Promise((resolve) => frame.addEventListener('load', () => resolve(), { once: true }));
};
