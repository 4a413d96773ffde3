// The OSC page against korven-app and its virtual unit (a real korven-sim), with
// liblo's oscdump and oscsend as the other software on free loopback ports.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { launchChromium, waitFor } from './app.js';
import { openOnSim, requireSubject, withoutRefusedCommands } from './harness.js';

const SIM = process.env.KORVEN_SIM;
requireSubject({ env: ['KORVEN_APP', 'KORVEN_SIM'], commands: ['oscdump', 'oscsend'] });
const SHOTS = tmpdir();

let browser;
const running = [];

before(async () => {
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  for (const stop of running.splice(0).reverse()) await stop();
});

// A UDP port that nothing holds right now.
async function freeUdpPort() {
  const s = createSocket('udp4');
  await new Promise((r) => s.bind(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

// oscdump on a port; its lines as they come, without the time tag it puts first.
async function oscDump(port) {
  const child = spawn('oscdump', ['-L', String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  createInterface({ input: child.stdout }).on('line', (l) => lines.push(l.replace(/^[0-9a-f]+\.[0-9a-f]+ /, '')));
  running.push(async () => {
    if (child.exitCode === null) {
      child.kill('SIGKILL');
      await new Promise((r) => child.once('exit', r));
    }
  });
  // oscdump says nothing when it is ready: give it a datagram until one shows.
  await waitFor(async () => {
    spawnSync('oscsend', ['127.0.0.1', String(port), '/probe']);
    return lines.some((l) => l.startsWith('/probe'));
  }, { timeoutMs: 10000, everyMs: 100 });
  return lines;
}

function oscSend(port, ...args) {
  const r = spawnSync('oscsend', ['127.0.0.1', String(port), ...args]);
  assert.equal(r.status, 0, String(r.stderr));
}

async function openOscPage(t) {
  const { app, context, page, problems } = await openOnSim(browser, null, { t });
  await page.locator('.tabs [data-page="osc"]').click();
  await page.locator('.page-title', { hasText: 'OSC bridge' }).waitFor();
  return { app, context, page, problems };
}

const category = (page, id) => page.locator(`.category-list [data-category="${id}"]`).click();
const pressOn = (field) => field.locator('.layer-switch button', { hasText: /^On$/ }).click();
const pressOff = (field) => field.locator('.layer-switch button', { hasText: /^Off$/ }).first().click();

// Both waits below failed once each under load and never when rerun; a timeout says what the page showed.
async function shownOrTell(app, page, locator) {
  await locator.waitFor().catch(async (error) => {
    const shown = await page
      .evaluate(() => ({
        notices: [...document.querySelectorAll('.notice')].map((n) => n.textContent),
        destinations: [...document.querySelectorAll('.target-summary')].map((n) => n.textContent),
        fields: [...document.querySelectorAll('.target-edit input')].map((i) => `${i.value} invalid=${i.getAttribute('aria-invalid')}`),
        errors: [...document.querySelectorAll('.target-edit .field-error')].map((n) => `${n.textContent} hidden=${n.hidden}`),
        focused: document.activeElement?.outerHTML.slice(0, 100),
      }))
      .catch(() => null);
    const osc = (await app.invoke('config_get').catch(() => null))?.body?.osc;
    throw new Error(`${error.message}\nshown: ${JSON.stringify(shown)}\nconfig osc: ${JSON.stringify(osc)}`);
  });
}

async function fillAndCommit(input, text) {
  await input.fill(text);
  await input.press('Tab');
}

test('OSC on: a test reaches the main destination, commands from outside reach the unit, and lines show as text', async (t) => {
  const dumpPort = await freeUdpPort();
  const lines = await oscDump(dumpPort);
  const { app, context, page, problems } = await openOscPage(t);
  await category(page, 'bridge');

  // The receive port must be free too: take one, then point the main destination at oscdump.
  const recvPort = await freeUdpPort();
  await category(page, 'receive');
  await fillAndCommit(page.locator('.field', { hasText: 'Receive port' }).locator('input'), String(recvPort));
  await category(page, 'bridge');
  await page.locator('[data-destination="main"]').click();
  const host = page.locator('.target-edit .field', { hasText: 'Host' }).locator('input');
  await fillAndCommit(host, `127.0.0.1:${dumpPort}`);
  await shownOrTell(app, page, page.locator('.target-summary', { hasText: `127.0.0.1:${dumpPort}` }));

  await pressOn(page.locator('.field', { hasText: /^OSC/ }).first());
  await page.locator('[data-osc-status]', { hasText: /^Sending (from|to 3 destinations from) / }).waitFor({ timeout: 10000 });
  await page.locator('.target-result button', { hasText: 'Send test' }).first().click();
  await waitFor(() => lines.some((l) => l.startsWith('/korven/ping')));
  await page.locator('.target-result .result-line', { hasText: /^Sent \d\d:\d\d:\d\d/ }).first().waitFor({ timeout: 5000 });
  await page.screenshot({ path: join(SHOTS, 'korven-tools-osc-send.png') });

  await category(page, 'monitor');
  oscSend(recvPort, '/korven/preset', 'i', '3');
  await page.locator('.monitor-line', { hasText: 'preset 3' }).filter({ has: page.locator('.monitor-verb', { hasText: 'received' }) }).first().waitFor({ timeout: 10000 });
  await waitFor(async () => {
    const { body } = await app.invoke('devices_list');
    return Array.isArray(body) && body.some((u) => u.selected && u.active_preset === 3);
  });
  oscSend(recvPort, '/korven/oled/line/1', 's', '<b>bold</b>');
  const markup = page.locator('.monitor-line', { hasText: '<b>bold</b>' }).first();
  await markup.waitFor({ timeout: 10000 });
  assert.equal(await page.locator('.monitor-lines b').count(), 0, 'a received line is text, not markup');
  await page.screenshot({ path: join(SHOTS, 'korven-tools-osc-monitor.png') });

  // Another socket takes the receive port: the page says so.
  const blocker = createSocket('udp4');
  const blockedPort = await freeUdpPort();
  await new Promise((r) => blocker.bind(blockedPort, '0.0.0.0', r));
  running.push(() => new Promise((r) => blocker.close(r)));
  await category(page, 'receive');
  await fillAndCommit(page.locator('.field', { hasText: 'Receive port' }).locator('input'), String(blockedPort));
  await page
    .locator('[data-receive-state]', { hasText: `Port ${blockedPort} is in use by another app; nothing comes in until it is free` })
    .waitFor({ timeout: 10000 });

  // An IPv6 host is refused where it is typed.
  await category(page, 'bridge');
  await fillAndCommit(page.locator('.target-edit .field', { hasText: 'Host' }).locator('input'), '::1');
  await shownOrTell(app, page, page.locator('.target-edit .field-error', { hasText: 'Use an IPv4 address' }));

  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});

test('destinations: a rename follows the messages, a delete right after it asks with the new name and the count, and the counters reset', async (t) => {
  const { app, context, page, problems } = await openOscPage(t);
  await category(page, 'bridge');
  const mapping = (await app.invoke('mapping_get')).body.mapping;
  assert.ok(mapping.target.some((t) => t.name === 'QLab'), 'the built-in mapping has a QLab destination');
  const using = mapping.binding.filter((b) => b.target === 'QLab').length;
  await page.locator('[data-destination="QLab"]').click();

  // The app's answer to the rename is held back until Delete has been clicked: the page must not ask
  // about, or delete, the destination under the name it had before.
  let release;
  const held = new Promise((r) => (release = r));
  await page.route('**/invoke/mapping_set', async (route) => {
    const response = await route.fetch();
    await held;
    await route.fulfill({ response });
  }, { times: 1 });
  await fillAndCommit(page.locator('.target-edit .field', { hasText: 'Name' }).locator('input'), 'Show');
  await waitFor(async () => {
    const m = (await app.invoke('mapping_get')).body.mapping;
    return m.target.some((t) => t.name === 'Show') && m.binding.filter((b) => b.target === 'Show').length === using;
  });
  await page.locator('.target-edit button', { hasText: 'Delete' }).click();
  release();
  const question = page.locator('.confirm', { hasText: /messages send to/ });
  await question.waitFor();
  assert.equal(await question.locator('p').first().innerText(), `${using} messages send to Show. They stop sending if Show is deleted.`);
  await page.locator('.confirm button', { hasText: 'Cancel' }).click();
  await page.locator('.confirm').waitFor({ state: 'detached' });
  assert.ok((await app.invoke('mapping_get')).body.mapping.target.some((t) => t.name === 'Show'), 'Cancel keeps it');

  await page.locator('.target-edit button', { hasText: 'Delete' }).click();
  await page.locator('.confirm button', { hasText: 'Delete' }).click();
  await waitFor(async () => !(await app.invoke('mapping_get')).body.mapping.target.some((t) => t.name === 'Show'));
  await page.locator('[data-destination="Show"]').waitFor({ state: 'detached' });

  await category(page, 'monitor');
  await page.locator('.osc-stats button', { hasText: 'Reset counts' }).click();
  await page.locator('.osc-stats table').waitFor();
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});

// Points the main destination at a port and turns OSC on, through the page.
async function sendTo(page, port) {
  await category(page, 'bridge');
  await page.locator('[data-destination="main"]').click();
  await fillAndCommit(page.locator('.target-edit .field', { hasText: 'Host' }).locator('input'), `127.0.0.1:${port}`);
  await page.locator('.target-summary', { hasText: `127.0.0.1:${port}` }).waitFor();
  await pressOn(page.locator('.field', { hasText: /^OSC/ }).first());
  await page.locator('[data-osc-status]', { hasText: /^Sending / }).waitFor({ timeout: 10000 });
}

// The control's editor on the Edit page, open at its OSC category.
async function openOscOf(page, control) {
  await page.locator('.tabs [data-page="edit"]').click();
  await page.locator(`.top-panel [data-control="${control}"]`).click();
  await page.locator('.element-editor .category-list [data-category="osc"]').click();
  await page.locator('.osc-section').waitFor();
}

test('per control: a fader’s built-in address, switched off for it alone, and a message added to a pad', async (t) => {
  const dumpPort = await freeUdpPort();
  const lines = await oscDump(dumpPort);
  const { app, context, page, problems } = await openOscPage(t);
  const recvPort = await freeUdpPort();
  await category(page, 'receive');
  await fillAndCommit(page.locator('.field', { hasText: 'Receive port' }).locator('input'), String(recvPort));
  await sendTo(page, dumpPort);

  await openOscOf(page, 'fader:2');
  await page.locator('.osc-row[data-template="fader"]').waitFor();
  await page.screenshot({ path: join(SHOTS, 'korven-tools-fader-osc.png') });
  const move = (index, value) => app.invoke('simulate_control', { kind: 0, index, value });
  await move(2, 3000);
  await waitFor(() => lines.some((l) => l.startsWith('/korven/fader/2 ')));

  await pressOff(page.locator('.osc-row[data-template="fader"]'));
  await waitFor(async () => (await app.invoke('mapping_get')).body.mapping.template.find((t) => t.kind === 'fader').addresses?.['fader:2'] === '');
  const mark = lines.length;
  await move(2, 500);
  await move(1, 1000);
  await waitFor(() => lines.slice(mark).some((l) => l.startsWith('/korven/fader/1 ')));
  assert.equal(lines.slice(mark).filter((l) => l.startsWith('/korven/fader/2 ')).length, 0, 'fader 2 is off; fader 1 still sends');

  await openOscOf(page, 'key:pad:1:1');
  await page.locator('.osc-section button', { hasText: 'Add OSC message' }).click();
  const address = page.locator('.osc-action').last().locator('.osc-action-head input').first();
  await address.waitFor();
  const problem = page.locator('.osc-action').last().locator('.osc-action-head .field-error');
  await address.fill('/a /b');
  await problem.filter({ hasText: 'No spaces' }).waitFor();
  await address.fill('/x/{foo}');
  await problem.filter({ hasText: '{foo} is not a placeholder' }).waitFor();
  await fillAndCommit(address, '/scene/go');
  await waitFor(async () => (await app.invoke('mapping_get')).body.mapping.binding.some((b) => b.source === 'key:pad:1:1' && b.address === '/scene/go'), { timeoutMs: 30000 });
  // Held until the message is out: a press shorter than the unit's debounce is no press.
  await app.invoke('simulate_control', { kind: 2, index: 0, value: 1 });
  await waitFor(() => lines.some((l) => l.startsWith('/scene/go')));
  await app.invoke('simulate_control', { kind: 2, index: 0, value: 0 });

  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});
