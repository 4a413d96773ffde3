// The unit's panel in panel units: 112 wide, 305 tall, x from the centre line,
// y upward from the middle.
export const PANEL_WIDTH = 112;
export const PANEL_HEIGHT = 305;

const COLUMNS = [-42, -14, 14, 42];
const KEY_SIZE = 17.8;

export const keyIds = Object.freeze([
  ...[1, 2, 3, 4].flatMap((r) => [1, 2, 3, 4].map((c) => `pad:${r}:${c}`)),
  ...[1, 2, 3, 4].map((n) => `fn:${n}`),
  ...[1, 2, 3, 4].map((n) => `ch:${n}`),
]);

export function ledIndex(id) {
  const s = String(id);
  let m = /^pad:([1-9]):([1-9])$/.exec(s);
  if (m) {
    const r = Number(m[1]);
    const c = Number(m[2]);
    return r > 4 || c > 4 ? -1 : (r - 1) * 4 + (c - 1);
  }
  m = /^(fn|ch):([1-9])$/.exec(s);
  if (m) {
    const n = Number(m[2]);
    if (n > 4) return -1;
    return (m[1] === 'fn' ? 16 : 20) + n - 1;
  }
  return -1;
}

// Users count pads from the bottom-left, row by row upward.
export function keyOrdinal(id) {
  const led = ledIndex(id);
  if (led < 0 || led >= 16) return led;
  const r = Math.floor(led / 4) + 1;
  const c = (led % 4) + 1;
  return (4 - r) * 4 + (c - 1);
}

export function keyNumber(id) {
  const o = keyOrdinal(id);
  return o < 0 ? -1 : o + 1;
}

export const keysByNumber = Object.freeze([...keyIds].sort((a, b) => keyNumber(a) - keyNumber(b)));

function entry(kind, id, x, y, w, h) {
  return Object.freeze({ kind, id, x, y, w, h });
}

export const PANEL_LAYOUT = Object.freeze([
  entry('softkey', '1', -47, 130, 5, 5),
  entry('softkey', '2', -37, 130, 5, 5),
  ...COLUMNS.map((x, i) => entry('pot', String(i + 1), x, 103, 16, 16)),
  ...[1, 2, 3, 4].flatMap((r) => COLUMNS.map((x, c) => entry('key', `pad:${r}:${c + 1}`, x, 75.5 - 22 * (r - 1), KEY_SIZE, KEY_SIZE))),
  ...COLUMNS.map((x, i) => entry('fader', String(i + 1), x, -77.6, 19, 57)),
  ...COLUMNS.map((x, i) => entry('key', `ch:${i + 1}`, x, -132.75, KEY_SIZE, KEY_SIZE)),
  ...COLUMNS.map((x, i) => entry('key', `fn:${i + 1}`, x, -22.45, KEY_SIZE, KEY_SIZE)),
]);

export function isPresent(e, knobs = 4) {
  return e.kind !== 'pot' || Number(e.id) <= knobs;
}

export function controlIds(kind, knobs = 4) {
  return PANEL_LAYOUT.filter((e) => e.kind === kind && isPresent(e, knobs)).map((e) => e.id);
}

function find(kind, id) {
  return PANEL_LAYOUT.find((e) => e.kind === kind && e.id === id);
}

// Rows for arrow keys, top to bottom; knobs rows hold 4 each.
function navigationRows(knobs) {
  const byIds = (kind, ids) => ids.map((id) => find(kind, id)).filter((e) => e && isPresent(e, knobs));
  const potIds = PANEL_LAYOUT.filter((e) => e.kind === 'pot').map((e) => e.id);
  const rows = [];
  for (let i = 0; i < potIds.length; i += 4) rows.push(byIds('pot', potIds.slice(i, i + 4)));
  for (let r = 1; r <= 4; r++) rows.push(byIds('key', [1, 2, 3, 4].map((c) => `pad:${r}:${c}`)));
  rows.push(byIds('key', [1, 2, 3, 4].map((n) => `fn:${n}`)));
  rows.push(byIds('fader', ['1', '2', '3', '4']));
  rows.push(byIds('key', [1, 2, 3, 4].map((n) => `ch:${n}`)));
  return rows.filter((row) => row.length > 0);
}

export function neighbourControl(kind, id, direction, knobs = 4) {
  const rows = navigationRows(knobs);
  let ri = -1;
  let ci = -1;
  rows.forEach((row, r) => {
    const c = row.findIndex((e) => e.kind === kind && e.id === id);
    if (c >= 0) {
      ri = r;
      ci = c;
    }
  });
  if (ri < 0) return null;
  const here = rows[ri][ci];
  const pick = (e) => (e ? { kind: e.kind, id: e.id } : null);
  if (direction === 'left') return pick(rows[ri][ci - 1]);
  if (direction === 'right') return pick(rows[ri][ci + 1]);
  const target = direction === 'up' ? rows[ri - 1] : direction === 'down' ? rows[ri + 1] : null;
  if (!target) return null;
  let best = target[0];
  for (const e of target) if (Math.abs(e.x - here.x) < Math.abs(best.x - here.x)) best = e;
  return pick(best);
}

export function controlsInBox(x1, y1, x2, y2, knobs = 4) {
  const [left, right] = x1 <= x2 ? [x1, x2] : [x2, x1];
  const [bottom, top] = y1 <= y2 ? [y1, y2] : [y2, y1];
  return PANEL_LAYOUT.filter(
    (e) => e.kind !== 'softkey' && isPresent(e, knobs) && e.x >= left && e.x <= right && e.y >= bottom && e.y <= top,
  ).map((e) => ({ kind: e.kind, id: e.id }));
}
