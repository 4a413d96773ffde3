// The web version in Chromium: the browser backend over the modules the page build ships, served from
// a loopback HTTP server, with the virtual unit and with a WebHID unit answered by the engine module.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { cp, readdir, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { fixturePage, initScript, launch, serveFolder, watchProblems } from './harness.js';

// The web version's build (the page with both WebAssembly modules).
const dist = process.env.KORVEN_WEB_DIST;
let dir;
let server;
let browser;
let fakeHid;

before(async () => {
  if (!dist) throw new Error('KORVEN_WEB_DIST is not set: run the suite through ctest');
  const names = await readdir(join(dist, 'assets'));
  const asset = (re) => `/assets/${names.find((n) => re.test(n))}`;
  const define = {
    KORVEN_WEB_ASSETS: JSON.stringify({
      engineLoader: asset(/^korven_engine-.*\.mjs$/),
      webCore: asset(/^korven_web_core-.*\.wasm$/),
    }),
  };
  dir = await fixturePage('webBackend.js', { define });
  await cp(join(dist, 'assets'), join(dir, 'assets'), { recursive: true });
  await writeFile(join(dir, 'fixture.css'), ''); // the fixture has no styles of its own
  fakeHid = await initScript('fakeWebHid.js', { define });
  server = await serveFolder(dir);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (dir) await rm(dir, { recursive: true, force: true });
});

async function open(context) {
  const page = await context.newPage();
  const problems = watchProblems(page);
  await page.goto(`${server.url}/`);
  await page.waitForFunction(() => Boolean(window.korvenWeb));
  return { page, problems };
}

test('the virtual unit runs the firmware in the page; a written configuration survives a reload', async () => {
  const context = await browser.newContext();
  const { page, problems } = await open(context);
  const view = await page.evaluate(() => window.korvenWeb.connect('virtual'));
  assert.equal(view.description.transport, 'simulator');
  assert.equal(view.version.serial, 'DEMO000000000001');

  const moved = await page.evaluate(async () => {
    const web = window.korvenWeb;
    await web.simulateControl(0, 1, 4095);
    const events = await web.pollEvents();
    return events.filter((e) => e.event === 'control_moved' && e.kind === 0 && e.index === 1).map((e) => e.value);
  });
  assert.equal(moved.at(-1), 127);

  await page.evaluate(async () => {
    const web = window.korvenWeb;
    const draft = await web.configGet();
    draft.config.led.brightness = 81;
    await web.configSet(draft.config);
    await web.configCommit();
  });
  await page.reload();
  await page.waitForFunction(() => Boolean(window.korvenWeb));
  const after = await page.evaluate(async () => {
    await window.korvenWeb.connect('virtual');
    return (await window.korvenWeb.configGet()).config.led.brightness;
  });
  assert.equal(after, 81);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a WebHID unit answered by the engine module connects as usb:hid-1', async () => {
  const context = await browser.newContext();
  await context.addInitScript({ content: fakeHid });
  const { page, problems } = await open(context);
  const answer = await page.evaluate(async () => {
    const web = window.korvenWeb;
    const listed = await web.hidList();
    const view = await web.connect('usb');
    const rows = await web.devicesList();
    return { listed, view, rows };
  });
  assert.deepEqual(answer.listed, [{ path: 'hid-1', product: 'KORVEN', serial: '' }]);
  assert.equal(answer.view.description.transport, 'webhid');
  assert.equal(answer.view.version.serial, 'HID0000000000001');
  assert.deepEqual(
    answer.rows.map((r) => [r.id, r.simulated, r.selected]),
    [['usb:hid-1', false, true]],
  );
  assert.equal(await page.evaluate(() => window.korvenWeb.deviceDisplay()), null);
  await assert.rejects(
    page.evaluate(() => window.korvenWeb.simulateControl(0, 1, 100)),
    /Controls can only be simulated on the simulator/,
  );
  assert.deepEqual(problems, []);
  await context.close();
});
