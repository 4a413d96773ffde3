// Firmware updates against korven-app's stand-in USB units: from a file over HID and through the boot
// drive, and the feed's firmware offer (a local feed signed with the test key; KORVEN_APP is the build
// that trusts it). Screenshots go to KORVEN_SHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, startApp, waitFor } from './app.js';
import { UI, requireSubject, watchProblems, withoutRefusedCommands } from './harness.js';

const SIM = process.env.KORVEN_SIM;
const SHOTS = process.env.KORVEN_SHOTS || null;
requireSubject({ env: ['KORVEN_APP', 'KORVEN_SIM'] });
const TEST_KEY = join(UI, '..', 'release', 'tests', 'fixtures', 'test-only-release.key');

let browser;
const running = [];

before(async () => {
  browser = await launchChromium();
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  for (const stop of running.splice(0)) await stop();
});

async function shot(page, name) {
  if (SHOTS) await page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true });
}

// A folder of the test's own, removed with it.
function folder(t) {
  const dir = mkdtempSync(join(tmpdir(), 'korven-fw-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// The release feed and its firmware image on 127.0.0.1; `set` fills them in once the image is known.
async function feedServer(t) {
  const content = { feed: '{}', image: Buffer.alloc(0) };
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    const headers = { 'access-control-allow-origin': '*', 'cache-control': 'no-store' };
    if (req.url === '/latest.json') res.writeHead(200, { ...headers, 'content-type': 'application/json' }).end(content.feed);
    else if (req.url === '/firmware/KORVEN-firmware-1.5.0.uf2') res.writeHead(200, { ...headers, 'content-type': 'application/octet-stream' }).end(content.image);
    else res.writeHead(404, headers).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return {
    url: `http://127.0.0.1:${server.address().port}/latest.json`,
    requests,
    set(feed, image) {
      content.feed = JSON.stringify(feed);
      content.image = image;
    },
  };
}

// The signature the app's firmware_trusted checks: the entry's list text signed with the test key.
function signFirmware(dir, version, sha256) {
  const file = join(dir, `list-${version}-${sha256.slice(0, 8)}`);
  writeFileSync(file, `KORVEN firmware list 1\nversion ${version}\nfile firmware/KORVEN-firmware-${version}.uf2\nsha256 ${sha256}\n`);
  execFileSync('minisign', ['-S', '-s', TEST_KEY, '-m', file, '-x', `${file}.minisig`, '-t', 'firmware'], { stdio: 'ignore' });
  return readFileSync(`${file}.minisig`, 'utf8');
}

// An app with a stand-in unit plugged and selected before the page opens.
async function openWithStandIn(t, { unit, args = [] }) {
  const app = await startApp({ testHooks: true, args, env: { KORVEN_SIM: SIM } });
  running.push(() => app.stop());
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  t.after(async () => {
    await context.close().catch(() => {});
    await app.stop();
  });
  assert.equal((await app.hook('hid/plug', JSON.stringify({ stand_in: true, ...unit }))).status, 200);
  await waitFor(async () => (await app.invoke('connection_get')).body?.version?.serial === unit.serial, {
    timeoutMs: 15000,
    what: `the unit ${unit.serial} connected`,
    held: async () => (await app.invoke('connection_get')).body,
  });
  const page = await context.newPage();
  const problems = watchProblems(page);
  await page.goto(app.url);
  await page.locator('.top-panel [data-control="key:pad:1:1"]').waitFor({ timeout: 15000 });
  return { app, page, problems };
}

async function standInImage(app, version, blocks) {
  const res = await fetch(`${app.origin}/test/firmware/image`, {
    method: 'POST',
    headers: app.session,
    body: JSON.stringify(blocks ? { version, blocks } : { version }),
  });
  assert.equal(res.status, 200);
  return Buffer.from(await res.arrayBuffer());
}

async function openFirmware(page) {
  if ((await page.locator('.editor[data-page="device"]').count()) === 0) await page.locator('.tabs button[data-page="device"]').click();
  await page.locator('.category[data-category="firmware"]').click();
  await page.locator('[data-section="firmware"]').waitFor();
}

// Every state the status view shows from now on, as [phase text, percent text] pairs in order.
async function recordStatus(page) {
  await page.evaluate(() => {
    const seen = [];
    window.firmwareSeen = seen;
    const note = () => {
      const box = document.querySelector('.fw-status');
      if (!box) return;
      const text = box.querySelector('.fw-phase, .fw-ask')?.textContent ?? '';
      const percent = box.querySelector('.fw-percent')?.textContent ?? '';
      const last = seen[seen.length - 1];
      if (!last || last[0] !== text || last[1] !== percent) seen.push([text, percent]);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  return () => page.evaluate(() => window.firmwareSeen.slice());
}

const phasesOf = (seen) => seen.map(([text]) => text).filter((text, i, all) => text && text !== all[i - 1]);

function inOrder(seen, wanted) {
  let at = 0;
  for (const w of wanted) {
    at = seen.indexOf(w, at);
    if (at < 0) return false;
  }
  return true;
}

// The bar under "Transferring" climbs: several values between 0 % and 100 %, never falling.
function assertClimbs(seen) {
  const percents = seen.filter(([text]) => text === 'Transferring').map(([, p]) => {
    assert.match(p, /^\d+%$/);
    return Number(p.slice(0, -1));
  });
  const between = percents.filter((p) => p > 0 && p < 100);
  assert.ok(new Set(between).size >= 2, `percents seen: ${percents.join(' ')}`);
  percents.forEach((p, i) => assert.ok(i === 0 || p >= percents[i - 1], `percents seen: ${percents.join(' ')}`));
}

const result = (page) => page.locator('[data-section="firmware"] .fw-result');

async function pickFile(app, page, path) {
  assert.equal((await app.hook('dialog/answer', JSON.stringify({ path }))).status, 200);
  await page.getByRole('button', { name: 'Update from a file…' }).click();
}

test('an update from a file on the stand-in unit: a text file is refused, an image is followed to its result', async (t) => {
  const dir = folder(t);
  const { app, page, problems } = await openWithStandIn(t, { unit: { path: 'hid-fw', serial: 'STANDIN0000001' } });
  await openFirmware(page);
  const section = page.locator('[data-section="firmware"]');
  await section.locator('.fw-method', { hasText: 'Over USB' }).waitFor();
  await section.getByText('Firmware 0.11.4. Version 1.4.1 is newer').waitFor();

  writeFileSync(join(dir, 'x.uf2'), 'not an image\n');
  await pickFile(app, page, join(dir, 'x.uf2'));
  await page.locator('.notice.error', { hasText: 'x.uf2 is not a UF2 image' }).waitFor();
  const asked = JSON.parse((await app.hook('dialog/asked')).text);
  assert.deepEqual(asked.at(-1).filters.map((f) => f.extensions), [['uf2']]);
  assert.equal((await app.invoke('firmware_status')).body.running, false);

  writeFileSync(join(dir, 'KORVEN-firmware-1.5.0.uf2'), await standInImage(app, '1.5.0'));
  const seen = await recordStatus(page);
  await pickFile(app, page, join(dir, 'KORVEN-firmware-1.5.0.uf2'));
  await waitFor(async () => (await seen()).some(([text, p]) => text === 'Transferring' && Number.parseInt(p, 10) >= 20), {
    timeoutMs: 20000,
    what: 'the transfer past 20 %',
    held: async () => ({
      seen: await seen(),
      notices: await page.locator('.notice').allTextContents(),
      status: (await app.invoke('firmware_status')).body,
    }),
  });
  await shot(page, 'firmware-mid-transfer');
  await result(page).filter({ hasText: /^0\.11\.4 → 0\.11\.5$/ }).waitFor({ timeout: 30000 });

  const states = await seen();
  assertClimbs(states);
  assert.ok(inOrder(phasesOf(states), ['Transferring', 'Waiting for the device', 'Done']), phasesOf(states).join(' | '));
  assert.equal(await page.locator('.fw-replug').count(), 0);
  // The unit came back on its new firmware and the page took it up again.
  await section.getByText('Firmware 0.11.5. Version 1.4.1 is newer').waitFor();
  assert.equal((await app.invoke('connection_get')).body.version.firmware, '0.11.5');
  assert.deepEqual(withoutRefusedCommands(problems), []);
});

test('the boot-drive stand-in: the drive road to its result, and the replug hint when the copy fails', async (t) => {
  const dir = folder(t);
  const drive = join(dir, 'root');
  const { app, page } = await openWithStandIn(t, {
    unit: { path: 'hid-boot', serial: 'STANDIN0000002', flags_off: 64 },
    args: ['--drive-root', drive],
  });
  await openFirmware(page);
  const section = page.locator('[data-section="firmware"]');
  await section.locator('.fw-method', { hasText: 'Through the RPI-RP2 drive' }).waitFor();

  const image = join(dir, 'KORVEN-firmware-1.5.0.uf2');
  writeFileSync(image, await standInImage(app, '1.5.0', 16));
  let seen = await recordStatus(page);
  await pickFile(app, page, image);
  await result(page).filter({ hasText: /^0\.11\.4 → 0\.11\.5$/ }).waitFor({ timeout: 30000 });
  const phases = phasesOf(await seen());
  assert.ok(inOrder(phases, ['Waiting for RPI-RP2', 'Copying', 'Waiting for the device', 'Done']), phases.join(' | '));
  await section.getByText('Firmware 0.11.5. Version 1.4.1 is newer').waitFor();

  // A folder in the way of the image on the drive: the copy fails, the unit stays in its boot ROM.
  mkdirSync(join(drive, 'Volumes', 'RPI-RP2', 'KORVEN-firmware-1.5.0.uf2'), { recursive: true });
  seen = await recordStatus(page);
  await pickFile(app, page, image);
  const replug = page.locator('.fw-replug', { hasText: 'Unplug KORVEN and plug it back in. It starts on 0.11.5. Then update again.' });
  await replug.first().waitFor({ timeout: 30000 });
  assert.match(await page.locator('.fw-result.error').first().textContent(), /^Cannot copy to .*KORVEN-firmware-1\.5\.0\.uf2: Is a directory$/);
  const failed = phasesOf(await seen());
  assert.ok(inOrder(failed, ['Waiting for RPI-RP2', 'Failed']), failed.join(' | '));
  assert.equal((await app.invoke('firmware_status')).body.failed_in, 'copying');
  await shot(page, 'firmware-replug');
});

// An app reading a feed whose firmware 1.5.0 is signed with the test key, with a stand-in on 0.11.4
// plugged and selected, and its page open. The feed names the SHA-256 of `signed` and serves `served`.
async function withOffer(t, { path, serial, served, signed = served }) {
  const dir = folder(t);
  const feed = await feedServer(t);
  const app = await startApp({ testHooks: true, args: ['--feed', feed.url], env: { KORVEN_SIM: SIM } });
  running.push(() => app.stop());
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  t.after(async () => {
    await context.close().catch(() => {});
    await app.stop();
  });
  const sha256 = createHash('sha256').update(await standInImage(app, '1.5.0', signed)).digest('hex');
  const entry = { version: '1.5.0', file: 'firmware/KORVEN-firmware-1.5.0.uf2', sha256, signature: signFirmware(dir, '1.5.0', sha256), notes: 'Faders settle faster.' };
  feed.set({ firmware: entry }, await standInImage(app, '1.5.0', served));
  assert.equal((await app.hook('hid/plug', JSON.stringify({ path, serial, stand_in: true }))).status, 200);
  await waitFor(async () => (await app.invoke('connection_get')).body?.version?.serial === serial, {
    timeoutMs: 15000,
    what: `the unit ${serial} connected`,
    held: async () => (await app.invoke('connection_get')).body,
  });
  const page = await context.newPage();
  const problems = watchProblems(page);
  await page.goto(app.url);
  const offer = page.getByRole('alertdialog', { name: 'Firmware 1.5.0 is available' });
  await offer.waitFor({ timeout: 20000 });
  return { app, feed, page, problems, offer };
}

test('the feed offers newer firmware once; the offer downloads, checks and installs it', async (t) => {
  const { app, feed, page, problems, offer } = await withOffer(t, { path: 'hid-offer', serial: 'STANDIN0000003', served: 256 });
  await offer.getByText('Faders settle faster.').waitFor();
  await shot(page, 'firmware-offer');
  await offer.getByRole('button', { name: 'Update to 1.5.0' }).click();

  await page.locator('[data-section="firmware"]').waitFor();
  const seen = await recordStatus(page);
  await result(page).filter({ hasText: /^0\.11\.4 → 0\.11\.5$/ }).waitFor({ timeout: 30000 });
  assertClimbs(await seen());
  assert.ok(feed.requests.includes('/firmware/KORVEN-firmware-1.5.0.uf2'), feed.requests.join(' '));
  assert.equal((await app.invoke('connection_get')).body.version.firmware, '0.11.5');
  assert.deepEqual(withoutRefusedCommands(problems), []);

  // Still behind the feed's firmware after a reload, the unit is not offered it again.
  await page.reload();
  await page.locator('.top-panel [data-control="key:pad:1:1"]').waitFor({ timeout: 15000 });
  await openFirmware(page);
  await page.locator('[data-section="firmware"]').getByText('Firmware 0.11.5. Version 1.5.0 is newer').waitFor({ timeout: 15000 });
  assert.equal(await page.getByRole('alertdialog').count(), 0);
});

test('a feed image that does not match its SHA-256 is refused before anything reaches the unit', async (t) => {
  // Signed as the feed names it, but the server hands out another image.
  const { app, page, offer } = await withOffer(t, { path: 'hid-sha', serial: 'STANDIN0000004', served: 8, signed: 9 });
  await offer.getByRole('button', { name: 'Update to 1.5.0' }).click();
  await page.locator('.notice.error', { hasText: 'Firmware 1.5.0 did not download intact. Try again.' }).waitFor({ timeout: 15000 });
  const job = (await app.invoke('firmware_status')).body;
  assert.deepEqual([job.running, job.done], [false, false]);
  const sent = JSON.parse((await app.hook('hid/received', JSON.stringify({ path: 'hid-sha' }))).text).reports;
  assert.equal(sent.filter((r) => r.cmd >= 0x70 && r.cmd <= 0x73).length, 0);
});
