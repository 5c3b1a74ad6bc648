// The views as a host meets them: the size of each view document as the
// server answers resources/read, and the time from the host handing the tool
// result to the DMX view to a rendered view of 2,000 fixtures, in headless
// Chromium under the official host bridge, against the Release server. Two
// moments: the first picture (the channel map and the first rows of the
// table painted) and the whole table (all 2,000 rows in the document and
// painted).
import { gzipSync } from 'node:zlib';

import { connectClient, launchBrowser, linkedView, newHostPage, showToolView, startWorld } from '../../tests/views/support.mjs';
import { rigOf2000, showFiles } from '../../tests/views/show-files.mjs';

const rounds = Number(process.env.QV_BENCH_VIEW_ROUNDS ?? 15);

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const world = await startWorld({ showFiles: showFiles(rigOf2000()) });
const client = await connectClient(world, 'handshake');
const browser = await launchBrowser();
try {
  console.log('== view documents (resources/read text)');
  for (const tool of ['get_config', 'get_dmx_fixtures']) {
    const view = await linkedView(client, tool);
    const bytes = Buffer.byteLength(view.html);
    const gzipped = gzipSync(view.html, { level: 9 }).length;
    console.log(`${view.uri}: ${bytes.toLocaleString('en')} bytes (${gzipped.toLocaleString('en')} gzipped)`);
  }

  console.log(`== DMX view, 2,000 fixtures: tool result to rendered view, ${rounds} rounds`);
  const first = [];
  const whole = [];
  for (let round = 0; round < rounds; round++) {
    const host = await newHostPage(browser, client);
    const { frame, toolResult } = await showToolView(host, client, 'get_dmx_fixtures', {}, { holdResult: true });
    if (round === 0) console.log(`tool result: ${Buffer.byteLength(JSON.stringify(toolResult)).toLocaleString('en')} bytes`);
    const rendered = frame.evaluate(
      () =>
        new Promise((resolve) => {
          const moments = {};
          // Seen at the start of a frame, the rows were added before it:
          // the next frame starts once this one has been painted.
          const painted = () => new Promise((done) => requestAnimationFrame(() => done(performance.timeOrigin + performance.now())));
          const check = async () => {
            const rows = document.querySelectorAll('tbody tr').length;
            if (!moments.first && rows > 0 && document.querySelectorAll('.map .cell').length === 512) moments.first = painted();
            if (rows === 2000) {
              resolve({ first: await moments.first, whole: await painted() });
              return;
            }
            requestAnimationFrame(check);
          };
          check();
        }),
    );
    await host.page.evaluate(() => window.qvSendResult());
    const done = await rendered;
    const sent = await host.page.evaluate(() => window.qvResultSentAt);
    first.push(done.first - sent);
    whole.push(done.whole - sent);
    await host.page.close();
  }
  for (const [name, times] of [['first picture', first], ['whole table', whole]]) {
    const sorted = [...times].sort((a, b) => a - b);
    console.log(`${name}: median ${median(times).toFixed(0)} ms, fastest ${sorted[0].toFixed(0)} ms, slowest ${sorted.at(-1).toFixed(0)} ms`);
  }
} finally {
  await browser.close();
  await client.close();
  world.stop();
}
