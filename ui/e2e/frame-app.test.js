// The page against korven-app in loopback mode and its virtual unit, a real korven-sim
// child (KORVEN_SIM); nothing on USB. Every test starts from a fresh data folder.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { launchChromium, runScenario, waitFor } from './app.js';
import { openOnSim, requireSubject, withoutRefusedCommands } from './harness.js';

const SIM = process.env.KORVEN_SIM;
const DATA = 'app.ostrelwerk.korven-tobrin';

requireSubject({ env: ['KORVEN_APP', 'KORVEN_SIM'] });

let browser;
const running = [];

before(async () => {
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  for (const stop of running.splice(0)) await stop();
});

const openFresh = () => openOnSim(browser, running);

async function rename(page, text) {
  const name = page.locator('.preset-name-row input');
  await name.fill(text);
  await name.press('Tab');
  await page.locator('.unwritten', { hasText: 'Preset 1 not written' }).waitFor();
}

function freePort() {
  return new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A korven-sim serving on a socket; it ends with this process.
async function serveSim(port) {
  const child = spawn(SIM, ['--serve', '--port', String(port), '--exit-with-parent'], { stdio: ['ignore', 'ignore', 'pipe'] });
  running.push(async () => {
    if (child.exitCode === null) {
      child.kill('SIGKILL');
      await new Promise((r) => child.once('exit', r));
    }
  });
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('korven-sim did not start serving')), 10000);
    createInterface({ input: child.stderr }).on('line', (line) => {
      if (line.startsWith('korven-sim listening')) {
        clearTimeout(timer);
        resolve();
      }
    });
  });
}

test('the page selects the virtual unit by itself and draws its whole panel', async () => {
  const { context, page, problems } = await openFresh();
  const count = (prefix) => page.locator(`.top-panel [data-control^="${prefix}"]`).count();
  assert.deepEqual([await count('fader:'), await count('pot:'), await count('key:')], [4, 4, 24]);
  await page.locator('.device-menu .device-name', { hasText: /^Virtual$/ }).waitFor();
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});

test('a rename is marked unwritten, undone with Ctrl+Z, redone with Ctrl+Y, written with Ctrl+S and kept on the unit', async () => {
  const { app, context, page, problems } = await openFresh();
  const name = page.locator('.preset-name-row input');
  const before = await name.inputValue();
  await rename(page, 'Drums');

  await page.locator('.top-panel').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Control+z');
  await page.waitForFunction((old) => document.querySelector('.preset-name-row input')?.value === old, before);
  assert.equal(await page.locator('.unwritten').count(), 0);
  await page.keyboard.press('Control+y');
  await page.waitForFunction(() => document.querySelector('.preset-name-row input')?.value === 'Drums');
  await page.locator('.unwritten').waitFor();

  await page.keyboard.press('Control+s');
  await page.locator('.notice', { hasText: 'Written to the device.' }).waitFor();
  await page.locator('.unwritten').waitFor({ state: 'detached' });
  assert.equal(await name.inputValue(), 'Drums');
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();

  // End the app first (nothing is unwritten, so it quits at once); the image outlives it.
  const flash = join(app.configHome, DATA, 'virtual-flash.bin');
  const ended = new Promise((resolve) => app.child.once('exit', (code) => resolve(code)));
  app.child.kill('SIGTERM');
  assert.equal(await ended, 0);
  // The child ends with the app; until then it may still hold the image.
  let lines = [];
  await waitFor(async () => {
    lines = await runScenario(flash, 'config-grep Drums\n').catch(() => []);
    return lines.length > 0;
  });
  assert.ok(lines.some((l) => l.endsWith(' config-grep name = "Drums"')), lines.join('\n'));
});

test('a unit opened beside the virtual one is listed and edited; going back brings the unwritten name back', async () => {
  const { context, page, problems } = await openFresh();
  const before = await page.locator('.preset-name-row input').inputValue();
  await rename(page, 'Drums');
  const port = await freePort();
  await serveSim(port);
  const opened = await page.evaluate((target) => window.korvenHost.invoke('connect', { target }), `socket:127.0.0.1:${port}`);
  assert.equal(opened.description.path, `127.0.0.1:${port}`);

  // One unit-list poll (2 s) brings the page to the new unit.
  await page.locator('.device-face .muted', { hasText: '2' }).waitFor({ timeout: 4000 });
  await page.waitForFunction((old) => document.querySelector('.preset-name-row input')?.value === old, before);
  assert.equal(await page.locator('.unwritten').count(), 0);

  // The menu stays open across the renders that land while the page settles after the switch.
  const nameNow = () => page.evaluate(() => document.querySelector('.preset-name-row input')?.value);
  await page.locator('.device-menu .menu-trigger').click();
  await page.getByRole('menuitem', { name: /Virtual/ }).click();
  await waitFor(async () => (await nameNow()) === 'Drums', { timeoutMs: 15000 });
  await page.locator('.unwritten', { hasText: 'Preset 1 not written' }).waitFor();
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});

