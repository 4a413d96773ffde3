// The update check and the self-update against korven-app built with the release tests' key: a release
// server on 127.0.0.1 serves the feed the page reads, the update list and the signed release, and the
// app installs into a folder of the test's own. Screenshots go to KORVEN_SHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, startApp, waitFor } from './app.js';
import { requireSubject, watchProblems, withoutRefusedCommands } from './harness.js';
import { firmwareEntry, otherKey, releaseArchive, releaseComment, releaseFile, sha256, sign, startFeedServer } from './feedServer.js';

const SIM = process.env.KORVEN_SIM;
const PROGRAM = process.env.KORVEN_APP_TESTKEY;
const SHOTS = process.env.KORVEN_SHOTS || null;
requireSubject({ env: ['KORVEN_APP_TESTKEY', 'KORVEN_SIM'] });

const FEED = {
  app: {
    version: '1.3.0',
    items: ['Presets can be compared side by side.', 'Writing to the unit takes half the time.'],
    items_ja: ['プリセットを並べて比べられます。', '本体への書き込みが半分の時間で終わります。'],
  },
  web: { version: '1.3.0', notes: 'The web version follows the app.' },
};
const OFFER = 'KORVEN Tobrin 1.3.0 is available';
const FEED_PATH = '/feed/latest.json';
const IMAGE_PATH = '/feed/firmware/KORVEN-firmware-1.5.0.uf2';

let browser;
let server;
let app;
let home;
let folder;
// korven-app's standard output, line by line: its page address, and a second one once it has restarted.
const printed = [];

before(async () => {
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  browser = await launchChromium();
  server = await startFeedServer();
  server.put(FEED_PATH, FEED);
  home = mkdtempSync(join(tmpdir(), 'korven-feed-app-'));
  folder = join(home, 'app');
  mkdirSync(folder);
  writeFileSync(join(folder, 'installed.txt'), 'the release before');
  app = await startApp({
    program: PROGRAM,
    testHooks: true,
    env: { KORVEN_SIM: SIM },
    args: ['--feed', server.feedUrl, '--update-endpoint', server.updateUrl, '--install-folder', folder],
  });
  printed.push(app.url);
  let pending = '';
  app.child.stdout.on('data', (chunk) => {
    pending += chunk;
    for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
      printed.push(pending.slice(0, end).trim());
      pending = pending.slice(end + 1);
    }
  });
});

