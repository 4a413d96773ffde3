// Start-up of a page whose screens never loaded: it stops with the reason, in the page and as an error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fixtureSuite, watchProblems } from './harness.js';

const suite = fixtureSuite('frameStart.js');

test('a page missing its screens does not start and names the empty places', async () => {
  const context = await suite.browser.newContext();
  const page = await context.newPage();
  const problems = watchProblems(page);
  await page.goto(suite.server.url);
  const alert = page.locator('#app [role="alert"]');
  await alert.waitFor();
  const text = await alert.innerText();
  assert.match(text, /^The page cannot start: no screen filled the places /);
  for (const name of ['renderElementEditor', 'renderDevicePage', 'renderPreferences']) assert.ok(text.includes(name), name);
  assert.deepEqual(problems.filter((p) => p.startsWith('page: ')), [`page: ${text}`]);
  assert.equal(await page.locator('.shell, .top-panel').count(), 0, 'nothing of the page was drawn');
  await context.close();
});
