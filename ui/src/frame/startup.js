// The page's start-up: backend, hooks, first render and every timer, in order.

import { chooseBackend, backend, isDesktop, onAppEnded, releasePlugin } from '../backend/index.js';
import { msg } from '../messages/index.js';
import {
  store,
  offerFirmwareUpdate,
  offerOnce,
  onLive,
  onRender,
  openSheet,
  requestRender,
  setFirmwareOfferPresenter,
  setReleaseHooks,
  showPage,
  takeMappingDraft,
} from '../store/index.js';
import { applyTheme, storedTheme } from '../theme.js';
import { el } from '../widgets/dom.js';
import { singleFlight } from '../widgets/late.js';
import { holdInput, onInputReleased } from '../widgets/hold.js';
import { installPopupListeners } from '../widgets/popup.js';
import { saveCategory } from '../widgets/categories.js';
import { checkPlaces, places } from './places.js';
import { setTransportErrorsQuiet } from './busy.js';
import { askChoice } from './dialogs.js';
import {
  commitFocusedField,
  hasRefusedFields,
  installFocusHooks,
  installPointerHooks,
  restoreFocusAfterHold,
} from './focus.js';
import { inputMustWait } from './queue.js';
import { writeScope, setWriteRender } from './write.js';
import { enableWriteWhileTyping } from './header.js';
import { pollDevicesNow, selectDevice, startDevicePolling } from './devices.js';
import { listenForQuit, onBeforeUnload, releaseHeldKeys, runDisplayLoop, startEventPoll } from './poll.js';
import { onShortcutKey } from './shortcuts.js';
import { renderApp, setFrameRoot } from './render.js';
import { applyLive } from '../panel/unitPanel.js';
import { markLightDirty, runLightLoop } from '../panel/lightLoop.js';
import { watchPreviewKey } from '../panel/livePreview.js';
import { startOscPoll } from '../panel/oscPoll.js';

function scopeKey() {
  const s = store.selection;
  return `${store.page}:${s ? `${s.kind}:${s.ids.join(',')}` : ''}|${store.editingPreset}`;
}

function openFirmwarePage() {
  saveCategory('device', 'firmware');
  showPage('device');
}

// Each language's notes under its own name, so the second list does not read as more of the first.
function notesOf(notes) {
  const out = [];
  for (const lang of ['en', 'ja']) {
    if (notes && Array.isArray(notes[lang]) && notes[lang].length) out.push({ lang, heading: msg(`tobrin.notes.${lang}`), lines: notes[lang] });
  }
  return out;
}

async function presentOffer(offer) {
  const choice = await askChoice(offer.title, [{ value: 'go', label: offer.action.label, primary: true }], {
    details: notesOf(offer.notes ?? offer.release?.notes),
    cancel: msg('update.later'),
  });
  if (choice === 'go') offer.action.run();
}

function tellUpdated() {
  const version = places.updatedSinceLastRun();
  if (!version) return;
  const details = notesOf(places.releaseNotes[version]);
  if (details.length === 0) return;
  askChoice(msg('tobrin.updated', { version }), [], { details, cancel: msg('tobrin.updated.close') });
}

// One check at a time: the page shown again while the first is on its way asks nothing more.
const checkForUpdates = singleFlight(async () => {
  const feed = isDesktop()
    ? Promise.all([
        places.fetchReleaseFeed(null, (entry) => releasePlugin.firmwareTrusted(entry.version, entry.file, entry.sha256, entry.signature)),
        places.releasePluginState(),
      ]).then(([f]) => f)
    : places.fetchReleaseFeed('latest.json', () => true);
  let answer = null;
  try {
    answer = await feed;
  } catch {
    answer = null;
  }
  if (!answer) return;
  const release = places.newerAppRelease(isDesktop());
  if (release) {
    offerOnce(
      { title: msg('tobrin.available', { latest: release.version }), notes: release.notes, action: places.appUpdateAction(release.version) },
      () => places.offerRecordedOnce(`tobrin ${release.version}`),
    );
  }
  offerFirmwareUpdate();
  requestRender();
});

// The web version stays open for days: it reads its feed again when it is shown, at most hourly.
function checkAgainWhenShown() {
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && places.updateCheckDue(Date.now())) checkForUpdates();
  });
}

// The web version opens the demo unit while the browser has no USB unit to offer.
async function startDemoWithoutUsb(hid) {
  let granted = 0;
  if (hid && places.webHidAvailable()) {
    try {
      granted = (await hid.getDevices()).length;
    } catch {
      granted = 0;
    }
  }
  if (!store.connection && granted === 0) selectDevice('virtual');
}

export function startPage() {
  const root = document.getElementById('app');
  if (!root) throw new Error('#app not found');
  try {
    checkPlaces();
  } catch (error) {
    root.replaceChildren(el('div', { class: 'app-ended', role: 'alert' }, [el('h2', { text: error.message })]));
    throw error;
  }
  chooseBackend(places.browserBackend);
  setFrameRoot(root);
  installPopupListeners();

  onInputReleased(restoreFocusAfterHold);
  setReleaseHooks({
    startFirmwareUpdate: (release, serial) => {
      openSheet(null);
      openFirmwarePage();
      places.offerFirmwareUpdateFlow(release, serial);
    },
  });
  installFocusHooks({ root, scopeKey, typing: enableWriteWhileTyping });
  installPointerHooks({ writeScope });
  setWriteRender(requestRender);

  backend
    .mappingGet()
    .then((answer) => {
      takeMappingDraft(answer);
      requestRender();
    })
    .catch(() => {});

  if (globalThis.location && location.hash === '#licenses') openSheet('licenses');

  onRender(watchPreviewKey);
  if (isDesktop()) {
    startOscPoll();
    places.readPreferencesState();
  }
  startEventPoll();
  runDisplayLoop();

  window.addEventListener('beforeunload', onBeforeUnload);
  if (isDesktop()) listenForQuit();
  window.addEventListener('keydown', onShortcutKey);
  window.addEventListener('blur', releaseHeldKeys);

  applyTheme(storedTheme());

  onRender(renderApp);
  onAppEnded(renderApp);
  onRender(markLightDirty);
  onLive(applyLive);
  runLightLoop(applyLive, () => store.page === 'device');

  renderApp();

  onRender(() => queueMicrotask(() => holdInput('busy', inputMustWait())));

  // A stress knob: "?render-every=16" draws the page every 16 ms, to show input a render loses.
  const every = Number(new URLSearchParams(globalThis.location?.search ?? '').get('render-every'));
  if (every > 0) setInterval(requestRender, every);

  setTransportErrorsQuiet(() => places.firmwareUpdateRunning());
  const hid = globalThis.navigator && navigator.hid;
  if (!isDesktop() && hid) {
    hid.addEventListener('connect', () => pollDevicesNow());
    hid.addEventListener('disconnect', () => pollDevicesNow());
  }

  startDevicePolling({
    beforeSwitch: () => {
      if (!commitFocusedField() || hasRefusedFields()) {
        store.notice = { tone: 'error', text: msg('device.switch.fieldInvalid') };
        requestRender();
        return false;
      }
      return true;
    },
    disappearanceExpected: () => places.firmwareUpdateRunning(),
  });
  if (!isDesktop()) startDemoWithoutUsb(hid);

  setFirmwareOfferPresenter(presentOffer);
  tellUpdated();
  checkForUpdates();
  if (!isDesktop()) checkAgainWhenShown();
}
