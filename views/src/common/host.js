// The view's side of the host connection: the official App of the MCP Apps
// extension, the host's theme and style variables, and the server's tools
// called through the host.
import { App, applyDocumentTheme, applyHostStyleVariables } from '@modelcontextprotocol/ext-apps';

// The tool result object the server wrote for a tools/call result: its
// structuredContent where the era carries one, else the JSON of its one text
// item. Anything else (a host that rewrote the result) reads as null.
export function toolResultObject(callResult) {
  const structured = callResult?.structuredContent;
  if (structured && typeof structured === 'object' && !Array.isArray(structured)) return structured;
  const text = callResult?.content?.find?.((item) => item?.type === 'text')?.text;
  if (typeof text !== 'string') return null;
  try {
    const parsed = JSON.parse(text);
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

// What a call came to: `ok` with the tool's data, or the error text to show.
export function outcomeOf(callResult) {
  const data = toolResultObject(callResult);
  if (callResult?.isError === true || data?.success === false) {
    const text = callResult?.content?.find?.((item) => item?.type === 'text')?.text;
    return { ok: false, data, error: typeof data?.error === 'string' ? data.error : text || 'The tool failed.' };
  }
  if (!data) return { ok: false, data: null, error: 'The answer held no tool result.' };
  return { ok: true, data, error: null };
}

function applyContext(context) {
  if (!context) return;
  if (context.theme === 'light' || context.theme === 'dark') applyDocumentTheme(context.theme);
  if (context.styles?.variables) applyHostStyleVariables(context.styles.variables);
}

// Connects to the host. `onToolResult(outcome)` gets each result the host
// hands over (the linked tool's); `onCancelled()` a cancelled call. Returns
// `callTool(name, args)`, which resolves to an outcome and never rejects.
export async function connectView({ name, onToolResult, onCancelled }) {
  const app = new App({ name, version: '1.0.0' }, {}, { autoResize: true, webMcpBridge: false });
  // Handlers go in before connecting: the host may send the result at once.
  app.ontoolresult = (result) => onToolResult(outcomeOf(result));
  app.ontoolcancelled = () => onCancelled?.();
  app.onhostcontextchanged = (context) => applyContext(context);
  app.onteardown = () => ({});
  await app.connect();
  applyContext(app.getHostContext());

  return async function callTool(toolName, args) {
    try {
      return outcomeOf(await app.callServerTool({ name: toolName, arguments: args ?? {} }));
    } catch (error) {
      return { ok: false, data: null, error: error?.message || String(error) };
    }
  };
}
