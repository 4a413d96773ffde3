import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { copyrightCell, isCopyrightLine, parseLicences, searchLicences, splitName, textTitleNames } from '../src/prefs/licenceText.js';
import { numberedLines } from '../src/prefs/rawView.js';
import { storedTheme, THEME_KEY } from '../src/theme.js';

const RULE = '='.repeat(78);

function section(head, used, parts, source = 'https://example.test') {
  const lines = [RULE, head];
  if (used) lines.push(`used: ${used}`);
  lines.push(`source: ${source}`);
  for (const [file, text] of parts) lines.push(`--- ${file} ---`, ...text.split('\n'));
  return lines.join('\n');
}

const MIT = 'Permission is hereby granted, free of charge,\nto any person.';
const TEXT = [
  'Software shipped with KORVEN Tobrin.',
  '',
  section('deb: libfoo 1.0', 'MIT', [['copyright', `Copyright (c) 2020 Foo People\n\n\n\n${MIT}`]]),
  section('deb: libfoo 2.0', 'MIT', [['copyright', `Copyright 2021 Foo People\n${MIT.toUpperCase()}`]]),
  section('npm: bar 0.3.1', 'MIT', [['LICENSE', `(c) 2019 Bar\nPermission is hereby granted to Bar users.`]]),
  section('deb: nolicence 1.0', null, [['copyright', 'text']]),
  section('font: Instrument Sans 5.3.0', 'OFL-1.1', [['OFL.txt', `Copyright © 2022 The Instrument Sans Authors\nSIL Open Font License`]]),
  section('Not A Head', 'MIT', [['x', 'y']]),
].join('\n');

describe('licences', () => {
  test('groups by licence, skips sections without "used:", merges packages by base name and equal texts', () => {
    const licences = parseLicences(TEXT);
    assert.deepEqual(licences.map((l) => [l.id, l.packages.length]), [['MIT', 3], ['OFL-1.1', 1]]);
    const mit = licences[0];
    assert.deepEqual(mit.rows.map((r) => [r.base, r.versions.join(', ')]), [['bar', '0.3.1'], ['libfoo', '1.0, 2.0']]);
    assert.deepEqual(mit.rows[1].copyrights, ['Copyright (c) 2020 Foo People', 'Copyright 2021 Foo People']);
    // The same text in other case and spacing is one text carried by both libfoo packages, and comes first.
    assert.deepEqual(mit.texts.map((t) => t.names), [['libfoo 1.0', 'libfoo 2.0'], ['bar 0.3.1']]);
    assert.equal(mit.texts[0].text, MIT);
    assert.deepEqual(licences[1].rows.map((r) => [r.base, r.versions.join(', ')]), [['Instrument Sans', '5.3.0']]);
  });

  test('copyright lines, names and cells', () => {
    const lines = [
      ['Copyright (c) 2020 A', true],
      ['  copyright © B', true],
      ['COPYRIGHT 1999 C', true],
      ['(c) 2001 D', true],
      ['© E', true],
      ['Copyright (c) [yyyy] [name of copyright owner]', false],
      ['© {yyyy} name', false],
      ['Copyright holders may', false],
      ['(c) the author', false],
    ];
    for (const [line, yes] of lines) assert.equal(isCopyrightLine(line), yes, line);
    assert.equal(copyrightCell('Copyright (c) 2020 A'), '2020 A');
    assert.equal(copyrightCell('© E'), 'E');
    assert.deepEqual(splitName('font', 'Icons lucide-static 0.1'), { base: 'Icons', version: 'lucide-static 0.1' });
    assert.deepEqual(splitName('deb', 'libfoo'), { base: 'libfoo', version: '' });
    assert.equal(textTitleNames(['a', 'b', 'c', 'd', 'e']), 'a, b, c +2');
  });

  test('search keeps rows whose base name holds the text and hides licences without any', () => {
    const licences = parseLicences(TEXT);
    assert.deepEqual(searchLicences(licences, '  FOO ').map((l) => [l.id, l.rows.map((r) => r.base)]), [['MIT', ['libfoo']]]);
    assert.equal(searchLicences(licences, '').length, 2);
    assert.deepEqual(searchLicences(licences, 'nothing'), []);
  });
});

describe('preferences', () => {
  test('a stored theme other than light, dark or system reads as system', () => {
    const kept = new Map();
    globalThis.localStorage = { getItem: (k) => (kept.has(k) ? kept.get(k) : null), setItem: (k, v) => kept.set(k, v) };
    try {
      for (const [stored, theme] of [[null, 'system'], ['light', 'light'], ['dark', 'dark'], ['system', 'system'], ['blue', 'system'], ['Light', 'system']]) {
        if (stored === null) kept.delete(THEME_KEY);
        else kept.set(THEME_KEY, stored);
        assert.equal(storedTheme(), theme, String(stored));
      }
    } finally {
      delete globalThis.localStorage;
    }
  });

  test('raw view lines are numbered right-aligned with the marked line', () => {
    const lines = numberedLines(Array.from({ length: 10 }, (_, i) => `k${i} = ${i}`).join('\n') + '\n', 3);
    assert.equal(lines.length, 10);
    assert.deepEqual([lines[0].label, lines[9].label], [' 1', '10']);
    assert.deepEqual(lines.filter((l) => l.marked).map((l) => l.n), [3]);
  });
});
