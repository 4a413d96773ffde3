// A page over the fake app in node: the backend is the real desktop adapter talking
// to e2e/fixtures/fakeApp.js through globalThis.korvenHost.
import { installFakeApp } from '../../e2e/fixtures/fakeApp.js';
import { chooseBackend, backend } from '../../src/backend/index.js';
import { takeConnection, takeDraft } from '../../src/store/index.js';

export const app = installFakeApp();
chooseBackend(null);

export async function connectVirtual() {
  takeConnection(await backend.connect('virtual'));
  takeDraft(await backend.configGet());
}

export function callsOf(cmd) {
  return app.calls.filter((c) => c.cmd === cmd);
}

// A busy task that holds the queue until released.
export function gate() {
  let open;
  const opened = new Promise((r) => (open = r));
  return { opened, open };
}
