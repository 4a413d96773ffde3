import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { PAGE_VERSION } from '../src/update/feed.js';
import { RELEASE_NOTES } from '../src/update/notes.js';

const ui = fileURLToPath(new URL('..', import.meta.url));
const read = (path) => readFileSync(`${ui}/${path}`, 'utf8');

// The app takes its version from the project line of the root CMakeLists.txt; the page's copies follow it.
const released = /^project\(korven VERSION (\d+\.\d+\.\d+)\b/m.exec(read('../CMakeLists.txt'))?.[1];

test('every copy of the release version names the project version', () => {
  assert.match(released ?? '', /^\d+\.\d+\.\d+$/, 'the root CMakeLists.txt names the project version');
  const lock = JSON.parse(read('package-lock.json'));
  const feed = JSON.parse(read('public/latest.json'));
  const copies = [
    ['ui/package.json', JSON.parse(read('package.json')).version],
    ['ui/package-lock.json', lock.version],
    ['ui/package-lock.json packages[""]', lock.packages[''].version],
    ['PAGE_VERSION of src/update/feed.js', PAGE_VERSION],
    ['app entry of public/latest.json', feed.app.version],
    ['web entry of public/latest.json', feed.web.version],
  ];
  for (const [where, version] of copies) assert.equal(version, released, where);
  assert.ok(RELEASE_NOTES[released], `src/update/notes.js has notes for ${released}`);
});
