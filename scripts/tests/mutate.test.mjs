// The mutant finder: which spots of a C or C++ line become mutants, and what they become.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { integerNeighbours, mutantsOf } from '../mutate.mjs';

const changes = (line) => mutantsOf(line).map((m) => `${m.from}->${m.to}`);

test('integer literals move by one in the form they are written', () => {
  const cases = [
    ['0x20', ['0x21', '0x1f']],
    ['0x7F', ['0x80', '0x7E']],
    ['0x00FFu', ['0x0100u', '0x00FEu']],
    ['0b0100', ['0b0101', '0b0011']],
    ['8192', ['8193', '8191']],
    ['1\'000', ['1001', '999']],
    ['0', ['1']],
    ['0x0', ['0x1']],
    ['4096UL', ['4097UL', '4095UL']],
    ['0755', []],  // octal is left alone
  ];
  for (const [literal, want] of cases) assert.deepEqual(integerNeighbours(literal), want, literal);
});

test('a hex limit in a comparison is a mutant, and so is its comparison', () => {
  assert.deepEqual(changes('  if (c < 0x20) return true;'), ['<-><=', '0x20->0x21', '0x20->0x1f']);
});

test('comparisons on lines with template arguments are mutated, template brackets are not', () => {
  const got = changes('  if (std::size(list) > limit && static_cast<int>(n) <= 3) return;');
  assert.ok(got.includes('>->>='), got.join(' '));
  assert.ok(got.includes('<=-><'), got.join(' '));
  assert.equal(got.filter((c) => c === '<-><=').length, 0, 'static_cast<int> is a bracket');
  assert.equal(changes('  std::vector<std::uint8_t> bytes;').length, 0);
});

test('names, floats and array sizes of declarations are not integers to move', () => {
  assert.deepEqual(changes('  kd_store2(x1, 2.5f);'), ['kd_store2(x1, 2.5f);->;']);
  assert.deepEqual(changes('  char buf[64];'), []);
});
