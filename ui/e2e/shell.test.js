import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { existsSync } from 'node:fs';
import { launch, serveFolder, watchProblems, UI } from './harness.js';

// The built page as a user's browser gets it.
let server;
let browser;

before(async () => {
  const dist = process.env.KORVEN_PAGE_DIST || join(UI, 'dist');
  assert.ok(existsSync(join(dist, 'index.html')), `${dist} holds a built page (npm run build)`);
  server = await serveFolder(dist);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function open(colorScheme, theme) {
  const context = await browser.newContext({ colorScheme, viewport: { width: 1180, height: 780 } });
  if (theme) await context.addInitScript((t) => localStorage.setItem('korven-tobrin.theme', t), theme);
  const page = await context.newPage();
  const problems = watchProblems(page);
  const loaded = [];
  page.on('response', (r) => loaded.push([new URL(r.url()).pathname, r.status()]));
  await page.goto(`${server.url}/`);
  await page.waitForSelector('.header-title');
  await page.evaluate(() => document.fonts.ready);
  return { context, page, problems, loaded };
}

const background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

test('the shell loads its script, style sheet and font without a problem', async () => {
  const { context, page, problems, loaded } = await open('dark');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  assert.equal(await page.title(), 'KORVEN Tobrin');
  const kinds = loaded.filter(([, status]) => status === 200).map(([p]) => p);
  assert.ok(kinds.some((p) => /^\/assets\/index-\w+\.js$/.test(p)), kinds.join(' '));
  assert.ok(kinds.some((p) => /^\/assets\/index-\w+\.css$/.test(p)), kinds.join(' '));
  assert.ok(kinds.some((p) => /^\/assets\/InstrumentSans-wdth-wght-\w+\.woff2$/.test(p)), kinds.join(' '));
  assert.equal(await page.evaluate(() => document.fonts.check('500 15px "Instrument Sans"')), true);
  assert.equal(await page.getByRole('heading', { name: 'KORVEN Tobrin' }).count(), 1);
  assert.deepEqual(problems, []);
  await context.close();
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
    const { context, page } = await open(scheme, stored);
    assert.equal(await background(page), want, `${scheme} system, ${stored} stored`);
    await context.close();
  }
});
