import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fixtureSuite, watchProblems } from './harness.js';
import { namesOf, unnamedControls } from './accessibility.js';

let page;
let problems;

const suite = fixtureSuite('widgets.js');

async function fresh() {
  page = await suite.browser.newPage();
  problems = watchProblems(page);
  await page.goto(`${suite.server.url}/`);
  await page.waitForSelector('#cats .categories');
}

const events = () => page.evaluate(() => window.events);
const input = (label) => page.getByRole('textbox', { name: label, exact: true });

test('numeric fields: decimal entry, range refusal and Escape', async () => {
  await fresh();
  const decimal = input('Decimal');
  await decimal.fill('');
  await decimal.pressSequentially('1.2.3');
  assert.equal(await decimal.inputValue(), '1.23');
  await decimal.press('Tab');
  assert.deepEqual(await events(), [['decimal', 1.23]]);

  const integer = input('Integer');
  await integer.fill('');
  await integer.pressSequentially('200');
  await integer.press('Enter');
  await integer.press('Tab');
  const note = page.locator('.number-refused');
  assert.equal(await note.textContent(), '0–127');
  assert.equal(await integer.getAttribute('aria-invalid'), 'true');
  assert.deepEqual(await events(), [['decimal', 1.23]], 'nothing committed');

  await integer.focus();
  await integer.pressSequentially('9');
  await integer.press('Escape');
  assert.equal(await integer.inputValue(), '64', 'the last good text is back');
  assert.equal(await note.count(), 0);
  assert.equal(await integer.getAttribute('aria-invalid'), 'false');
  assert.deepEqual(await events(), [['decimal', 1.23]], 'Escape fires no change');

  await integer.fill('');
  await integer.press('ArrowDown');
  assert.equal(await integer.inputValue(), '127');
  await integer.fill('120');
  await integer.press('Shift+ArrowUp');
  assert.equal(await integer.inputValue(), '127');
  assert.deepEqual((await events()).slice(1), [['int', 127], ['int', 127]]);

  const unit = input('With unit');
  await unit.fill('9000');
  await unit.press('Tab');
  assert.equal(await page.locator('.unit-field + .number-refused').textContent(), '0–5000', 'the note follows the unit');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a select reports only a new choice and closes on a second click', async () => {
  await fresh();
  const trigger = page.locator('.select-trigger').first();
  await trigger.click();
  assert.equal(await page.locator('.select-list').count(), 1);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-selected')), 'true', 'focus on the current option');
  await trigger.click();
  assert.equal(await page.locator('.select-list').count(), 0);
  await trigger.click();
  await page.getByRole('option', { name: /Beta/ }).click();
  assert.deepEqual(await events(), []);
  await trigger.click();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.deepEqual(await events(), [['select', 'c']]);
  await trigger.click();
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.select-list').count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('select-trigger')), true);
  await page.close();
});

test('colour codes are normalised before they are reported', async () => {
  await fresh();
  const code = input('Colour code');
  await code.fill('#abc');
  await code.press('Tab');
  await code.fill('12345');
  assert.equal(await code.getAttribute('aria-invalid'), 'true');
  await code.press('Tab');
  assert.deepEqual(await events(), [['colour', '#AABBCC']]);
  await page.close();
});

test('a chosen category survives a rebuild and a reload', async () => {
  await fresh();
  const selected = () => page.locator('.category[aria-selected="true"]').textContent();
  assert.equal(await selected(), 'One');
  assert.equal(await page.locator('.category-pane .section-head').count(), 0, 'a section named like its tab loses its heading');
  await page.getByRole('tab', { name: 'Two' }).click();
  assert.equal(await selected(), 'Two');
  await page.evaluate(() => window.rebuild());
  assert.equal(await selected(), 'Two');
  assert.equal(await page.locator('.category-pane').textContent(), 'Othersecond pane');
  await page.reload();
  await page.waitForSelector('#cats .categories');
  assert.equal(await selected(), 'Two');
  assert.equal(await page.evaluate(() => localStorage.getItem('korven.categories')), '{"fixture":"two"}');
  await page.close();
});

