// The Preferences sheet: theme, bench connection, update checks, the virtual unit's MIDI output,
// bench pages and About.
import { backend, isDesktop } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, openSheet, requestRender, showPage, offerFirmwareUpdate } from '../store/index.js';
import { readStored, writeStored } from '../storage.js';
import { chooseTheme, storedTheme } from '../theme.js';
import { el, listen, field, layerSwitch, onOffSwitch, selectMenu, validatedText, actionButton } from '../widgets/index.js';

import { providePlaces, places } from '../frame/places.js';
import { PAGE_VERSION } from '../update/feed.js';
import { checkForUpdatesNow, newerAppRelease, setUpdatesOn, updatesOn } from '../update/check.js';
import { selectedDevice } from '../frame/devices.js';

export const BENCH_KEY = 'korven-tobrin.bench';
export const SOCKET_KEY = 'korven-tobrin.simulator-socket';
export const SOCKET_DEFAULT = '127.0.0.1:52490';
const SOCKET_MAX = 253;

export function benchMode() {
  return readStored(BENCH_KEY) === '1';
}

export function toggleBenchMode() {
  writeStored(BENCH_KEY, benchMode() ? '0' : '1');
}

// The MIDI output state, read as the page starts (the sheet then opens at its full height: a section
// that appeared on the answer would move About's buttons from under a click) and after a choice.
const midiOut = { state: null, ports: [], reading: false, read: false };

function readMidiOutOnce() {
  if (midiOut.read) return;
  midiOut.read = true;
  readMidiOut();
}

async function readMidiOut() {
  if (midiOut.reading) return;
  midiOut.reading = true;
  try {
    const [state, ports] = await Promise.all([backend.midiOutState(), backend.midiOutPorts()]);
    midiOut.state = state;
    midiOut.ports = Array.isArray(ports) ? ports : [];
  } catch {
    midiOut.state = null;
  } finally {
    midiOut.reading = false;
    requestRender();
  }
}

function appearance() {
  return [
    el('h2', { class: 'section-head', text: msg('prefs.appearance') }),
    field(msg('prefs.theme'), [
      layerSwitch(
        storedTheme(),
        [
          ['system', msg('theme.system')],
          ['light', msg('theme.light')],
          ['dark', msg('theme.dark')],
        ],
        (v) => {
          chooseTheme(v);
          requestRender();
        },
      ),
    ]),
  ];
}

function connectionPart() {
  const stored = readStored(SOCKET_KEY) ?? SOCKET_DEFAULT;
  return [
    el('h2', { class: 'section-head', text: msg('prefs.connection') }),
    field(msg('prefs.simulatorSocket'), [
      validatedText(stored, (t) => writeStored(SOCKET_KEY, t.trim()), { placeholder: SOCKET_DEFAULT, maxLength: SOCKET_MAX, mono: true }),
    ]),
  ];
}

function updatesPart() {
  return [
    el('h2', { class: 'section-head', text: msg('prefs.updates') }),
    field(msg('prefs.updates.check'), [
      onOffSwitch(updatesOn(), async (on) => {
        setUpdatesOn(on);
        requestRender();
        if (on) {
          await checkForUpdatesNow();
          offerFirmwareUpdate();
          requestRender();
        }
      }),
    ]),
  ];
}

function midiOutPart() {
  const s = midiOut.state;
  if (!s || s.plays_midi === false) return [];
  const empty = s.virtual_supported ? msg('prefs.midiOut.virtual') : msg('prefs.midiOut.none');
  const options = [['', empty], ...midiOut.ports.map((p) => [String(p), String(p)])];
  const choice = typeof s.choice === 'string' ? s.choice : '';
  return [
    el('h2', { class: 'section-head', text: msg('prefs.midiOut') }),
    s.virtual_supported ? null : el('p', { class: 'hint', text: msg('prefs.midiOut.windows') }),
    field(msg('prefs.midiOut.port'), [
      selectMenu(
        choice,
        options,
        async (v) => {
          try {
            await backend.midiOutSelect(v === '' ? null : v);
          } catch (error) {
            store.notice = { tone: 'error', text: String(error?.message ?? error) };
          }
          await readMidiOut();
        },
        false,
      ),
      s.open ? el('span', { class: 'muted midi-out-open', text: msg('prefs.midiOut.open', { name: s.open === true ? choice || empty : s.open }) }) : null,
    ]),
  ];
}

function benchPart() {
  const go = (page) => () => {
    openSheet(null);
    showPage(page);
  };
  return [
    el('h2', { class: 'section-head', text: msg('prefs.inspect') }),
    el('div', { class: 'row' }, [actionButton(msg('prefs.inspect.open'), go('inspect')), actionButton(msg('prefs.measure.open'), go('measure'))]),
  ];
}

function configurationPart() {
  if (!store.config) return [];
  return [
    el('h2', { class: 'section-head', text: msg('prefs.configFile') }),
    el('div', { class: 'row' }, [actionButton(msg('prefs.showRaw'), () => openSheet('raw'))]),
  ];
}

function aboutPart() {
  const newer = newerAppRelease(isDesktop());
  const versionText = newer ? msg('tobrin.newer', { version: PAGE_VERSION, latest: newer.version }) : PAGE_VERSION;
  const version = el('span', { class: 'about-version', text: versionText });
  listen(version, 'click', (e) => {
    if (!e.altKey) return;
    toggleBenchMode();
    requestRender();
  });
  const action = newer ? places.appUpdateAction(newer.version) : null;
  const c = store.connection;
  const rows = [
    el('h2', { class: 'section-head', text: msg('prefs.about') }),
    field(msg('prefs.tobrinVersion'), [version, action ? actionButton(action.label, () => action.run()) : null]),
    field(msg('device.firmware'), [el('span', { class: 'about-firmware', text: c?.version?.firmware ?? msg('osc.target.notConnected') })]),
  ];
  if (isDesktop() && c && selectedDevice()?.id === 'virtual') {
    rows.push(field(msg('prefs.virtualEngine'), [el('span', { text: c.description?.simulated ? msg('prefs.virtualEngine.builtIn') : msg('prefs.virtualEngine.firmware') })]));
  }
  const link = (label, run) => el('a', { href: '#', class: 'about-link', text: label, onClick: (e) => (e.preventDefault(), run()) });
  rows.push(
    el('div', { class: 'about-links' }, [
      isDesktop() ? link(msg('prefs.manual'), () => backend.openManual().catch(() => {})) : el('a', { href: 'https://ostrelwerk.app/korven/manual', target: '_blank', rel: 'noopener', text: msg('prefs.manual') }),
      isDesktop() ? link(msg('prefs.community'), () => backend.openCommunity().catch(() => {})) : el('a', { href: 'https://ostrelwerk.app/discord', target: '_blank', rel: 'noopener', text: msg('prefs.community') }),
      link(msg('prefs.licenses'), () => openSheet('licenses')),
    ]),
  );
  return rows;
}

export function renderPreferences(container) {
  const desktop = isDesktop();
  if (desktop) readMidiOutOnce();
  const bench = benchMode();
  const parts = [el('h1', { class: 'sheet-title', text: msg('page.preferences') }), ...appearance()];
  if (desktop) {
    if (bench) parts.push(...connectionPart());
    parts.push(...updatesPart(), ...midiOutPart());
    if (bench) parts.push(...benchPart());
  }
  parts.push(...configurationPart(), ...aboutPart());
  container.append(el('div', { class: 'preferences' }, parts.filter(Boolean)));
}



providePlaces({ renderPreferences, readPreferencesState: readMidiOutOnce });
