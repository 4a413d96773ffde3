// The page frame in Chromium: time to the first render with a draft (goal: under
// 1 s), a full render of the edit page, panel included (goal: p95 under 16 ms),
// and renders while nothing happens for 10 s (goal: none).
//   node bench/page_frame.mjs            the page over the fake app of the page's tests
//   KORVEN_APP=... KORVEN_SIM=... node bench/page_frame.mjs   korven-app and its virtual unit
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', 'ui');
const { fixturePage, serveFolder } = await import(join(ui, 'e2e/harness.js'));
const { launchChromium, startApp } = await import(join(ui, 'e2e/app.js'));

const RENDERS = 200;

// Installed before the page script: when the preset bar first appears, and every replacement of the page.
function watchPage() {
  window.__bench = { firstDraft: null, renders: 0 };
  new MutationObserver(() => {
    const app = document.getElementById('app');
    if (!app) return;
    if (window.__bench.firstDraft === null && app.querySelector('.preset-bar')) window.__bench.firstDraft = performance.now();
    if (!window.__bench.watching) {
      window.__bench.watching = true;
      new MutationObserver(() => (window.__bench.renders += 1)).observe(app, { childList: true });
    }
  }).observe(document, { childList: true, subtree: true });
}

async function measure(page) {
  await page.waitForFunction(() => window.__bench.firstDraft !== null, null, { timeout: 30000 });
  const firstDraft = await page.evaluate(() => window.__bench.firstDraft);
  // Let start-up finish (first polls, the preview push) before timing.
  await page.waitForTimeout(1500);
  // One render per frame, as the page renders: the previous render's layout is not counted twice.
  const { times, settled } = await page.evaluate(async (n) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const out = { times: [], settled: [] };
    for (let i = 0; i < n; i++) {
      await frame();
      await frame();
      const slot = document.querySelector(`.preset-strip [data-slot="${(i % 2) + 1}"]`);
      const start = performance.now();
      slot.click();
      out.times.push(performance.now() - start);
      void document.body.offsetHeight;
      out.settled.push(performance.now() - start);
    }
    return out;
  }, RENDERS);
  settled.sort((a, b) => a - b);
  times.sort((a, b) => a - b);
  const mean = times.reduce((a, b) => a + b, 0) / times.length;
  const p95 = times[Math.floor(times.length * 0.95)];
  await page.mouse.move(900, 600);
  const before = await page.evaluate(() => window.__bench.renders);
  await page.waitForTimeout(10000);
  const idle = (await page.evaluate(() => window.__bench.renders)) - before;
  const laidOut = settled[Math.floor(settled.length * 0.95)];
  return { firstDraft, mean, p95, laidOut, idle };
}

let result;
let against;
const browser = await launchChromium();
try {
  if (process.env.KORVEN_APP) {
    against = 'korven-app with its korven-sim child';
    const app = await startApp({});
    try {
      const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
      await context.addInitScript(watchPage);
      const page = await context.newPage();
      await page.goto(app.url);
      result = await measure(page);
    } finally {
      await app.stop();
    }
  } else {
    against = 'the fake app of the page tests';
    const server = await serveFolder(await fixturePage('frame.js'));
    try {
      const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
      await context.addInitScript(watchPage);
      const page = await context.newPage();
      await page.goto(server.url);
      result = await measure(page);
    } finally {
      await server.close();
    }
  }
} finally {
  await browser.close();
}

console.log(`page frame against ${against}`);
console.log(`  first render with a draft   ${result.firstDraft.toFixed(0)} ms   (goal under 1000 ms)`);
console.log(`  full render of the edit page mean ${result.mean.toFixed(2)} ms, p95 ${result.p95.toFixed(2)} ms over ${RENDERS}   (goal p95 under 16 ms)`);
console.log(`  the same with its style and layout            p95 ${result.laidOut.toFixed(2)} ms`);
console.log(`  renders over 10 s idle       ${result.idle}   (goal 0)`);
