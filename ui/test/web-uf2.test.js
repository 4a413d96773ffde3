import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { containsText, firmwareCheck, isUf2, joinedPayload } from '../src/web/uf2.js';

// The same files the desktop app's check is tested on (core/tests/protocol_uf2_fixtures_test.cpp).
const dir = new URL('../../core/tests/fixtures/uf2/', import.meta.url);
const fixture = (name) => new Uint8Array(readFileSync(new URL(name, dir)));

test('firmware check verdicts equal the desktop check on the shared fixtures', () => {
  const verdicts = JSON.parse(readFileSync(new URL('verdicts.json', dir), 'utf8'));
  assert.ok(Object.keys(verdicts).length >= 10);
  for (const [name, verdict] of Object.entries(verdicts)) assert.equal(firmwareCheck(fixture(name)), verdict, name);
});

test('UF2 framing, the joined payload in file order and the model text', () => {
  assert.equal(isUf2(new Uint8Array()), false);
  assert.equal(isUf2(fixture('cut.uf2')), false);
  assert.equal(isUf2(fixture('bad-end-magic.uf2')), false);
  assert.equal(isUf2(fixture('good.uf2')), true);

  const joined = new TextDecoder().decode(joinedPayload(fixture('good.uf2')));
  assert.equal(joined.length, 110 + 256);
  assert.ok(joined.startsWith('OSWK-0002\0z'));
  assert.equal(containsText(fixture('good.uf2'), 'OSWK-0002'), true);
  // File order, not address order: the zero-terminated text is split across the blocks' order.
  assert.equal(containsText(fixture('address-order.uf2'), 'OSWK-0002'), false);
  assert.equal(containsText(fixture('no-model.uf2'), 'OSWK-0002'), false);
  assert.equal(containsText(fixture('cut.uf2'), 'OSWK-0002'), false);
  assert.equal(joinedPayload(fixture('payload-477.uf2')).length, 476);

  // Each of a block's three magic numbers, in the first and in the last block; the text is there either way.
  const good = fixture('good.uf2');
  for (const at of [0, 4, 508, 512, 516, 1020]) {
    const bad = good.slice();
    bad[at] ^= 1;
    assert.equal(isUf2(bad), false, `magic at ${at}`);
    assert.equal(containsText(bad, 'OSWK-0002'), false, `magic at ${at}`);
  }
  // A part block at the end adds nothing to the payload.
  const tail = new Uint8Array(good.length + 200);
  tail.set(good);
  tail.set(good.subarray(0, 200), good.length);
  assert.equal(joinedPayload(tail).length, 110 + 256);
});
