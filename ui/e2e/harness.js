// Pieces of the page's browser suites: a static server on the loopback address and
// a bundle of a fixture page (korven-app itself is started by app.js).
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { copyFile, readFile, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { after, before } from 'node:test';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { launchChromium, startApp } from './app.js';

export const UI = fileURLToPath(new URL('..', import.meta.url));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.wasm': 'application/wasm',
};

export async function serveFolder(folder) {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = normalize(join(folder, path === '/' ? 'index.html' : path));
    if (!file.startsWith(folder + sep) && file !== folder) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

export const launch = launchChromium;

// Bundles a fixture module into a folder with a bare page that loads it (`define` as esbuild's).
export async function fixturePage(entry, { define } = {}) {
  const dir = await mkdtemp(join(tmpdir(), 'korven-fixture-'));
  await esbuild.build({
    entryPoints: [join(UI, 'e2e/fixtures', entry)],
    bundle: true,
    format: 'esm',
    outfile: join(dir, 'fixture.js'),
    logLevel: 'warning',
    external: ['*.woff2'],
    define,
  });
  await copyFile(join(UI, 'node_modules/@fontsource-variable/instrument-sans/files/instrument-sans-latin-wdth-normal.woff2'), join(dir, 'InstrumentSans-wdth-wght.woff2'));
  await writeFile(
    join(dir, 'index.html'),
    '<!doctype html><html lang="en"><head><meta charset="UTF-8"><link rel="icon" href="data:,"><link rel="stylesheet" href="/fixture.css"><script type="module" src="/fixture.js"></script></head><body><div id="app"></div></body></html>',
  );
  return dir;
}

// A fixture page served for one test file, with a Chromium to open it: the file's
// before and after hooks build, serve and take both down.
export function fixtureSuite(entry, options) {
  const suite = { dir: null, server: null, browser: null };
  before(async () => {
    suite.dir = await fixturePage(entry, options);
    suite.server = await serveFolder(suite.dir);
    suite.browser = await launch();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
    if (suite.dir) await rm(suite.dir, { recursive: true, force: true });
  });
  return suite;
}

// Collects what would make a page fail quietly: console errors and page errors.
export function watchProblems(page) {
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page: ${e.message}`));
  return problems;
}

// korven-app with its test hooks and korven-sim (KORVEN_SIM) as the virtual unit, and a page on it once the
// panel shows. The app ends with test `t` when one is given (a loaded machine slows every later test), else
// it goes on `running` to be stopped at the end. `prepare(dataFolder)` runs before the page loads, to lay
// out kept files; `env` adds to the app's environment; `viewport` and `colorScheme` set the browser's window.
export async function openOnSim(browser, running, { prepare, t, env = {}, args = [], viewport = { width: 1280, height: 900 }, colorScheme } = {}) {
  const app = await startApp({ testHooks: true, args, env: { KORVEN_SIM: process.env.KORVEN_SIM, ...env } });
  const context = await browser.newContext({ viewport, colorScheme });
  if (t) {
    t.after(async () => {
      await context.close().catch(() => {});
      await app.stop();
    });
  } else {
    running.push(() => app.stop());
  }
  const data = join(app.configHome, 'app.ostrelwerk.korven-tobrin');
  prepare?.(data);
  const page = await context.newPage();
  const problems = watchProblems(page);
  await page.goto(app.url);
  // The panel is a bare picture until the unit's draft is in; its controls answer only after that.
  await page.locator('.top-panel [data-control="fader:1"]:is(.playable, .selectable)').waitFor({ timeout: 15000 });
  return { app, data, context, page, problems };
}

// Chromium logs every command korven-app refuses (status 422) as a failed resource; the page
// handles those answers itself, so they are not page problems.
export function withoutRefusedCommands(problems) {
  return problems.filter((p) => !/^console: Failed to load resource: the server responded with a status of 422\b/.test(p));
}

// A fixture module bundled as one classic script, for page.addInitScript.
export async function initScript(entry, { define } = {}) {
  const out = await esbuild.build({
    entryPoints: [join(UI, 'e2e/fixtures', entry)],
    bundle: true,
    format: 'iife',
    write: false,
    logLevel: 'warning',
    define,
  });
  return out.outputFiles[0].text;
}

// A suite that cannot run its subject fails instead of passing with nothing tested: the environment
// variables naming the programs it drives, and the commands it runs, must be there.
export function requireSubject({ env = [], commands = [] }) {
  const missing = env.filter((name) => !process.env[name]).map((name) => `${name} (ctest sets it)`);
  for (const c of commands) if (spawnSync('sh', ['-c', `command -v ${c}`]).status !== 0) missing.push(`the command ${c} (scripts/deps.sh installs it)`);
  if (missing.length > 0) throw new Error(`this suite cannot run its subject without ${missing.join(', ')}`);
}
