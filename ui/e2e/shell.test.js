import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { existsSync } from 'node:fs';
import { launch, serveFolder, watchProblems, withoutRefusedCommands, UI } from './harness.js';
import { startApp } from './app.js';

// The built page as korven-app serves it (KORVEN_APP), else from a plain static server.
let host;
let browser;
let context;
let page;
let problems;

before(async () => {
  if (process.env.KORVEN_APP) {
    const app = await startApp();
    host = { url: app.url, close: () => app.stop() };
  } else {
    const dist = process.env.KORVEN_PAGE_DIST || join(UI, 'dist');
    assert.ok(existsSync(join(dist, 'index.html')), `${dist} holds a built page (npm run build)`);
    host = await serveFolder(dist);
  }
  browser = await launch();
  context = await browser.newContext({ colorScheme: 'dark', viewport: { width: 1180, height: 780 } });
  // Policy refusals reach the page as events; keep them for the assertions.
  // No release feed from a test: this machine may have no network.
  await context.addInitScript(() => {
    localStorage.setItem('korven-tobrin.updates', 'false');
    window.__policyViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__policyViolations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  page = await context.newPage();
  problems = watchProblems(page);
});

after(async () => {
  await context?.close();
  await browser?.close();
  await host?.close();
});

test('the shell loads its script, style sheet and font without a problem', async () => {
  const loaded = [];
  page.on('response', (r) => loaded.push([new URL(r.url()).pathname, r.status()]));
  const answer = await page.goto(host.url);
  await page.waitForSelector('.header-title');
  await page.evaluate(() => document.fonts.ready);
  if (process.env.KORVEN_APP) {
    // Served under the app's policy: inline scripts refused, the page's own files allowed.
    const policy = (await answer.allHeaders())['content-security-policy'] || '';
    assert.match(policy, /default-src 'self'/);
    assert.match(policy, /script-src 'self'/);
  }
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  assert.equal(await page.title(), 'KORVEN Tobrin');
  const ok = loaded.filter(([, status]) => status === 200).map(([p]) => p);
  assert.ok(ok.some((p) => /^\/assets\/index-\w+\.js$/.test(p)), ok.join(' '));
  assert.ok(ok.some((p) => /^\/assets\/index-\w+\.css$/.test(p)), ok.join(' '));
  assert.ok(ok.some((p) => /^\/assets\/InstrumentSans-wdth-wght-\w+\.woff2$/.test(p)), ok.join(' '));
  assert.equal(await page.evaluate(() => document.fonts.check('500 15px "Instrument Sans"')), true);
  assert.equal(await page.getByRole('img', { name: 'KORVEN Tobrin' }).count(), 1);
  assert.deepEqual(await page.evaluate(() => window.__policyViolations), []);
  assert.deepEqual(withoutRefusedCommands(problems), []);
});

test('the theme follows the system unless one is stored', async () => {
  const cases = [
    ['dark', null, 'rgb(16, 17, 19)'],
    ['dark', 'light', 'rgb(244, 242, 238)'],
    ['light', null, 'rgb(244, 242, 238)'],
    ['light', 'dark', 'rgb(16, 17, 19)'],
    ['light', 'system', 'rgb(244, 242, 238)'],
    ['dark', 'sepia', 'rgb(16, 17, 19)'],
  ];
  for (const [scheme, stored, want] of cases) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.evaluate((t) => (t === null ? localStorage.removeItem('korven-tobrin.theme') : localStorage.setItem('korven-tobrin.theme', t)), stored);
    await page.reload();
    await page.waitForSelector('.header-title');
    const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(bg, want, `${scheme} system, ${stored} stored`);
  }
  assert.deepEqual(withoutRefusedCommands(problems), []);
});