after(async () => {
  await browser?.close();
  await app?.stop();
  await server?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

const feedAsked = () => server.requests.filter((p) => p === FEED_PATH).length;

async function shot(page, name) {
  if (SHOTS) await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

// A fresh browser profile on the app's page; `storage` is put in place before the page's script runs.
async function openPage(t, { storage = null, url = app.url, onPage = null } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  t.after(() => context.close().catch(() => {}));
  if (storage) await context.addInitScript((entries) => Object.entries(entries).forEach(([k, v]) => localStorage.setItem(k, v)), storage);
  const page = await context.newPage();
  const problems = watchProblems(page);
  onPage?.(page);
  await page.goto(url);
  await panelShown(page);
  return { page, problems };
}

const panelShown = (page) => page.locator('.top-panel [data-control="key:pad:1:1"]').waitFor({ timeout: 15000 });
const offerWindow = (page, title = OFFER) => page.locator(`.confirm[aria-label="${title}"]`);
const told = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('korven-tobrin.updates-told') ?? '[]'));

async function openPreferences(page) {
  await page.locator('.preferences-button').click();
  await page.locator('.sheet .preferences').waitFor();
}

async function openCategory(page, id) {
  if ((await page.locator('.editor[data-page="device"]').count()) === 0) await page.locator('.tabs button[data-page="device"]').click();
  await page.locator(`.category[data-category="${id}"]`).click();
  await page.locator(`.category-pane[data-category="${id}"]`).waitFor();
}

const checksSwitch = (page, state) =>
  page.locator('.sheet .field', { hasText: 'Check when Tobrin opens' }).locator('.layer-switch button', { hasText: new RegExp(`^${state}$`) });

// Chromium logs a 404 answer as a failed resource; the page handles it itself.
const without404 = (problems) => withoutRefusedCommands(problems).filter((p) => !/status of 404\b/.test(p));

test('a newer app is offered once in the update window with its notes, and What is new tells the opened version once', async (t) => {
  const { page, problems } = await openPage(t);
  const offer = offerWindow(page);
  await offer.waitFor();
  assert.deepEqual(await offer.locator('ul[lang="en"] li').allTextContents(), FEED.app.items);
  assert.deepEqual(await offer.locator('ul[lang="ja"] li').allTextContents(), FEED.app.items_ja);
  assert.deepEqual(await offer.locator('.confirm-actions button').allTextContents(), ['Later', 'Update and restart']);
  await shot(page, 'offer-window');
  await offer.getByRole('button', { name: 'Later' }).click();
  await offer.waitFor({ state: 'detached' });
  assert.deepEqual(await told(page), ['tobrin 1.3.0']);

  // Told once: neither a reload nor a second check offers it again. About shows the newer version once
  // the check has its feed, so by then the offer would have been made.
  const asked = feedAsked();
  await page.reload();
  await panelShown(page);
  await openPreferences(page);
  const version = page.locator('.about-version');
  await version.filter({ hasText: /^1\.2\.3\. Version 1\.3\.0 is newer$/ }).waitFor();
  assert.equal(feedAsked(), asked + 1);
  await checksSwitch(page, 'Off').click();
  await version.filter({ hasText: /^1\.2\.3$/ }).waitFor();
  await checksSwitch(page, 'On').click();
  await version.filter({ hasText: /^1\.2\.3\. Version 1\.3\.0 is newer$/ }).waitFor();
  assert.equal(feedAsked(), asked + 2);
  assert.equal(await page.locator('.confirm').count(), 0);
  assert.deepEqual(await told(page), ['tobrin 1.3.0']);

  // The page was used with 1.2.0 before: it tells once what 1.2.3 brought.
  await page.evaluate(() => localStorage.setItem('korven-tobrin.opened-version', '1.2.0'));
  await page.reload();
  const whatsNew = offerWindow(page, 'KORVEN Tobrin is now 1.2.3');
  await whatsNew.waitFor();
  assert.equal(await whatsNew.locator('ul[lang="en"] li').count(), 2);
  assert.equal(await whatsNew.locator('ul[lang="ja"] li').count(), 2);
  await whatsNew.getByRole('button', { name: 'OK' }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem('korven-tobrin.opened-version')), '1.2.3');
  await page.reload();
  await panelShown(page);
  assert.equal(await page.locator('.confirm').count(), 0);
  assert.deepEqual(without404(problems), []);
});

test('with update checks off no feed is asked; switching them on checks at once and offers', async (t) => {
  const asked = feedAsked();
  // A page used before with this version: no What's new.
  const { page, problems } = await openPage(t, { storage: { 'korven-tobrin.updates': 'false', 'korven-tobrin.opened-version': '1.2.3' } });
  await openPreferences(page);
  await page.locator('.about-version', { hasText: /^1\.2\.3$/ }).waitFor();
  assert.equal(feedAsked(), asked);
  assert.equal(await page.locator('.confirm').count(), 0);

  await checksSwitch(page, 'On').click();
  await offerWindow(page).waitFor();
  assert.equal(feedAsked(), asked + 1);
  assert.equal(await page.evaluate(() => localStorage.getItem('korven-tobrin.updates')), 'true');
  assert.deepEqual(without404(problems), []);
});

test('a feed that answers 404 offers nothing and About keeps the page version alone', async (t) => {
  server.drop(FEED_PATH);
  t.after(() => server.put(FEED_PATH, FEED));
  const asked = server.requests.length;
  const { page, problems } = await openPage(t);
  await waitFor(() => server.requests.slice(asked).includes(FEED_PATH));
  await openPreferences(page);
  const about = page.locator('.sheet .field', { hasText: 'Tobrin' }).filter({ has: page.locator('.about-version') });
  assert.equal(await about.locator('.about-version').textContent(), '1.2.3');
  assert.equal(await about.locator('button').count(), 0);
  assert.equal(await page.locator('.confirm').count(), 0);
  assert.deepEqual(without404(problems), []);
});

