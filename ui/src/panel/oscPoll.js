// The OSC bridge's state every second: changes become notices with a way to the OSC page.

import { backend, onAppEnded } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, requestRender, showPage } from '../store/index.js';
import { saveCategory } from '../widgets/categories.js';

export const OSC_POLL_MS = 1000;

// The send errors already told per target, and the notice this poll showed last.
const watch = { targetErrors: new Map(), shown: null };

// The notice for a change of the bridge's state, or null.
export function oscNoticeText(before, after, remembered = watch.targetErrors) {
  let text = null;
  if (after.error && after.error !== (before && before.error)) text = msg('osc.notice.stopped', { error: after.error });
  else if (after.receive_blocked && after.receive_blocked !== (before && before.receive_blocked)) {
    text = msg('osc.portInUse', { port: after.receive_blocked });
  }
  for (const target of after.targets ?? []) {
    const error = target.error || (target.connect === 'wrong_passcode' ? msg('osc.qlab.wrong') : null);
    const name = target.name ?? '';
    if (!error) {
      remembered.delete(name);
      continue;
    }
    if (remembered.get(name) === error) continue;
    remembered.set(name, error);
    if (text === null) text = msg('osc.notice.sendFailed', { name: name || msg('osc.group'), error });
  }
  return text;
}

export async function pollOscState() {
  if (!store.connection) {
    watch.targetErrors.clear();
    return;
  }
  let state;
  try {
    state = await backend.oscState();
  } catch {
    return;
  }
  const before = store.osc;
  const changed = JSON.stringify(state) !== JSON.stringify(before);
  store.osc = state;
  const text = oscNoticeText(before, state);
  const n = store.notice;
  let noticed = false;
  if (text !== null && (!n || n === watch.shown || (n.tone === 'info' && !n.action))) {
    watch.shown = {
      tone: 'error',
      text,
      action: {
        label: msg('osc.notice.open'),
        run: () => {
          store.notice = null;
          saveCategory('osc', 'bridge');
          showPage('osc');
        },
      },
    };
    store.notice = watch.shown;
    noticed = true;
  }
  if (changed || noticed) requestRender();
}

export function startOscPoll() {
  const timer = setInterval(pollOscState, OSC_POLL_MS);
  onAppEnded(() => clearInterval(timer));
}