test('popups open where there is room and keep the keyboard in the menu', async () => {
  await fresh();
  const trigger = page.locator('#low .menu-trigger');
  await trigger.click();
  const menu = page.locator('.menu[role="menu"]');
  const [t, m] = [await trigger.boundingBox(), await menu.boundingBox()];
  assert.ok(m.y + m.height <= t.y - 3, 'no room below: the menu stands 4 px above its trigger');
  assert.equal(await trigger.getAttribute('aria-expanded'), 'true');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Second', 'focus on the current item');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Second', 'the disabled item is skipped and the last stays');
  await page.keyboard.press('Home');
  await page.keyboard.press('Enter');
  assert.deepEqual(await events(), [['menu', 'first']]);
  assert.equal(await menu.count(), 0);
  assert.equal(await trigger.getAttribute('aria-expanded'), null);

  // A context menu opened from the keyboard carries no pointer position.
  await page.locator('#ctx').dispatchEvent('contextmenu', { clientX: 0, clientY: 0, bubbles: true, cancelable: true });
  const b = await page.locator('#ctx').boundingBox();
  const c = await page.locator('.menu[role="menu"]').boundingBox();
  assert.ok(Math.abs(c.y - (b.y + b.height + 4)) <= 1, `from the keyboard the menu hangs under the element ${JSON.stringify([b, c])}`);
  await page.mouse.click(5, 5);
  assert.equal(await page.locator('.menu').count(), 0, 'a press outside closes it');
  assert.equal(await page.locator('.menu-anchor').count(), 0, 'and its anchor goes with it');
  await page.close();
});

test('holding input makes the page inert until the last reason goes', async () => {
  await fresh();
  const state = () => page.evaluate(() => [document.getElementById('app').inert, document.body.classList.contains('input-held')]);
  await page.evaluate(() => window.holdInput('busy', true));
  await page.evaluate(() => window.holdInput('confirm', true));
  assert.deepEqual(await state(), [true, true]);
  await page.evaluate(() => window.holdInput('busy', false));
  assert.deepEqual(await state(), [true, false]);
  assert.deepEqual(await events(), []);
  await page.evaluate(() => window.holdInput('confirm', false));
  assert.deepEqual(await state(), [false, false]);
  assert.deepEqual(await events(), [['released', true]]);
  await page.close();
});

test('texts reach the page as text, never as markup', async () => {
  await fresh();
  assert.equal(await page.locator('#app img, #app b').count(), 0);
  assert.equal(await page.locator('#markup').textContent(), '<b>bold</b>');
  assert.equal(await page.locator('#markup').getAttribute('title'), '"><b>t</b>');
  assert.equal(await page.getByText('<img src=x onerror="window.injected=1">').count(), 1);
  assert.equal(await page.evaluate(() => window.injected), undefined);
  await page.close();
});

test('each control of a field reads as the text the eye reads before it', async () => {
  await fresh();
  const named = await namesOf(page, '#named input, #named .select-trigger, #named .layer-switch, #named .toggle');
  assert.deepEqual(named, [
    ['button', 'Sends Note'],
    ['textbox', 'Sends'],
    ['button', 'Channel Device (1)'],
    ['textbox', 'Velocity'],
    ['textbox', 'Range'],
    ['textbox', 'Range to'],
    ['group', 'Demo light'],
    ['button', 'Bipolar'],
  ]);
  // The check finds each kind of name a screen reader cannot use, and nothing else on the page.
  const found = (await unnamedControls(page)).map(({ role, why, markup }) => [/id="([^"]+)"/.exec(markup)?.[1] ?? markup.slice(0, 40), role, why]);
  assert.deepEqual(found.sort(), [
    ['bare-menu', 'button', 'a name without a word'],
    ['bare-select', 'button', 'named only by the choice it shows'],
    ['bare-switch', 'group', 'no name'],
    ['bare-text', 'textbox', 'named only by its placeholder'],
  ]);
  assert.deepEqual(problems, []);
  await page.close();
});
