import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checkPlaces, emptyPlaces } from '../src/frame/places.js';
import '../src/screens.js';

test('the page\'s screens fill every place the frame calls', () => {
  assert.deepEqual(emptyPlaces(), []);
  assert.doesNotThrow(checkPlaces);
});

test('a place no screen filled stops start-up and is named', async () => {
  // A table of its own, as before any screen has loaded.
  const bare = await import('../src/frame/places.js?bare');
  const empty = bare.emptyPlaces();
  for (const name of ['renderElementEditor', 'renderDevicePage', 'oscPageView', 'renderPreferences', 'stopOscTrafficPoll']) assert.ok(empty.includes(name), name);
  for (const name of ['presetOf', 'oledFrameOf', 'webHidAvailable']) assert.ok(!empty.includes(name), `${name} needs no screen`);

  const filled = Object.fromEntries(empty.filter((n) => n !== 'renderLicences' && n !== 'firmwareGate').map((n) => [n, () => null]));
  bare.providePlaces(filled);
  assert.throws(bare.checkPlaces, { message: 'The page cannot start: no screen filled the places renderLicences, firmwareGate' });
  bare.providePlaces({ renderLicences: () => null });
  assert.throws(bare.checkPlaces, { message: 'The page cannot start: no screen filled the place firmwareGate' });
  bare.providePlaces({ firmwareGate: () => null });
  assert.doesNotThrow(bare.checkPlaces);
  assert.throws(() => bare.providePlaces({ renderNothing: () => null }), { message: 'no place for renderNothing' });
});
