// Installing a newer Tobrin through the release plug-in, with its progress in the notice line.
import { backend, releasePlugin } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, requestRender } from '../store/index.js';
import { confirmYes } from '../frame/dialogs.js';

// An update being installed (a second start meanwhile does nothing), and what says whether
// a restart would lose unwritten work: the frame hands in its check, which sees every open unit.
const install = { running: false, unwritten: async () => store.dirty };

export function registerUnwrittenCheck(check) {
  install.unwritten = check;
}

export function progressText(latest, event) {
  if (event && event.event === 'installing') return msg('tobrin.update.installing', { latest });
  const received = Number(event?.received) || 0;
  const total = Number(event?.total) || 0;
  if (total > 0) return msg('tobrin.update.downloading', { latest, percent: Math.min(100, Math.floor((received * 100) / total)) });
  return msg('tobrin.update.downloadingSize', { latest, mb: (received / 1000000).toFixed(1) });
}

function reasonOf(error) {
  if (error && typeof error === 'object' && typeof error.message === 'string') return error.message;
  return String(error);
}

export async function runSelfUpdate(latest, openDownload) {
  if (install.running) return;
  if ((await install.unwritten()) && !(await confirmYes(msg('tobrin.update.confirm'), msg('tobrin.update.confirm.action')))) return;
  install.running = true;
  const show = (text) => {
    store.notice = { tone: 'info', text, sticky: true };
    requestRender();
  };
  const failed = (reason) => {
    store.notice = {
      tone: 'error',
      text: msg('tobrin.update.failed', { reason }),
      action: { label: msg('tobrin.download'), run: openDownload },
    };
    requestRender();
  };
  try {
    show(progressText(latest, { received: 0, total: 0 }));
    // Progress comes over the event stream, the outcome with the call's answer: a progress event that
    // arrives after a failure must not cover it (the failure would vanish under "Downloading… 100%").
    let refused = false;
    try {
      await releasePlugin.updateInstall(latest, (event) => {
        if (!refused) show(progressText(latest, event));
      });
    } catch (error) {
      refused = true;
      failed(reasonOf(error));
      return;
    }
    try {
      await backend.quitConfirmed();
    } catch {
      // the restart below still goes ahead
    }
    try {
      await releasePlugin.restart();
    } catch (error) {
      // The app leaves without an answer, or says it is quitting, when it restarts into the release;
      // only its own refusal (a text) means it could not start again. A lost answer is no failed update.
      if (typeof error === 'string') failed(error);
    }
  } finally {
    install.running = false;
  }
}
