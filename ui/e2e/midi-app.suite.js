// The MIDI monitor and MIDI learn against korven-app on a JACK server of the suite's
// own (dummy driver), with a small RtMidi peer as the other software.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { launchChromium, startApp, waitFor } from './app.js';
import { requireSubject, watchProblems, withoutRefusedCommands } from './harness.js';

const SIM = process.env.KORVEN_SIM;
const PEER = process.env.KORVEN_MIDI_PEER;
requireSubject({ env: ['KORVEN_APP', 'KORVEN_SIM', 'KORVEN_MIDI_PEER'], commands: ['jackd', 'jack_wait', 'flock', 'pgrep'] });

let browser;
const running = [];
const SERVER = `korven-ui-${process.pid}`;
const SHOTS = process.env.KORVEN_SHOTS || tmpdir();
const JACK_ENV = { JACK_DEFAULT_SERVER: SERVER, JACK_NO_START_SERVER: '1' };

// Closes the child's input (the peer and the server's shell end on that), then signals it if it
// lingers.
async function stopChild(child) {
  const ended = () => child.exitCode !== null || child.signalCode !== null;
  if (ended()) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.stdin?.end();
  const term = setTimeout(() => child.kill('SIGTERM'), 5000);
  const kill = setTimeout(() => child.kill('SIGKILL'), 10000);
  await exited;
  clearTimeout(term);
  clearTimeout(kill);
}

// Waits for a condition; on time-out the error says what was awaited.
async function until(what, check, { timeoutMs = 10000, everyMs = 25 } = {}) {
  try {
    await waitFor(check, { timeoutMs, everyMs });
  } catch {
    throw new Error(`${typeof what === 'function' ? what() : what} (waited ${timeoutMs / 1000} s)`);
  }
}

// JACK keeps a small table of servers in /dev/shm, and a server that was killed keeps its slot
// for good: the suites that start one take turns through a lock file, and the one whose turn it
// is clears what dead servers left behind when no jackd runs at all. The shell holds the lock and
// stops jackd when its standard input closes or it is signalled, so the server ends with this process
// however it ends.
// Synchronous mode (-S): in the default one a client late for its cycle on a loaded machine has its
// MIDI dropped.
const JACK_SCRIPT = `exec 9>>/tmp/korven-tests-jack.lock
flock 9
pgrep -x jackd >/dev/null || rm -rf /dev/shm/jack*
jackd -S -n "$0" -r -d dummy </dev/null &
jack=$!
trap 'kill $jack' HUP INT TERM
read -r _
kill $jack
wait $jack`;

// Answers why the server did not come up, or null once it runs.
async function startJack() {
  const child = spawn('sh', ['-c', JACK_SCRIPT, SERVER], {
    env: { ...process.env, ...JACK_ENV },
    stdio: ['pipe', 'ignore', 'pipe'],
  });
  let said = '';
  child.stderr.on('data', (d) => (said += d));
  running.push(() => stopChild(child));
  const runs = () =>
    spawnSync('jack_wait', ['-c', '-s', SERVER], { env: { ...process.env, ...JACK_ENV }, timeout: 5000 }).stdout?.toString().trim() === 'running';
  try {
    // The turn may wait on another suite's server.
    await until('jackd', () => child.exitCode !== null || runs(), { timeoutMs: 90000, everyMs: 200 });
  } catch {
    return `jackd did not start within 90 s: ${said.trim()}`;
  }
  return child.exitCode === null ? null : `jackd ended at once: ${said.trim()}`;
}

async function startPeer(t) {
  const child = spawn(PEER, ['peer'], { env: { ...process.env, ...JACK_ENV }, stdio: ['pipe', 'pipe', 'pipe'] });
  t.after(() => stopChild(child));
  const lines = [];
  let said = '';
  child.stderr.on('data', (d) => (said += d));
  createInterface({ input: child.stdout }).on('line', (l) => lines.push(l));
  await until(() => `the MIDI peer did not say "ready"; it said: ${said.trim() || '(nothing)'}`, () => lines.includes('ready') || child.exitCode !== null);
  assert.equal(child.exitCode, null, `the MIDI peer ended: ${said.trim()}`);
  return { lines, send: (hex) => child.stdin.write(`${hex}\n`) };
}

// Why the server is not there; the checks fail with it rather than pass unseen.
let noJack = null;

before(async () => {
  noJack = await startJack();
  if (!noJack) browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  for (const stop of running.splice(0).reverse()) await stop();
});

async function openApp(t) {
  const app = await startApp({ testHooks: true, args: ['--midi', 'jack'], env: { KORVEN_SIM: SIM, ...JACK_ENV } });
  t.after(() => app.stop());
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  t.after(() => context.close());
  const page = await context.newPage();
  const problems = watchProblems(page);
  await page.goto(app.url);
  await page.locator('.top-panel [data-control="key:pad:1:1"]').waitFor({ timeout: 15000 });
  return { app, page, problems };
}

