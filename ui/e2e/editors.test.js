// The editor screens against korven-app in loopback mode and its korven-sim child:
// what the fader, knob and key editors, the shift rows, the preset's light, the
// assignment table and copy and paste do to the document and the panel.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { launchChromium, startApp } from './app.js';
import { watchProblems, withoutRefusedCommands } from './harness.js';

const SIM = process.env.KORVEN_SIM;
const DATA = 'app.ostrelwerk.korven-tobrin';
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

async function openFresh() {
  const app = await startApp({ testHooks: true, env: { KORVEN_SIM: SIM } });
  running.push(() => app.stop());
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const problems = watchProblems(page);
  await page.goto(app.url);
  await page.locator('.top-panel [data-control="key:pad:1:1"]').waitFor({ timeout: 15000 });
  return { app, context, page, problems };
}

const control = (page, id) => page.locator(`.top-panel [data-control="${id}"]`);
const group = (page, name) => page.locator('.element-editor').getByRole('group', { name, exact: true });

async function labelIs(page, id, text) {
  await page.waitForFunction(
    ([sel, want]) => (document.querySelector(sel)?.getAttribute('aria-label') ?? '').endsWith(`, ${want}`),
    [`.top-panel [data-control="${id}"]`, text],
  );
}

async function typeInto(input, text) {
  await input.fill(text);
  await input.press('Tab');
}

// The document the page holds now, as the app last answered it.
async function documentOf(app) {
  const { body } = await app.invoke('config_get');
  return body.config;
}

test('fader and knob editor: CC, resolution with the CC memory, dead zones', { skip }, async () => {
  const { context, page, problems } = await openFresh();
  await control(page, 'fader:2').click();
  await page.locator('.element-editor .editor-heading', { hasText: /^Fader 2$/ }).waitFor();
  await labelIs(page, 'fader:2', 'CC17');

  await typeInto(group(page, 'Sends').locator('input').first(), '40');
  await labelIs(page, 'fader:2', 'CC40');
  await group(page, 'Resolution').getByRole('button', { name: '14-bit' }).click();
  await page.locator('.notice', { hasText: 'CC 40 → 8. 14-bit uses CC 0–31 and sends the fine half on CC + 32.' }).waitFor();
  await labelIs(page, 'fader:2', 'CC8/40');
  assert.equal(await group(page, 'Sends').locator('input').first().inputValue(), '8');
  await group(page, 'Resolution').getByRole('button', { name: '7-bit' }).click();
  await labelIs(page, 'fader:2', 'CC40');

  await control(page, 'pot:1').click();
  await page.locator('.element-editor .editor-heading', { hasText: /^Knob 1$/ }).waitFor();
  await typeInto(group(page, 'Low end').locator('input[type="text"]'), '20');
  await page.locator('.travel-note', { hasText: '80% of travel active' }).waitFor();
  await typeInto(group(page, 'High end').locator('input[type="text"]'), '30');
  await page.locator('.travel-note', { hasText: '50% of travel active' }).waitFor();
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});
