// The published page in Chromium with no desktop bridge: it picks the browser backend, opens the
// firmware running in the page when nothing is on USB, plays it from the panel and keeps what it wrote.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { readdir } from 'node:fs/promises';
import { initScript, launch, serveFolder, watchProblems } from './harness.js';
import { waitFor } from './app.js';

// The web version's build (the page with both WebAssembly modules).
const dist = process.env.KORVEN_WEB_DIST;
let server;
let browser;
let fakeHid;

before(async () => {
  if (!dist) throw new Error('KORVEN_WEB_DIST is not set: run the suite through ctest');
  const names = await readdir(join(dist, 'assets'));
  const asset = (re) => `/assets/${names.find((n) => re.test(n))}`;
  const define = {
    KORVEN_WEB_ASSETS: JSON.stringify({ engineLoader: asset(/^korven_engine-.*\.mjs$/), webCore: asset(/^korven_web_core-.*\.wasm$/) }),
  };
  fakeHid = await initScript('fakeWebHid.js', { define });
  server = await serveFolder(dist);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage(context) {
  const page = await context.newPage();
  const problems = watchProblems(page);
  await page.goto(`${server.url}/`);
  await page.locator('.top-panel [data-control="key:pad:1:1"]').waitFor({ timeout: 20000 });
  return { page, problems };
}

// Lit pixels per row of the panel's OLED, read back from the path of lit runs the panel draws.
function oledRows(page) {
  return page.evaluate(() => {
    const d = document.querySelector('.top-panel svg.oled-pixels path.oled-lit').getAttribute('d') || '';
    const rows = new Array(64).fill(0);
    for (const [, , y, w] of d.matchAll(/M(\d+) (\d+)h(\d+)/g)) rows[Number(y)] += Number(w);
    return rows;
  });
}

test('the demo plays from the panel: fader 1 dragged to the top reads 127 and fills the gauge on the OLED', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const { page, problems } = await openPage(context);
  await page.getByText('Demo', { exact: true }).first().waitFor();
  // The demo's note offers the USB connection and nothing more.
  const note = page.locator('.panel-hint.demo-note');
  await note.locator('.demo-connect').waitFor();
  const usable = await note.locator('.demo-connect').isEnabled();
  assert.deepEqual(await note.evaluate((n) => [...n.childNodes].map((c) => c.textContent)), [
    'The demo plays like KORVEN, but timing and light may differ from the real unit.',
    'Connect KORVEN over USB',
    ...(usable ? [] : ['Needs Chrome or Edge on a computer']),
  ]);
  await page.locator('.tabs [data-page="device"]').click();
  await page.locator('.top-panel .playable').first().waitFor();
  const widest = async () => Math.max(...(await oledRows(page)).slice(32));
  const before = await widest();

  const box = await page.locator('[data-control="fader:1"]').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y - 40, { steps: 8 });
  await page.mouse.up();
  await page.waitForFunction(() => document.querySelector('[data-control="fader:1"] .control-value')?.textContent === '127');
  // The unit draws the gauge of what fader 1 sent: a bar across the screen's width.
  let rows = [];
  const deadline = Date.now() + 15000; // a loaded machine draws late
  while (Date.now() < deadline && Math.max(...(rows = await oledRows(page)).slice(32)) < 110) await page.waitForTimeout(50);
  assert.ok(Math.max(...rows.slice(32)) >= 110, `gauge bar rows ${rows.slice(32)} (before the move ${before})`);
  await page.screenshot({ path: join(tmpdir(), 'korven-web-page-device.png') });
  // At the top of its travel the cap stands above the top of its slot, the group's first shape.
  const cap = await page.locator('[data-control="fader:1"] .outline').boundingBox();
  const slot = await page.locator('[data-control="fader:1"] rect').first().boundingBox();
  assert.ok(cap.y < slot.y, 'the cap stays at the top');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a preset name written to the demo is there again after a reload', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const { page, problems } = await openPage(context);
  const name = page.locator('.preset-name-row input');
  await name.fill('Lab');
  await name.press('Tab');
  await page.locator('.unwritten').waitFor();
  await page.locator('.write-button').click();
  await page.locator('.notice', { hasText: 'Written to the device.' }).waitFor();
  await page.locator('.unwritten').waitFor({ state: 'detached' });

  await page.reload();
  await page.locator('.top-panel [data-control="key:pad:1:1"]').waitFor({ timeout: 20000 });
  await page.waitForFunction(() => document.querySelector('.preset-name-row input')?.value === 'Lab');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a unit the browser already granted is taken up at start instead of the demo', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addInitScript({ content: fakeHid });
  const { page, problems } = await openPage(context);
  // Touch selection is offered for real units only.
  await page.getByText('Select by touch').waitFor();
  assert.equal(await page.getByText('Demo', { exact: true }).count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the feed is read again when the page is shown and an hour has passed since the last check, one check at a time', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  // The page's Date.now is the test's; its timers run as usual.
  const start = Date.parse('2026-03-02T09:00:00Z');
  await context.clock.setFixedTime(start);
  // Each feed request waits for the test's answer: the version of the web version it offers.
  const answers = [];
  await context.route('**/latest.json', (route) => {
    answers.push((version) => route.fulfill({ json: { web: { version, notes: `Version ${version}.` } } }));
  });
  await context.addInitScript(() => {
    window.feedAsked = 0;
    const fetchFirst = window.fetch;
    window.fetch = (address, options) => {
      if (String(address).endsWith('latest.json')) window.feedAsked++;
      return fetchFirst(address, options);
    };
  });
  // The tab left and come back to; answers how often the page has asked for the feed once what the
  // change set off has run (a task after it).
  const showPage = (page, state) =>
    page.evaluate(async (s) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => s });
      document.dispatchEvent(new Event('visibilitychange'));
      await new Promise((r) => setTimeout(r));
      return window.feedAsked;
    }, state);
  const offer = (page, version) => page.locator(`.confirm[aria-label="KORVEN Tobrin ${version} is available"]`);
  const { page, problems } = await openPage(context);

  await waitFor(() => answers.length === 1);
  await showPage(page, 'hidden');
  assert.equal(await showPage(page, 'visible'), 1, 'the check at start is still on its way');
  answers[0]('1.2.4');
  await offer(page, '1.2.4').getByRole('button', { name: 'Later' }).click();

  const cases = [
    { name: 'shown within the hour', at: start + 3600000 - 1, state: 'visible', asked: 1 },
    { name: 'an hour on, hidden', at: start + 3600000, state: 'hidden', asked: 1 },
    { name: 'an hour on, shown', at: start + 3600000, state: 'visible', asked: 2 },
  ];
  for (const c of cases) {
    await context.clock.setFixedTime(c.at);
    if (c.state === 'visible') await showPage(page, 'hidden');
    assert.equal(await showPage(page, c.state), c.asked, c.name);
  }
  await waitFor(() => answers.length === 2);
  answers[1]('1.3.0');
  await offer(page, '1.3.0').waitFor();
  assert.deepEqual(await offer(page, '1.3.0').locator('.confirm-actions button').allTextContents(), ['Later', 'Reload']);
  assert.deepEqual(problems, []);
  await context.close();
});
