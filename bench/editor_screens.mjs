// The editor screens in Chromium against korven-app and its korven-sim child: a full
// render of the edit page with all 24 keys selected, and with the MIDI assignment
// table shown (goal: under 16 ms each). A render is forced by switching the preset.
// Also the Device page: a render that switches between its General and Lights categories
// (goal: under 16 ms).
//   KORVEN_APP=... KORVEN_SIM=... node bench/editor_screens.mjs
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', 'ui');
const { launchChromium, startApp } = await import(join(ui, 'e2e/app.js'));

const RENDERS = 100;

// Each render is a click on one of `targets` in turn, timed up to the laid-out page: the click's
// own work, then the next frame from its start to the page laid out after the render it drew.
async function time(page, targets = ['.preset-strip [data-slot="1"]', '.preset-strip [data-slot="2"]']) {
  const times = await page.evaluate(
    async ([n, selectors]) => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const out = [];
      for (let i = 0; i < n; i++) {
        await frame();
        await frame();
        const target = document.querySelector(selectors[i % selectors.length]);
        // Frame callbacks run in the order they were asked for: this one before the render, the next after it.
        let frameStart = 0;
        requestAnimationFrame(() => (frameStart = performance.now()));
        const start = performance.now();
        target.click();
        const clicked = performance.now() - start;
        await new Promise((r) =>
          requestAnimationFrame(() => {
            void document.body.offsetHeight;
            r();
          }),
        );
        out.push(clicked + performance.now() - frameStart);
      }
      return out;
    },
    [RENDERS, targets],
  );
  times.sort((a, b) => a - b);
  return { p50: times[Math.floor(times.length / 2)], p95: times[Math.floor(times.length * 0.95)] };
}

if (!process.env.KORVEN_APP || !process.env.KORVEN_SIM) {
  console.log('editor_screens: set KORVEN_APP and KORVEN_SIM');
  process.exit(0);
}
const browser = await launchChromium();
const app = await startApp({});
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.goto(app.url);
  await page.locator('.top-panel [data-control="key:pad:1:1"]').waitFor({ timeout: 30000 });
  await page.waitForTimeout(1500);
  await page.locator('.top-panel [data-control="key:pad:1:1"]').click();
  await page.keyboard.press('Control+a');
  await page.locator('.element-editor .editor-heading', { hasText: '24 keys' }).waitFor();
  const keys = await time(page);
  await page.locator('.top-panel').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Escape');
  await page.locator('[data-category="assignments"]').first().click();
  await page.locator('.assign-table').waitFor();
  const table = await time(page);
  // For comparison on a loaded machine: the same page with an empty tab.
  await page.locator('[data-category="mine"]').first().click();
  const bare = await time(page);
  await page.locator('.tabs button[data-page="device"]').click();
  await page.locator('.category[data-category="general"]').click();
  await page.locator('.category-pane[data-category="general"]').waitFor();
  const device = await time(page, ['.category[data-category="lights"]', '.category[data-category="general"]']);
  const f = (v) => v.toFixed(1);
  console.log(`edit page, 24 keys selected: p50 ${f(keys.p50)} ms, p95 ${f(keys.p95)} ms (goal < 16 ms)`);
  console.log(`edit page, MIDI table shown: p50 ${f(table.p50)} ms, p95 ${f(table.p95)} ms (goal < 16 ms)`);
  console.log(`edit page, nothing selected, empty tab (reference): p50 ${f(bare.p50)} ms, p95 ${f(bare.p95)} ms`);
  console.log(`Device page, General and Lights in turn: p50 ${f(device.p50)} ms, p95 ${f(device.p95)} ms (goal < 16 ms)`);
} finally {
  await browser.close();
  await app.stop();
}
