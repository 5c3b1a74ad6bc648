// Builds each view into one self-contained HTML5 document: its template with
// the bundled style and script written inline, so that a host can show it
// under the default content security policy of MCP Apps (nothing is fetched).
// Usage: node build.mjs OUTPUT_FOLDER
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const here = path.dirname(fileURLToPath(import.meta.url));
const views = ['show', 'dmx'];

const output = process.argv[2];
if (!output) {
  console.error('usage: node build.mjs OUTPUT_FOLDER');
  process.exit(2);
}

async function bundle(entry, loader) {
  const result = await esbuild.build({
    entryPoints: [entry],
    bundle: true,
    minify: true,
    write: false,
    format: loader === 'js' ? 'iife' : undefined,
    target: ['chrome111', 'firefox111', 'safari16.4'],
    charset: 'utf8',
    legalComments: 'eof',
    logLevel: 'error',
  });
  return result.outputFiles[0].text.trimEnd();
}

// Text that would end the inline element early, or switch the HTML parser
// into a state where it might, cannot stand inside it.
function inlined(tag, text) {
  const closing = new RegExp(`</${tag}`, 'i');
  if (closing.test(text) || text.includes('<!--'))
    throw new Error(`the bundled ${tag} holds text that would end it inside the document`);
  return `<${tag}>${text}</${tag}>`;
}

fs.mkdirSync(output, { recursive: true });
for (const view of views) {
  const source = path.join(here, 'src', view);
  const template = fs.readFileSync(path.join(source, `${view}.html`), 'utf8');
  const style = await bundle(path.join(source, `${view}.css`), 'css');
  const script = await bundle(path.join(source, `${view}.js`), 'js');
  for (const marker of ['<!-- styles -->', '<!-- script -->']) {
    if (template.split(marker).length !== 2) throw new Error(`${view}.html must hold ${marker} once`);
  }
  const document = template
    .replace('<!-- styles -->', () => inlined('style', style))
    .replace('<!-- script -->', () => inlined('script', script));
  fs.writeFileSync(path.join(output, `${view}.html`), document);
}
