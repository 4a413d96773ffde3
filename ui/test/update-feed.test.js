import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { describe, test } from 'node:test';

import { checkFeed, downloadFirmware, firmwareOffer, newestFirmware, noteLines, parseFeed, rememberOnce } from '../src/update/feed.js';
import { percentOf, standingLine, statusWords } from '../src/device/firmware.js';
import { msg } from '../src/messages/index.js';
import { progressText } from '../src/update/selfUpdate.js';

const BASE = 'https://example.test/tobrin/latest.json';
const SHA = 'a'.repeat(64);
const fw = (over = {}) => ({ version: '1.5.0', file: 'firmware/KORVEN-firmware-1.5.0.uf2', sha256: SHA, signature: 'sig', ...over });

describe('the release feed', () => {
  test('a firmware entry counts only with a valid version, a lower-case SHA-256 and its own file name', () => {
    const cases = [
      ['valid', fw(), true],
      ['file of another version', fw({ file: 'firmware/KORVEN-firmware-1.4.9.uf2' }), false],
      ['upper-case sha256', fw({ sha256: 'A'.repeat(64) }), false],
      ['short sha256', fw({ sha256: 'a'.repeat(63) }), false],
      ['two-part version', fw({ version: '1.5', file: 'firmware/KORVEN-firmware-1.5.uf2' }), false],
      ['file without folder', fw({ file: 'KORVEN-firmware-1.5.0.uf2' }), false],
    ];
    for (const [what, entry, kept] of cases) assert.equal(parseFeed({ firmware: entry }, BASE).firmware !== null, kept, what);
    const f = parseFeed({ firmware: fw({ signature: 'x'.repeat(1025) }) }, BASE).firmware;
    assert.equal(f.url, 'https://example.test/tobrin/firmware/KORVEN-firmware-1.5.0.uf2');
    assert.equal(f.name, 'KORVEN-firmware-1.5.0.uf2');
    assert.equal(f.signature, null);
  });

  test('notes: the first 8 items that are single non-blank lines of at most 240 characters, else the notes line', () => {
    const long = 'x'.repeat(241);
    const items = ['one', '  two  ', '', 'a\nb', long, 'x'.repeat(240), '6', '7', 'ninth'];
    assert.deepEqual(noteLines(items, 'ignored'), ['one', 'two', 'x'.repeat(240), '6', '7']);
    assert.deepEqual(noteLines(undefined, ' single '), ['single']);
    assert.deepEqual(noteLines(undefined, long), []);
    const feed = parseFeed({ app: { version: '1.3.0', notes: 'Faster', items_ja: ['速い'] }, web: { version: 'next' } }, BASE);
    assert.deepEqual(feed.app, { version: '1.3.0', notes: { en: ['Faster'], ja: ['速い'] } });
    assert.equal(feed.web, null);
  });

  test('the trust test decides over the firmware entry; a failed fetch answers null', async () => {
    const serve = (body, ok = true) => async () => ({ ok, json: async () => body });
    const asked = [];
    const trusted = await checkFeed(BASE, async (e) => (asked.push(e), true), serve({ firmware: fw() }));
    assert.equal(trusted.firmware.version, '1.5.0');
    assert.deepEqual(asked, [{ version: '1.5.0', file: 'firmware/KORVEN-firmware-1.5.0.uf2', sha256: SHA, signature: 'sig' }]);
    assert.equal((await checkFeed(BASE, async () => false, serve({ firmware: fw() }))).firmware, null);
    assert.equal((await checkFeed(BASE, async () => { throw new Error('no'); }, serve({ firmware: fw() }))).firmware, null);
    assert.equal(await checkFeed(BASE, async () => true, serve({}, false)), null);
    assert.equal(await checkFeed(BASE, async () => true, async () => { throw new TypeError('offline'); }), null);
  });

  test('the newest firmware and the offer to a unit', () => {
    const carried = { version: '1.4.1' };
    const feed = (version) => ({ firmware: { version } });
    assert.equal(newestFirmware(feed('1.5.0'), carried).version, '1.5.0');
    assert.equal(newestFirmware(feed('1.4.1'), carried), carried);
    assert.equal(newestFirmware(feed('1.3.0'), carried), carried);
    assert.equal(newestFirmware(feed('1.5.0'), null).version, '1.5.0');
    assert.equal(newestFirmware(null, null), null);
    assert.equal(firmwareOffer({ version: '1.5.0' }, '0.11.4').version, '1.5.0');
    assert.equal(firmwareOffer({ version: '1.5.0' }, '1.5.0'), null);
    assert.equal(firmwareOffer({ version: '1.5.0' }, 'dev'), null);
  });

  test('an offer is remembered once, the oldest dropped past the limit', () => {
    let list = [];
    for (const t of ['a', 'b', 'c']) list = rememberOnce(list, t, 2).list;
    assert.deepEqual(list, ['b', 'c']);
    assert.deepEqual(rememberOnce(list, 'c', 2), { first: false, list });
  });
});

// A UF2 image of one block whose payload holds `text` and a zero byte.
function uf2With(text) {
  const b = new Uint8Array(512);
  const v = new DataView(b.buffer);
  v.setUint32(0, 0x0a324655, true);
  v.setUint32(4, 0x9e5d5157, true);
  v.setUint32(8, 0x2000, true);
  v.setUint32(12, 0x10010000, true);
  v.setUint32(16, 256, true);
  v.setUint32(20, 0, true);
  v.setUint32(24, 1, true);
  v.setUint32(28, 0xe48bff56, true);
  b.set(new TextEncoder().encode(`${text}\0`), 32);
  v.setUint32(508, 0x0ab16f30, true);
  return b;
}