const names = (body) => (Array.isArray(body) ? body : []).map((p) => (typeof p === 'string' ? p : p.name));

// The app lists a port once JACK has it registered.
async function portNamed(app, command, pattern) {
  let seen = [];
  await until(
    () => `${command} never listed a port like ${pattern}; it listed ${JSON.stringify(seen)}`,
    async () => (seen = names((await app.invoke(command)).body)).some((n) => pattern.test(n)),
  );
  return seen.find((n) => pattern.test(n));
}

test('the monitor logs the peer’s messages newest first and sends to the peer', async (t) => {
  assert.equal(noJack, null);
  const peer = await startPeer(t);
  const { app, page, problems } = await openApp(t);
  const input = await portNamed(app, 'midi_ports', /^peer out:/);
  const output = await portNamed(app, 'midi_out_ports', /^peer in:/);

  await page.locator('.tabs [data-page="device"]').click();
  await page.locator('.category-list [data-category="midi"]').click();
  const monitor = page.locator('.midi-monitor');
  await monitor.waitFor({ timeout: 10000 });
  await monitor.locator('.field', { hasText: 'Inputs' }).locator('button', { hasText: 'Refresh ports' }).click();
  const summary = page.locator('[data-section="midiMonitor"] .section-summary');
  assert.equal(await summary.textContent(), 'Stopped');
  await monitor.locator(`input[data-port="${input}"]`).check({ timeout: 10000 });
  await summary.filter({ hasText: input }).waitFor({ timeout: 10000 });
  let opened = [];
  await until(
    () => `midi_opened never held ${input}; it held ${JSON.stringify(opened)}`,
    async () => (opened = (await app.invoke('midi_opened')).body).includes(input),
  );

  peer.send('B2 07 40');
  peer.send('90 3C 64');
  const lines = monitor.locator('.monitor-line .midi-text');
  await lines.first().filter({ hasText: 'Note On C3 (60) vel 100' }).waitFor({ timeout: 10000 });
  assert.deepEqual(await lines.allTextContents(), ['Ch 1  Note On C3 (60) vel 100', 'Ch 3  CC 7 = 64']);
  assert.equal(await monitor.locator('.monitor-line .midi-port').first().textContent(), input);
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, 'korven-tools-midi-monitor.png') });

  // The sender starts on note on, channel 1, 36, 127.
  await monitor.locator('.field', { hasText: 'Send to' }).locator('.dropdown button').click();
  await page.locator('.menu-item', { hasText: output }).click();
  await monitor.locator('button', { hasText: /^Send$/ }).click();
  await monitor.locator('.monitor-line.sent .midi-port', { hasText: `to ${output}` }).waitFor({ timeout: 10000 });
  await until(
    () => `the peer never got 90 24 7F; it printed ${JSON.stringify(peer.lines)}; the app said: ${app.stderr().slice(-2000)}`,
    () => peer.lines.includes('in 90 24 7F'),
  );
  assert.deepEqual(withoutRefusedCommands(problems), []);
});

test('learn on fader 2 ignores a note, then takes CC 7 on channel 3 from the peer', async (t) => {
  assert.equal(noJack, null);
  const peer = await startPeer(t);
  const { app, page, problems } = await openApp(t);
  await portNamed(app, 'midi_ports', /^peer out:/);
  await page.locator('.top-panel [data-control="fader:2"]').click();
  await page.locator('.learn button', { hasText: 'Learn' }).click({ timeout: 10000 });
  const waiting = page.locator('.learn.waiting');
  await waiting.locator('strong', { hasText: 'Move a control in your software' }).waitFor({ timeout: 10000 });
  await waiting.locator('.learn-ignored', { hasText: 'Nothing received yet' }).waitFor({ timeout: 10000 });
  await waiting.getByText(/^on peer out:/).waitFor({ timeout: 10000 });
  peer.send('90 3C 64');
  await waiting.locator('.learn-ignored', { hasText: 'Ignored Ch 1 Note On C3 (60) vel 100' }).waitFor({ timeout: 10000 });
  peer.send('B2 07 40');
  await page.locator('.notice', { hasText: 'CC 7 on channel 3' }).waitFor({ timeout: 30000 });
  let fader = null;
  await until(
    () => `fader 2 never became cc 7 on channel 3; it is ${JSON.stringify(fader)}`,
    async () => {
      const { body } = await app.invoke('config_get');
      fader = (body.config?.preset?.[0]?.fader ?? []).find((f) => f.index === 2) ?? null;
      return fader?.cc === 7 && fader?.channel === 3;
    },
  );
  // Learning stops once it took a message.
  await waiting.waitFor({ state: 'detached', timeout: 10000 });
  assert.deepEqual(withoutRefusedCommands(problems), []);
});
