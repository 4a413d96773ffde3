// Starts the real korven-app for Playwright suites and opens its page in Debian's chromium.
//
//   const app = await startApp({ testHooks: true });
//   const browser = await launchChromium();
//   const { page } = await openApp(browser, app);
//   ... await page.evaluate(() => window.korvenHost.invoke('preset_library_list', {}));
//   await browser.close(); await app.stop();
//
// KORVEN_APP names the program (ctest sets it); each app gets its own XDG_CONFIG_HOME and a free port.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function startApp({ testHooks = false, args = [], env = {}, timeoutMs = 20000, program = process.env.KORVEN_APP, port = 0 } = {}) {
  if (!program) throw new Error('KORVEN_APP is not set: run the suite through ctest, or point it at korven-app');
  const home = mkdtempSync(join(tmpdir(), 'korven-e2e-'));
  const configHome = join(home, 'config');
  mkdirSync(configHome);
  const argv = ['--loopback', '--port', String(port), ...(testHooks ? ['--test-hooks'] : []), ...args];
  const child = spawn(program, argv, {
    env: { ...process.env, XDG_CONFIG_HOME: configHome, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('korven-app printed no URL in time; stderr: ' + stderr)), timeoutMs);
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    exited.then(({ code }) => {
      clearTimeout(timer);
      reject(new Error(`korven-app ended (${code}) before printing its URL; stderr: ${stderr}`));
    });
  });
  const parsed = new URL(url);
  const origin = parsed.origin;

  // The session header, as the page's bridge sends it.
  const token = parsed.searchParams.get('token');
  const session = { 'X-Korven-Session': token };

  return {
    url,
    origin,
    port: Number(parsed.port),
    token,
    session,
    configHome,
    child,
    stderr: () => stderr,
    // A command as the page calls it: { status, body } with the body parsed as JSON.
    async invoke(cmd, args = {}) {
      const res = await fetch(origin + '/invoke/' + encodeURIComponent(cmd), {
        method: 'POST',
        headers: { ...session, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      return { status: res.status, body: JSON.parse(await res.text()) };
    },
    // A /test/ route (the app must run with testHooks).
    async hook(path, body = '') {
      const res = await fetch(origin + '/test/' + path, { method: 'POST', headers: session, body });
      return { status: res.status, text: await res.text() };
    },
    async stop(deadlineMs = 10000) {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), deadlineMs);
        await exited;
        clearTimeout(timer);
      }
      rmSync(home, { recursive: true, force: true });
      return exited;
    },
  };
}

export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.KORVEN_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
  });
}

// A fresh browser context with the app's page loaded from its first URL (the bridge keeps the token).
export async function openApp(browser, app) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(app.url);
  await page.waitForFunction(() => Boolean(window.korvenHost));
  return { context, page };
}

// Polls `check` until it answers true or the deadline passes. `what` names the condition and `held` answers
// what the page or the app held instead; a wait that runs out says both.
export async function waitFor(check, { timeoutMs = 10000, everyMs = 25, what = 'a condition', held } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) {
      let state = '';
      if (held) {
        try {
          state = `; held instead: ${JSON.stringify(await held())}`;
        } catch (e) {
          state = `; what was held could not be read: ${e.message}`;
        }
      }
      throw new Error(`waited ${timeoutMs} ms for ${what}${state}`);
    }
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

// korven-sim on a flash image with one scenario; its log lines.
export function runScenario(flash, scenario) {
  const dir = mkdtempSync(join(tmpdir(), 'korven-scenario-'));
  const file = join(dir, 'scenario.txt');
  writeFileSync(file, scenario);
  return new Promise((resolve, reject) => {
    const child = spawn(process.env.KORVEN_SIM, ['--flash', flash, '--scenario', file], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.once('exit', (code) => {
      clearTimeout(timer);
      rmSync(dir, { recursive: true, force: true });
      if (code === 0) resolve(out.split('\n'));
      else reject(new Error(`korven-sim ended with ${code}: ${err}`));
    });
  });
}
