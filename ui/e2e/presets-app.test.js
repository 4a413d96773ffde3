// The Device page, "Your presets", the file sections and calibration against korven-app in
// loopback mode with korven-sim as the virtual unit. Every test starts from a fresh data folder;
// file dialogs are answered through the app's test hooks.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium, startApp, waitFor } from './app.js';
import { watchProblems, withoutRefusedCommands } from './harness.js';

const SIM = process.env.KORVEN_SIM;
const DATA = 'app.ostrelwerk.korven-tobrin';
const SHOTS = process.env.KORVEN_SCREENSHOTS || null;
const skip = !process.env.KORVEN_APP || !SIM ? 'KORVEN_APP and KORVEN_SIM name the programs (ctest sets them)' : false;

let browser;
const running = [];

before(async () => {
  if (!skip) browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  for (const stop of running.splice(0)) await stop();
});

// `prepare(dataFolder)` runs before the app starts, to lay out its kept lists.
async function openFresh(prepare) {
  const app = await startApp({ testHooks: true, env: { KORVEN_SIM: SIM } });
  running.push(() => app.stop());
  const data = join(app.configHome, DATA);
  if (prepare) prepare(data);
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const problems = watchProblems(page);
  await page.goto(app.url);
  await page.locator('.top-panel [data-control="key:pad:1:1"]').waitFor({ timeout: 15000 });
  return { app, data, context, page, problems };
}

async function shot(page, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

const notice = (page, text) => page.locator('.notice', { hasText: text }).waitFor();

async function devicePage(page, category) {
  await page.locator('.tabs [data-page="device"]').click();
  await page.locator('.device-title').waitFor();
  if (category) {
    await page.locator(`.category[data-category="${category}"]`).click();
    await page.locator(`.category-pane[data-category="${category}"]`).waitFor();
  }
}

test('the Device page names the virtual unit and lists its categories with the calibration summary', { skip }, async () => {
  const { context, page, problems } = await openFresh();
  await devicePage(page);
  assert.equal(await page.locator('.device-title').textContent(), 'Virtual');
  const labels = await page.locator('.category .category-label').allTextContents();
  assert.ok(labels.indexOf('Calibration') >= 0 && labels.indexOf('Calibration') < labels.indexOf('Files'), labels.join(','));
  assert.equal(await page.locator('.category[data-category="calibration"] .category-summary').textContent(), 'Not calibrated');
  await devicePage(page, 'files');
  const titles = await page.locator('.category-pane .section-title').allTextContents();
  assert.deepEqual(titles, ['Preset 1, Basic', 'All 8 presets', 'Other devices', 'Everything on KORVEN']);
  await shot(page, 'files-category');
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});