test('a firmware entry reaches a USB unit once when signed by the trusted key; another SHA-256 and a missing image are refused with their texts', async (t) => {
  const serial = 'E6610000FEED0001';
  const path = '/dev/hidraw-feed0';
  await app.hook('hid/plug', JSON.stringify({ path, serial }));
  t.after(async () => {
    await app.hook('hid/unplug', JSON.stringify({ path }));
    server.put(FEED_PATH, FEED);
    server.drop(IMAGE_PATH);
  });
  await waitFor(async () => (await app.invoke('connection_get')).body?.version?.serial === serial, {
    timeoutMs: 15000,
    what: `the unit ${serial} connected`,
    held: async () => (await app.invoke('connection_get')).body,
  });

  const image = Buffer.concat([Buffer.alloc(1024, 0x5a), Buffer.from('OSWK-0002\x001.5.0\x00')]);
  const notes = { items: ['Keys answer sooner.'], items_ja: ['キーの反応が速くなりました。'] };
  const cases = [
    { name: 'signed by another key', entry: firmwareEntry('1.5.0', image, { secretKey: otherKey(home) }), served: true, offered: false },
    { name: 'another SHA-256', entry: firmwareEntry('1.5.0', image, { hash: sha256(Buffer.from('another image')) }), served: true, offered: true, text: 'Firmware 1.5.0 did not download intact. Try again.' },
    { name: 'the image missing', entry: firmwareEntry('1.5.0', image), served: false, offered: true, text: 'Firmware 1.5.0 could not be downloaded from the KORVEN site (404).' },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      server.put(FEED_PATH, { ...FEED, firmware: { ...c.entry, ...notes } });
      if (c.served) server.put(IMAGE_PATH, image);
      else server.drop(IMAGE_PATH);
      // Told of the app offer already: only the firmware can be offered here.
      const trusted = [];
      const { page, problems } = await openPage(t, {
        storage: { 'korven-tobrin.updates-told': JSON.stringify(['tobrin 1.3.0']), 'korven-tobrin.opened-version': '1.2.3' },
        onPage: (page) =>
          page.on('response', async (r) => {
            if (r.url().endsWith('/invoke/plugin%3Akorven-release%7Cfirmware_trusted')) trusted.push(await r.text());
          }),
      });
      await page.locator('.device-name', { hasText: path }).waitFor();
      await waitFor(() => trusted.length === 1);
      assert.deepEqual(trusted, [c.offered ? 'true' : 'false']);
      const offered = () => page.evaluate(() => JSON.parse(localStorage.getItem('korven.firmwareOffered') ?? '[]'));
      if (!c.offered) {
        await openCategory(page, 'firmware');
        assert.equal(await page.locator('.confirm').count(), 0);
        assert.deepEqual(await offered(), []);
        return;
      }
      const offer = offerWindow(page, 'Firmware 1.5.0 is available');
      await offer.waitFor();
      assert.deepEqual(await offer.locator('ul[lang="en"] li').allTextContents(), notes.items);
      assert.deepEqual(await offer.locator('ul[lang="ja"] li').allTextContents(), notes.items_ja);
      assert.deepEqual(await offered(), [`${serial} 1.5.0`]);
      await shot(page, 'firmware-offer-window');
      await offer.getByRole('button', { name: 'Update to 1.5.0' }).click();
      await page.locator('.category-pane[data-category="firmware"]').waitFor();
      await page.locator('.notice.error .notice-text', { hasText: c.text }).first().waitFor();
      assert.equal((await app.invoke('firmware_status')).body.running, false);
      assert.deepEqual(without404(problems), []);
    });
  }
});