describe('downloading the offered firmware', () => {
  const digest = async (bytes) => createHash('sha256').update(bytes).digest();
  const serving = (bytes, status = 200) => async () => ({ ok: status === 200, status, arrayBuffer: async () => bytes.buffer });
  const carried = { version: '1.4.1', url: 'firmware/KORVEN-firmware-1.4.1.uf2' };

  test('an intact image is answered; another digest or a missing version text is refused', async () => {
    const image = uf2With('1.5.0');
    const sha256 = createHash('sha256').update(image).digest('hex');
    const offer = { version: '1.5.0', url: 'x', sha256 };
    assert.deepEqual(await downloadFirmware(offer, { fetchFn: serving(image), digest }), image);
    const bad = /Firmware 1.5.0 did not download intact. Try again./;
    await assert.rejects(downloadFirmware({ ...offer, sha256: 'b'.repeat(64) }, { fetchFn: serving(image), digest }), bad);
    const other = uf2With('1.4.9');
    await assert.rejects(downloadFirmware({ ...offer, sha256: createHash('sha256').update(other).digest('hex') }, { fetchFn: serving(other), digest }), bad);
  });

  test('a failed feed download names the status and carries the carried image; the carried image has its own text', async () => {
    const offer = { version: '1.5.0', url: 'x', sha256: SHA };
    await assert.rejects(downloadFirmware(offer, { carried, fetchFn: serving(new Uint8Array(0), 404), digest }), (e) => {
      assert.match(e.message, /^Firmware 1.5.0 could not be downloaded .*\(404\)\.$/);
      assert.equal(e.fallback, carried);
      return true;
    });
    await assert.rejects(downloadFirmware({ ...offer, version: '1.4.1' }, { carried, fetchFn: serving(new Uint8Array(0), 500), digest }), (e) => e.fallback === null);
    await assert.rejects(downloadFirmware(carried, { fetchFn: serving(new Uint8Array(0), 404) }), /^Error: Firmware 1.4.1 could not be read from Tobrin.$|Firmware 1.4.1 could not be read from Tobrin\./);
  });
});

describe('the firmware status view', () => {
  test('phase texts, questions, percent, result and the replug hint', () => {
    const cases = [
      [{ running: true, phase: 'transferring', sent: 1, total: 3 }, { text: 'Transferring', question: false, percent: 33, result: null, replug: null }],
      [{ running: true, phase: 'confirm', sent: 0, total: 0 }, { text: 'Hold the right button on KORVEN to confirm', question: true, percent: 0, result: null, replug: null }],
      [{ running: false, done: true, ok: true, phase: 'done', version_before: '0.11.4', version_after: '0.11.5' }, { text: 'Done', question: false, percent: 0, result: '0.11.4 → 0.11.5', replug: null }],
      [
        { running: false, done: true, ok: false, phase: 'copying', failed_in: 'copying', message: 'Disk full', version_before: '0.11.4' },
        { text: 'Failed', question: false, percent: 0, result: 'Disk full', replug: 'Unplug KORVEN and plug it back in. It starts on 0.11.4. Then update again.' },
      ],
      [{ running: false, done: true, ok: false, failed_in: 'transferring', version_before: '1' }, { text: 'Failed', question: false, percent: 0, result: 'Failed', replug: null }],
    ];
    for (const [status, words] of cases) assert.deepEqual(statusWords(status), words, JSON.stringify(status));
    assert.equal(percentOf({ sent: 5, total: 0 }), 0);
    assert.equal(percentOf({ sent: 999, total: 10 }), 100);
  });

  test('the standing line: newer or up to date against the feed, the carried image, else the version the page knows', () => {
    const usb = (firmware, protocol = 2) => ({ description: { transport: 'hid' }, version: { firmware, protocol_version: protocol } });
    const cases = [
      ['no feed, unit behind the known version', usb('0.11.4'), null, 'Firmware 0.11.4. Version 1.4.1 is newer'],
      ['no feed, unit at the known version', usb('1.4.1'), null, 'Firmware 1.4.1 is up to date'],
      ['feed newer', usb('1.4.1'), { version: '1.5.0' }, 'Firmware 1.4.1. Version 1.5.0 is newer'],
      ['unit ahead of the feed', usb('1.6.0'), { version: '1.5.0' }, 'Firmware 1.6.0 is up to date'],
      ['protocol too old', usb('0.9.0', 1), null, 'Firmware 0.9.0 is too old for this Tobrin. Update it before editing.'],
    ];
    for (const [what, connection, newest, text] of cases) {
      const [key, params] = standingLine(connection, newest);
      assert.equal(msg(key, params), text, what);
    }
    assert.equal(standingLine({ description: { simulated: true }, version: { firmware: '0.1.0', protocol_version: 2 } }, null), null);
  });
});

test('the self-update\'s progress: a whole percentage of a known size (never past 100), else the megabytes so far', () => {
  const cases = [
    ['nothing yet', { received: 0, total: 0 }, 'Downloading KORVEN Tobrin 1.3.0… 0.0 MB'],
    ['size unknown', { received: 1250000, total: null }, 'Downloading KORVEN Tobrin 1.3.0… 1.3 MB'],
    ['just short of the end', { received: 299999, total: 300000 }, 'Downloading KORVEN Tobrin 1.3.0… 99%'],
    ['all of it', { received: 300000, total: 300000 }, 'Downloading KORVEN Tobrin 1.3.0… 100%'],
    ['more than announced', { received: 300001, total: 300000 }, 'Downloading KORVEN Tobrin 1.3.0… 100%'],
    ['installing', { event: 'installing' }, 'Installing KORVEN Tobrin 1.3.0…'],
  ];
  for (const [what, event, text] of cases) assert.equal(progressText('1.3.0', event), text, what);
});
