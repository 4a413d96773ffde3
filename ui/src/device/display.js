// The Display category: the OLED settings block over the edit queue.
import { backend, DESKTOP_METHODS } from '../backend/index.js';
import { store } from '../store/index.js';
import { oledSettings } from '../editor/oledSettings.js';
import { queueConfigEdit } from '../frame/queue.js';
import { runBusy } from '../frame/busy.js';

// The block names app commands; the page reaches them through whichever backend runs.
function invokeBackend(command, args) {
  const row = DESKTOP_METHODS.find((m) => m.command === command);
  if (!row) return Promise.reject(new Error(`no backend operation for ${command}`));
  return backend[row.method](...row.keys.map((k) => args?.[k]));
}

export function buildDisplay(pane) {
  pane.append(
    oledSettings({
      oled: () => store.config?.oled ?? {},
      firmware: store.connection?.version?.firmware ?? null,
      flags: Number(store.connection?.capabilities?.flags) || 0,
      queueEdit: (change) =>
        queueConfigEdit((c) => {
          c.oled = c.oled ?? {};
          change(c.oled);
        }),
      runBusy: (action) => runBusy(action),
      invoke: invokeBackend,
    }),
  );
}