// Last: the app it runs against becomes the installed release.
test('the self-update refuses a wrong offer, a bad signature and missing files with their texts, then installs and a new app serves', async (t) => {
  const { page } = await openPage(t);
  // Every text the notice line shows, in order.
  await page.evaluate(() => {
    window.noticesSeen = [];
    const note = () => {
      const text = document.querySelector('.notice .notice-text')?.textContent;
      if (text && window.noticesSeen.at(-1) !== text) window.noticesSeen.push(text);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  // The notice line shows in the frame and again on an open sheet.
  const failure = (text) => page.locator('.notice.error').filter({ has: page.locator('.notice-text', { hasText: text }) }).first();

  // The new release starts the app built here again, with the arguments it is given.
  const program = { text: `#!/bin/sh\nexec '${PROGRAM}' "$@"\n`, mode: 0o755 };
  const archive = releaseArchive({ 'korven-app': program, 'filler.bin': { text: randomBytes(300000) } });
  const signed = sign(archive, releaseComment('1.3.0'));
  // The offer window's action, then About's for each retry.
  const attempts = [
    {
      name: 'another version offered',
      setUp: () => server.offerRelease('1.2.4', archive, sign(archive, releaseComment('1.2.4'))),
      text: /^Update failed\. The update list offers 1\.2\.4 instead of 1\.3\.0\.$/,
    },
    {
      name: 'signed with another key',
      setUp: () => server.offerRelease('1.3.0', archive, sign(archive, releaseComment('1.3.0'), otherKey(home))),
      text: /^Update failed\. The download did not finish: \S.*$/,
    },
    {
      name: 'the release file missing',
      setUp: () => {
        server.offerRelease('1.3.0', archive, signed);
        server.drop(`/app/${releaseFile('1.3.0')}`);
      },
      text: /^Update failed\. The download did not finish: Download request failed with status: 404$/,
    },
    {
      name: 'the update list missing',
      setUp: () => server.drop('/app/update.json'),
      text: /^Update failed\. The update list could not be read: \S.*$/,
    },
  ];
  const offer = offerWindow(page);
  await offer.waitFor();
  for (const [i, attempt] of attempts.entries()) {
    attempt.setUp();
    if (i === 0) await offer.getByRole('button', { name: 'Update and restart' }).click();
    else {
      if ((await page.locator('.sheet .preferences').count()) === 0) await openPreferences(page);
      await page.locator('.sheet .field', { hasText: 'Tobrin' }).getByRole('button', { name: 'Update and restart' }).click();
    }
    await failure(attempt.text).waitFor();
    assert.equal(await failure(attempt.text).getByRole('button', { name: 'Download' }).count(), 1, attempt.name);
    assert.deepEqual(readdirSync(folder), ['installed.txt'], attempt.name);
  }

  server.offerRelease('1.3.0', archive, signed);
  // The restart call ends without an answer, or with "The app is quitting." as the loop ends first.
  let restartSettled = false;
  const restartCall = (r) => decodeURIComponent(new URL(r.url()).pathname) === '/invoke/plugin:korven-release|restart';
  page.on('requestfailed', (r) => (restartSettled ||= restartCall(r)));
  page.on('requestfinished', (r) => (restartSettled ||= restartCall(r)));
  // Besides its address, the app prints a line once it runs: only addresses count here.
  const addresses = () => printed.filter((line) => /^https?:\/\//.test(line));
  const lines = addresses().length;
  // The release comes in two parts: the page shows how far the download is while the rest waits.
  const sendRest = server.holdBody(`/app/${releaseFile('1.3.0')}`, 100000);
  await page.locator('.sheet .field', { hasText: 'Tobrin' }).getByRole('button', { name: 'Update and restart' }).click();
  await page.locator('.notice .notice-text', { hasText: /^Downloading KORVEN Tobrin 1\.3\.0… \d+%$/ }).first().waitFor();
  sendRest();
  await waitFor(() => addresses().length > lines, { timeoutMs: 30000 });
  const seen = await page.evaluate(() => window.noticesSeen);
  // This attempt's notices. The page draws once a frame, so a step of the download may be merged
  // into the next one, but the percentages never go back and installing comes after them.
  const attempt = seen.slice(seen.findLastIndex((s) => s.startsWith('Update failed.')) + 1);
  const percents = attempt.map((s) => /^Downloading KORVEN Tobrin 1\.3\.0… (\d+)%$/.exec(s)?.[1]).filter(Boolean).map(Number);
  assert.ok(percents.length >= 1, seen.join(' | '));
  assert.deepEqual(percents, [...percents].sort((a, b) => a - b), seen.join(' | '));
  assert.ok(percents.at(-1) <= 100, seen.join(' | '));
  assert.equal(attempt.at(-1), 'Installing KORVEN Tobrin 1.3.0…', seen.join(' | '));
  assert.deepEqual(readdirSync(folder).sort(), ['filler.bin', 'korven-app']);

  await waitFor(() => restartSettled);

  // The process became the installed release, which serves its page on a new address.
  const next = new URL(addresses().at(-1));
  assert.notEqual(next.href, app.url);
  const { page: fresh, problems: freshProblems } = await openPage(t, { url: next.href });
  const state = await fresh.evaluate(() => window.korvenHost.invoke('plugin:korven-release|state', {}));
  assert.deepEqual(state, { updatesItself: true });
  assert.equal(await fresh.evaluate(() => window.korvenTestFeed), server.feedUrl);
  assert.deepEqual(without404(freshProblems), []);

  // The old app went away without answering the restart (a while ago now): that is no failure.
  const after = await page.evaluate(() => window.noticesSeen);
  assert.equal(after.at(-1), 'Installing KORVEN Tobrin 1.3.0…', after.join(' | '));
  assert.equal(await page.locator('.notice.error').count(), 0);
});
