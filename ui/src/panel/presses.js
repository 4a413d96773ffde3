// Presses and releases of the unit's keys and buttons played from the screen. The unit takes a change
// only once it has stood for its debounce (5 ms for a key, 20 ms for a button), so each control's edges go
// out one at a time: an edge waits until the one before was answered and has stood for HOLD_MS. A tap of a
// millisecond plays, and a release never overtakes its press.

import { backend } from '../backend/index.js';
import { now } from './reports.js';

export const HOLD_MS = 30;

// Per control ("kind:index"): the edges in flight, and when the last one was answered.
const controls = new Map();

// A timer may fire a little early against now(): the rest is waited out.
function until(at) {
  const rest = at - now();
  return rest > 0 ? new Promise((resolve) => setTimeout(resolve, rest)).then(() => until(at)) : null;
}

// Sends the edge after the control's earlier ones; answers when it is sent and answered.
export function pressOnUnit(kind, index, down) {
  const key = `${kind}:${index}`;
  let control = controls.get(key);
  if (!control) {
    control = { chain: Promise.resolve(), answeredAt: -Infinity };
    controls.set(key, control);
  }
  const c = control;
  c.chain = c.chain
    .then(() => until(c.answeredAt + HOLD_MS))
    .then(() => backend.simulateControl(kind, index, down ? 1 : 0))
    .catch(() => {
      // no unit to play, or it refused: the screen still moves
    })
    .then(() => {
      c.answeredAt = now();
    });
  return c.chain;
}
