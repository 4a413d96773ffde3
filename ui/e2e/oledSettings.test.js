import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fixtureSuite, watchProblems } from './harness.js';

const suite = fixtureSuite('oledSettings.js');

async function open(query = '') {
  const page = await suite.browser.newPage();
  const problems = watchProblems(page);
  await page.goto(`${suite.server.url}/${query}`);
  await page.waitForSelector('.oled-settings');
  return { page, problems };
}

const calls = (page) => page.evaluate(() => window.calls);
const note = (page) => page.locator('[data-section="oled"] .field', { hasText: 'Picture' }).locator('.hint');

// A PNG made in the page: black, a white block 40 x 20 at (10, 10) and a one-pixel
// mid-grey ring around it (42 x 22, so 124 grey pixels, all light enough to light).
async function png(page, width, height) {
  const url = await page.evaluate(([w, h]) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    g.fillStyle = '#000000';
    g.fillRect(0, 0, w, h);
    g.fillStyle = '#808080';
    g.fillRect(9, 9, 42, 22);
    g.fillStyle = '#FFFFFF';
    g.fillRect(10, 10, 40, 20);
    return c.toDataURL('image/png');
  }, [width, height]);
  return Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
}

async function choose(page, name, buffer) {
  const [chooser] = await Promise.all([
    page.waitForEvent('filechooser'),
    page.getByRole('button', { name: 'Choose picture…' }).click(),
  ]);
  await chooser.setFiles({ name, mimeType: 'image/png', buffer });
}

test('a picture of the wrong size is refused with its size', async () => {
  const { page, problems } = await open();
  await choose(page, 'square.png', await png(page, 64, 64));
  await page.waitForFunction(() => document.querySelector('.oled-settings .warn')?.textContent.includes('needs'));
  assert.equal(await note(page).textContent(), '64 × 64, needs 128 × 64');
  assert.equal(await page.getByRole('button', { name: 'Show on device' }).isDisabled(), true);

  await choose(page, 'notes.png', Buffer.from('not a picture'));
  await page.waitForFunction(() => document.querySelector('.oled-settings .warn')?.textContent.startsWith("Can't"));
  assert.deepEqual(await calls(page), []);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a 128 × 64 picture with grey edges is noted, shown on the device and released', async () => {
  const { page, problems } = await open();
  await choose(page, 'block.png', await png(page, 128, 64));
  await page.waitForSelector('.oled-settings img[alt="block.png"]');
  assert.equal(await note(page).textContent(), '124 gray pixels, lighter ones lit');
  assert.equal(await note(page).getAttribute('class'), 'hint warn');
  const size = await page.locator('.oled-settings img').evaluate((img) => [img.width, img.height]);
  assert.deepEqual(size, [256, 128]);
  if (process.env.KORVEN_SHOTS) await page.screenshot({ path: `${process.env.KORVEN_SHOTS}/oled-picture.png` });

  assert.equal(await page.getByRole('button', { name: 'Stop showing' }).isDisabled(), true);
  await page.getByRole('button', { name: 'Show on device' }).click();
  await page.waitForFunction(() => window.calls.length === 1);
  const [[command, { frame }]] = await calls(page);
  assert.equal(command, 'oled_bitmap');
  assert.equal(frame.length, 1024);
  const lit = (x, y) => (frame[(y >> 3) * 128 + x] >> (y & 7)) & 1;
  assert.equal(frame.reduce((n, b) => n + b.toString(2).replaceAll('0', '').length, 0), 42 * 22);
  assert.deepEqual([lit(9, 9), lit(50, 30), lit(8, 9), lit(51, 31), lit(127, 63)], [1, 1, 0, 0, 0]);

  await page.getByRole('button', { name: 'Stop showing' }).click();
  await page.waitForFunction(() => window.calls.length === 2);
  assert.equal((await calls(page))[1][0], 'oled_release');
  assert.equal(await page.getByRole('button', { name: 'Stop showing' }).isDisabled(), true);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the display test writes four lines, holds them 2 s, then hands the screen back', async () => {
  const { page, problems } = await open();
  await page.getByRole('button', { name: 'Show test pattern' }).click();
  await page.getByRole('button', { name: 'Show test pattern' }).click();
  await page.waitForFunction(() => window.calls.some(([c]) => c === 'oled_release'), null, { timeout: 10000 });
  const got = await calls(page);
  assert.deepEqual(got.map(([c, a]) => [c, a]), [
    ['oled_text', { line: 0, col: 0, flags: 0, text: 'KORVEN Tobrin' }],
    ['oled_text', { line: 1, col: 0, flags: 0, text: 'Display test' }],
    ['oled_text', { line: 2, col: 0, flags: 0, text: '' }],
    ['oled_text', { line: 3, col: 0, flags: 2, text: '0123456789 ABCXYZ' }],
    ['oled_release', {}],
  ], 'a second click while it runs does nothing');
  assert.ok(got[4][2] - got[3][2] >= 2000, `released ${got[4][2] - got[3][2]} ms after the last line`);
  assert.deepEqual(problems, []);
  await page.close();
});

test('rows: contrast in percent, notes at 0, dim row by firmware, channel list by switch', async () => {
  const { page, problems } = await open('?firmware=0.11.3&flags=0');
  const block = page.locator('[data-section="oled"]');
  assert.equal(await block.getByText('Dim after').count(), 0, 'hidden before 0.11.4');
  assert.equal(await block.getByText('Picture').count(), 0, 'no picture row without the bitmap flag');
  const contrast = block.locator('.field', { hasText: 'Contrast' }).locator('input');
  assert.equal(await contrast.inputValue(), '50');
  await contrast.fill('50');
  await contrast.press('Enter');
  assert.equal(await page.evaluate(() => window.oled.contrast), 128);
  assert.equal(await block.locator('.field', { hasText: 'Sleep after' }).locator('.hint').textContent(), 'Always on');

  const channel = block.locator('.field', { hasText: 'Show incoming MIDI' }).locator('.select-trigger');
  assert.equal(await channel.isDisabled(), true, 'channel list off while the switch is off');
  await block.getByRole('button', { name: 'On', exact: true }).click();
  await page.waitForFunction(() => window.oled.show_midi_in === true);
  await page.waitForFunction(() => !document.querySelector('.oled-settings .select-trigger').disabled);
  await page.close();

  const other = await open('?firmware=0.11.4');
  const dim = other.page.locator('.field', { hasText: 'Dim after' });
  assert.equal(await dim.locator('input').inputValue(), '600');
  await dim.locator('input').fill('0');
  await dim.locator('input').press('Enter');
  await other.page.waitForFunction(() => document.querySelector('.oled-settings')?.textContent.includes('Never'));
  assert.equal(await other.page.evaluate(() => window.oled.dim_after_s), 0);
  assert.equal(await other.page.locator('.field', { hasText: 'Dim after' }).locator('.hint').textContent(), 'Never');
  assert.deepEqual([...problems, ...other.problems], []);
  await other.page.close();
});
