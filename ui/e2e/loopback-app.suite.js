// korven-app in loopback mode as the only way to use it: file dialogs through the browser (a save is a
// download, an open an upload the app grants like a picked file), a terminate request with nobody to ask,
// and the page's preferences across a restart on the same port.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, startApp, waitFor } from './app.js';
import { openOnSim, requireSubject, withoutRefusedCommands } from './harness.js';

const SIM = process.env.KORVEN_SIM;
requireSubject({ env: ['KORVEN_APP', 'KORVEN_SIM'] });

let browser;
const running = [];
let scratch;

before(async () => {
  browser = await launchChromium();
  scratch = mkdtempSync(join(tmpdir(), 'korven-loopback-'));
});

after(async () => {
  await browser?.close();
  for (const stop of running.splice(0)) await stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const filesButton = (page, name) => page.locator('.category-pane[data-category="files"] button', { hasText: name });
const noticeText = (page, text) => page.locator('.notice .notice-text', { hasText: text }).waitFor();
const browserDialog = (page) => page.locator('dialog.korven-file-dialog');

async function filesCategory(page) {
  await page.locator('.tabs [data-page="device"]').click();
  await page.locator('.category[data-category="files"]').click();
  await page.locator('.category-pane[data-category="files"]').waitFor();
}

test('a preset saved as a download loads back as an upload; other files are refused and a cancel does nothing', async () => {
  const { app, context, page, problems } = await openOnSim(browser, running, { args: ['--dialogs', 'browser'] });
  await filesCategory(page);

  const downloading = page.waitForEvent('download');
  await filesButton(page, 'Save preset 1 to a file…').click();
  const download = await downloading;
  assert.equal(download.suggestedFilename(), 'Basic.toml');
  const saved = join(scratch, 'Basic.toml');
  await download.saveAs(saved);
  // Named as the browser saved it, not by the app's folder of this run.
  await noticeText(page, /^Saved Basic\.toml with OSC\.$/);
  const text = readFileSync(saved, 'utf8');
  assert.match(text, /^\[\[preset\]\]$/m);

  // The same file under another name, so the preset it loads shows that it came from the upload.
  const uploaded = join(scratch, 'Uploaded.toml');
  writeFileSync(uploaded, text.replace(/^name = "Basic"$/m, 'name = "Uploaded"'));
  assert.notEqual(readFileSync(uploaded, 'utf8'), text, 'the saved preset names itself Basic');

  const cases = [
    { file: uploaded, notice: /^Loaded Uploaded\.toml\.$/ },
    { file: join(scratch, 'notes.txt'), notice: 'Tobrin opens and saves .toml files.' },
  ];
  writeFileSync(cases[1].file, text);
  for (const { file, notice } of cases) {
    await filesButton(page, 'Load a file into preset 1…').click();
    await browserDialog(page).waitFor();
    assert.equal(await browserDialog(page).locator('strong').textContent(), 'Load preset');
    await browserDialog(page).locator('input[type="file"]').setInputFiles(file);
    await browserDialog(page).waitFor({ state: 'detached' });
    await noticeText(page, notice);
  }
  await page.locator('.tabs [data-page="edit"]').click();
  assert.equal(await page.locator('.preset-name-row input').inputValue(), 'Uploaded');

  // Cancelled: the dialog goes, nothing is loaded, and the next dialog opens as usual.
  await filesCategory(page);
  await filesButton(page, 'Load a file into preset 1…').click();
  await browserDialog(page).locator('button', { hasText: 'Cancel' }).click();
  await browserDialog(page).waitFor({ state: 'detached' });
  await filesButton(page, 'Load a file into preset 1…').click();
  await browserDialog(page).waitFor();
  await browserDialog(page).locator('button', { hasText: 'Cancel' }).click();
  await browserDialog(page).waitFor({ state: 'detached' });
  assert.equal((await app.invoke('config_get')).body.config.preset[0].name, 'Uploaded');
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});

test('a terminate request with no page to ask ends the app and says what it dropped', async () => {
  const cases = [
    { name: 'edits the page had not sent', unit: false, says: 'dropped edits the page had not sent' },
    { name: 'and a unit with an unwritten draft', unit: true, says: 'dropped the unwritten edits of 1 unit and edits the page had not sent' },
  ];
  for (const { name, unit, says } of cases) {
    const app = await startApp();
    running.push(() => app.stop());
    if (unit) {
      const connected = await app.invoke('connect', { target: 'simulator' });
      assert.equal(connected.status, 200, name);
      const text = 'schema_version = 1\n[[preset]]\nname = "Drums"\n';
      assert.equal((await app.invoke('preset_load_text', { n: 1, text, name: 'Drums' })).status, 200, name);
    }
    assert.equal((await app.invoke('edit_pending', { pending: true })).status, 200, name);
    // stop() sends SIGTERM and kills the app only when it has not ended by the deadline.
    const { code, signal } = await app.stop(15000);
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, name);
    assert.match(app.stderr(), new RegExp(`no page is open to ask before quitting; ${says}\\n`), name);
  }
});

test('with a page open the first terminate request asks it, a second one ends the app at once', async () => {
  const { app, context, page } = await openOnSim(browser, running);
  // An unwritten draft on the selected unit: the page asks about it.
  const text = 'schema_version = 1\n[[preset]]\nname = "Drums"\n';
  assert.equal((await app.invoke('preset_load_text', { n: 1, text, name: 'Drums' })).status, 200);
  const exited = new Promise((resolve) => app.child.once('exit', (code, signal) => resolve({ code, signal })));

  app.child.kill('SIGTERM');
  await page.locator('.confirm[role="alertdialog"]', { hasText: 'Unwritten edits will be lost.' }).waitFor({ timeout: 15000 });
  assert.equal(app.child.exitCode, null, 'the first request waits for the page');

  app.child.kill('SIGTERM');
  assert.deepEqual(await exited, { code: 0, signal: null });
  assert.match(app.stderr(), /asked again to quit; dropped the unwritten edits of 1 unit\n/);
  await context.close();
});

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

test('the theme chosen in the page is there again after the app restarts on its port', async () => {
  const port = await freePort();
  const context = await browser.newContext();
  const theme = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
  const open = async () => {
    const app = await startApp({ port });
    running.push(() => app.stop());
    assert.equal(app.port, port);
    const page = await context.newPage();
    await page.goto(app.url);
    await page.locator('.preferences-button').waitFor({ timeout: 15000 });
    return { app, page };
  };

  const first = await open();
  assert.equal(await theme(first.page), null, 'a new browser profile follows the system');
  await first.page.locator('.preferences-button').click();
  await first.page.locator('.sheet .layer-switch button', { hasText: /^Dark$/ }).click();
  await waitFor(async () => (await theme(first.page)) === 'dark');
  await first.page.close();
  assert.deepEqual(await first.app.stop(), { code: 0, signal: null });

  const second = await open();
  assert.equal(await theme(second.page), 'dark');
  await context.close();
});