test('a quit request with unwritten edits asks once; Cancel keeps the app, Quit ends it with 0', async () => {
  const { app, context, page, problems } = await openFresh();
  await rename(page, 'Drums');
  const dialog = page.locator('.confirm[role="alertdialog"]');

  await page.evaluate(() => {
    window.__heard = 0;
    window.korvenHost.listen('quit-requested', () => (window.__heard += 1));
  });
  await app.hook('emit?event=quit-requested', 'null');
  await dialog.waitFor();
  assert.equal(await dialog.locator('p').first().innerText(), 'Unwritten edits will be lost.');
  await app.hook('emit?event=quit-requested', 'null');
  await page.waitForFunction(() => window.__heard === 2);
  // The page answers the app only after the dialog has gone; a second dialog queued behind
  // the first would be on the page by then.
  const answered = page.waitForResponse((r) => r.url().endsWith('/invoke/quit_cancelled'));
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await answered;
  assert.equal(await dialog.count(), 0);
  assert.equal(app.child.exitCode, null);
  assert.equal((await app.invoke('bridge_log')).status, 200, 'still answering');

  await app.hook('emit?event=quit-requested', 'null');
  await dialog.waitFor();
  assert.equal(await page.locator('.confirm[role="alertdialog"]').count(), 1);
  const exited = new Promise((resolve) => app.child.once('exit', (code) => resolve(code)));
  // Polls that meet the quitting app are answered 503.
  await dialog.getByRole('button', { name: 'Quit' }).click();
  assert.equal(await exited, 0);
  assert.deepEqual(withoutRefusedCommands(problems).filter((p) => !/status of 503|Failed to fetch|ERR_CONNECTION_REFUSED|net::/.test(p)), []);
  await context.close();
});

test('on the Device page a fader dragged to the top reads 127 and the unit does not pull it back', async () => {
  const { context, page, problems } = await openFresh();
  await page.locator('.tabs [data-page="device"]').click();
  // Timed out once on a busy 2-core run and never alone: a timeout says what the page showed.
  await page
    .locator('.top-panel .playable')
    .first()
    .waitFor()
    .catch(async (error) => {
      const shown = await page
        .evaluate(() => ({
          tab: document.querySelector('.tabs [aria-current], .tabs .current, .tabs [aria-selected="true"]')?.textContent,
          editor: document.querySelector('.editor')?.getAttribute('data-page'),
          panel: document.querySelector('.top-panel')?.getAttribute('role'),
          groups: document.querySelector('.top-panel [data-control="fader:1"]')?.getAttribute('class'),
          device: document.querySelector('.device-menu .device-name')?.textContent,
          notices: [...document.querySelectorAll('.notice')].map((n) => n.textContent),
        }))
        .catch(() => null);
      throw new Error(`${error.message}\nshown: ${JSON.stringify(shown)}`);
    });
  const box = await page.locator('[data-control="fader:1"]').boundingBox();
  const reported = page.waitForResponse(async (r) => r.url().endsWith('/invoke/poll_events') && (await r.text()).includes('"control_moved"'));
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y - 40, { steps: 8 });
  await page.mouse.up();
  const value = () => page.evaluate(() => document.querySelector('[data-control="fader:1"] .control-value')?.textContent);
  await page.waitForFunction(() => document.querySelector('[data-control="fader:1"] .control-value')?.textContent === '127');
  // The unit reported the move; the next poll starts only once that answer was taken in.
  await reported;
  await page.waitForResponse((r) => r.url().endsWith('/invoke/poll_events'));
  assert.equal(await value(), '127');
  // At the top of its travel the cap stands above the top of its slot, the group's first shape.
  const cap = await page.locator('[data-control="fader:1"] .outline').boundingBox();
  const slot = await page.locator('[data-control="fader:1"] rect').first().boundingBox();
  assert.ok(cap.y < slot.y, 'the cap stays at the top');
  await page.screenshot({ path: join(tmpdir(), 'korven-frame-app-device.png') });
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});
