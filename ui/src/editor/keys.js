// The unit's 24 keys: identifiers, LED order, the numbers users see and the
// positions the lights are drawn from (half-millimetre units, y upward).

export const KEY_IDS = Object.freeze([
  ...[1, 2, 3, 4].flatMap((row) => [1, 2, 3, 4].map((col) => `pad:${row}:${col}`)),
  'fn:1', 'fn:2', 'fn:3', 'fn:4',
  'ch:1', 'ch:2', 'ch:3', 'ch:4',
]);

export const COLUMN_X = Object.freeze([-84, -28, 28, 84]);
export const PAD_ROW_Y = Object.freeze([151, 107, 63, 19]);
export const FN_Y = -45;
export const CH_Y = -160;
/** y of the middle of the pad grid. */
export const GRID_MIDDLE_Y = 85;

const LED_OF = new Map(KEY_IDS.map((id, i) => [id, i]));

/** LED index 0-23 of a key id, or null for a text that is not one. */
export function ledIndexOf(id) {
  const i = LED_OF.get(id);
  return i === undefined ? null : i;
}

/** The number shown to users: pads count from the bottom-left pad. */
export function keyNumberOf(id) {
  const led = ledIndexOf(id);
  if (led === null) return null;
  if (led < 16) {
    const row = (led >> 2) + 1;
    const col = (led & 3) + 1;
    return (4 - row) * 4 + col;
  }
  return led + 1;
}

/** Position of a key from its LED index, or null. */
export function positionOfLed(led) {
  if (!Number.isInteger(led) || led < 0 || led > 23) return null;
  if (led < 16) return { x: COLUMN_X[led & 3], y: PAD_ROW_Y[led >> 2] };
  return { x: COLUMN_X[(led - 16) & 3], y: led < 20 ? FN_Y : CH_Y };
}

/** Position of a key id, or null for an unknown id. */
export function keyPosition(id) {
  return positionOfLed(ledIndexOf(id));
}
