// `renderApp`: the whole page drawn anew from the store on every render request,
// around the editor screens: header, work area (panel, gate, router), issues,
// the notice line and sheets.

import { appEnded, isDesktop } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, openSheet, dismissNotice, requestRender, select, showPage } from '../store/index.js';
import { el, listen } from '../widgets/dom.js';
import { actionButton, section } from '../widgets/fields.js';
import { categoryTabs } from '../widgets/categories.js';
import { closeMenus, closeMenusOfGoneControls } from '../widgets/popup.js';
import { icon } from '../widgets/icons.js';
import { places } from './places.js';
import { header } from './header.js';
import { presetBar, takeSlotToFocus } from './presetBar.js';
import { issuesList } from './issues.js';
import { connectError, connectUsb, reconnect, selectDevice } from './devices.js';
import { takeEditContext } from './queue.js';
import { takeIssuesToReveal } from './write.js';
import { updatePerforming } from './poll.js';
import {
  deferRenderWhileTyping,
  focusPlace,
  fieldAt,
  keepMorphed,
  replaceApp,
  restoreFocus,
  restoreRefusedValues,
  setEditPending,
  takeRememberedFocus,
} from './focus.js';
import { unitPanel, updateMoreMark } from '../panel/unitPanel.js';

// The frame's element, the view the last render drew (for scroll and focus), and whether a
// more-below mark waits for the next frame.
const frame = { root: null, previousKey: null, previousShape: null, moreMarkPending: false };
const editorScroll = new Map();
const sheetFocus = { shown: null, element: null, place: null };

export function setFrameRoot(element) {
  frame.root = element;
}

function viewKey(shape = false) {
  const s = store.selection;
  if (!s) return `${store.page}:`;
  const ids = shape ? (s.ids.length === 1 ? 'one' : 'many') : s.ids.join(',');
  return `${store.page}:${s.kind}:${ids}`;
}

// --- the notice line ---------------------------------------------------------------

function aboutLine(text) {
  const m = /line (\d+)/i.exec(text ?? '');
  return m ? Number(m[1]) : null;
}

function excerpt(text, line) {
  const lines = store.toml.split('\n');
  const rows = [];
  for (let n = line - 1; n <= line + 1; n++) {
    if (n < 1 || n > lines.length) continue;
    rows.push(
      el('div', { class: n === line ? 'code-line marked' : 'code-line' }, [
        el('span', { class: 'line-no', text: String(n) }),
        el('span', { class: 'code-text', text: lines[n - 1] }),
      ]),
    );
  }
  return rows.length ? el('div', { class: 'excerpt' }, rows) : null;
}

export function noticeLine(notice) {
  if (!notice) return null;
  const error = notice.tone === 'error';
  const line = error && notice.aboutDraft && store.toml ? aboutLine(notice.text) : null;
  return el('div', { class: error ? 'notice error' : 'notice', role: error ? 'alert' : 'status' }, [
    el('div', { class: 'message-row' }, [
      el('span', { class: 'notice-text', text: notice.text }),
      notice.action ? actionButton(notice.action.label, () => notice.action.run()) : null,
      el('button', { type: 'button', class: 'text-button notice-close', text: msg('notice.dismiss'), onClick: () => dismissNotice() }),
    ]),
    line !== null ? excerpt(notice.text, line) : null,
    notice.detail
      ? el('details', { class: 'notice-detail' }, [el('summary', { text: msg('notice.detail') }), el('pre', { text: notice.detail })])
      : null,
  ]);
}

// --- issues and messages ---------------------------------------------------------------

function selectionPaths() {
  const s = store.selection;
  if (!s || !store.config) return [];
  const p = store.editingPreset - 1;
  const list = store.config.preset?.[p]?.[s.kind] ?? [];
  const out = [];
  for (const id of s.ids) {
    const m = s.kind === 'key' ? list.findIndex((k) => k.id === id) : list.findIndex((r, i) => String(r.index ?? i + 1) === id);
    if (m >= 0) out.push(`preset[${p}].${s.kind}[${m}]`);
    if (s.kind === 'key') out.push(id);
  }
  return out;
}

function concernsSelection(issue, paths) {
  return paths.some((p) => String(issue.path ?? '').includes(p) || String(issue.message ?? '').includes(p));
}

function goToPlace(place) {
  if (store.page !== 'edit') showPage('edit', place.preset);
  else store.editingPreset = place.preset;
  select(place.control.kind, place.control.id);
}

function issues(errors, warnings) {
  return issuesList(errors, warnings, { config: store.config, onPlace: goToPlace });
}

function splitWarnings() {
  const paths = selectionPaths();
  const concern = [];
  const rest = [];
  for (const w of store.report.warnings) (concernsSelection(w, paths) ? concern : rest).push(w);
  return { concern, rest };
}

function messages() {
  const { concern } = splitWarnings();
  const parts = [issues(store.report.errors, concern), noticeLine(store.notice)].filter(Boolean);
  return parts.length ? el('div', { class: 'messages' }, parts) : null;
}

// --- the gate ---------------------------------------------------------------------------

export function gate() {
  const box = el('div', { class: 'gate' });
  const firmware = places.firmwareGate();
  if (firmware) box.append(firmware);
  const hid = !isDesktop() && places.webHidAvailable();
  if (isDesktop()) box.append(el('h2', { text: msg('gate.desktop') }));
  else if (!places.webHidAvailable()) box.append(el('h2', { text: msg('gate.webUnavailable') }));
  const failure = connectError();
  if (failure && !firmware) {
    box.append(el('div', { class: 'gate-error', role: 'alert' }, [icon('alert'), el('strong', { text: msg('gate.failed') }), el('span', { text: failure })]));
  }
  const calm = places.firmwareUpdateRunning() || Boolean(firmware);
  const buttons = [];
  if (hid) buttons.push(actionButton(msg('web.connectUsb'), () => connectUsb(), { primary: !calm }));
  if (!isDesktop()) buttons.push(actionButton(msg('gate.useDemo'), () => selectDevice('virtual')));
  if (isDesktop()) {
    buttons.push(actionButton(msg('gate.useVirtual'), () => selectDevice('virtual'), { primary: !calm }));
    if (failure) buttons.push(actionButton(msg('gate.retry'), () => reconnect()));
  }
  box.append(el('div', { class: 'row gate-actions' }, buttons));
  return box;
}

// --- the router ---------------------------------------------------------------------------

function panelLabels() {
  if (!store.connection) return {};
  if (store.page === 'osc' || store.labels === 'osc') return places.oscLabels();
  return places.midiLabels(store.editingPreset);
}

function fill(builder, ...args) {
  const box = el('div', { class: 'screen' });
  builder(box, ...args);
  return box;
}

export function buildEditor() {
  const editor = el('div', { class: 'editor' });
  if (!store.connection || !store.config) {
    editor.append(gate());
    const m = messages();
    if (m) editor.append(m);
    return editor;
  }
  if (store.selection) {
    const box = el('div', { class: 'element-editor' });
    places.renderElementEditor(box);
    editor.append(box);
  } else {
    editor.append(
      categoryTabs(
        'preset',
        [
          {
            id: 'assignments',
            label: msg('table.title'),
            build: (pane) =>
              pane.append(section('assignments', msg('table.title'), (body) => (store.labels === 'osc' ? places.oscAssignmentTable(body) : places.midiAssignmentTable(body)))),
          },
          { id: 'light', label: msg('element.presetLight'), build: (pane) => places.renderPresetLight(pane) },
          {
            id: 'mine',
            label: msg('mine.title'),
            build: (pane) => {
              const box = el('div', { class: 'starting-points' });
              places.renderStartingPoints(box);
              pane.append(box);
            },
          },
        ],
        () => requestRender(),
      ),
    );
  }
  const { rest } = splitWarnings();
  const list = issues([], rest);
  if (list) editor.append(list);
  const m = messages();
  if (m) editor.append(m);
  return editor;
}

// Every page stays in the page across renders and takes each render's content in place:
// a field keeps its focus, caret and typed text, and a menu its trigger.
function workArea() {
  return keepMorphed(`areas:${store.page}`, pageArea(store.page));
}

function pageArea(page) {
  if (page === 'inspect') return el('main', { class: 'areas inspect' }, [places.renderInspection()]);
  if (page === 'measure') {
    const content = store.connection ? fill(places.renderMeasurement) : gate();
    return el('main', { class: 'areas' }, [
      unitPanel({}),
      el('div', { class: 'editor wide' }, [el('div', { class: 'column wide' }, [content]), messages()]),
    ]);
  }
  if (page === 'device' || page === 'osc') {
    let content;
    if (!store.connection || !store.config) content = gate();
    else content = fill(page === 'osc' ? places.oscPageView : places.renderDevicePage);
    const { rest } = splitWarnings();
    return el('main', { class: 'areas' }, [
      unitPanel(panelLabels()),
      el('div', { class: 'editor wide', 'data-page': page }, [el('div', { class: 'column' }, [content]), issues([], rest), messages()]),
    ]);
  }
  // The preset bar and the editor stay in the page: the preset's tabs and a control's
  // editor each keep their own elements.
  const bar = presetBar();
  const editor = keepMorphed(store.selection ? 'controlEditor' : 'presetEditor', buildEditor());
  return el('main', { class: 'areas' }, [unitPanel(panelLabels()), el('div', { class: 'editor-column' }, [bar && keepMorphed('presetBar', bar), editor])]);
}

// --- sheets --------------------------------------------------------------------------------

function markedLine() {
  const n = store.notice;
  if (!n || n.tone !== 'error' || !n.aboutDraft) return null;
  return aboutLine(n.text);
}

function sheetLayer() {
  if (!store.sheet) return null;
  const body = el('div', { class: 'sheet-body' });
  const notice = noticeLine(store.notice);
  if (notice) body.append(notice);
  if (store.sheet === 'preferences') places.renderPreferences(body);
  else if (store.sheet === 'raw') places.renderConfigText(body, markedLine());
  else if (store.sheet === 'licenses') places.renderLicences(body);
  const titles = { preferences: 'page.preferences', raw: 'prefs.rawTitle', licenses: 'prefs.licenses' };
  const title = titles[store.sheet] ? msg(titles[store.sheet]) : null;
  const dialog = el('div', { class: 'sheet', role: 'dialog', 'aria-modal': 'true', 'aria-label': title, 'data-sheet': store.sheet }, [
    el('button', { type: 'button', class: 'action sheet-close', text: msg('sheet.close'), onClick: () => openSheet(null) }),
    body,
  ]);
  const scrim = el('div', { class: store.sheet === 'licenses' ? 'scrim wide' : 'scrim' }, [dialog]);
  listen(scrim, 'click', (e) => {
    if (e.target === e.currentTarget) openSheet(null);
  });
  return keepMorphed('sheet', scrim);
}

function keepSheetFocus(activeBefore, placeBefore) {
  const shown = store.sheet;
  if (shown && sheetFocus.shown !== shown) {
    if (!sheetFocus.shown) {
      sheetFocus.element = activeBefore;
      sheetFocus.place = placeBefore;
    }
    const body = frame.root.querySelector('.sheet-body');
    const first = body && body.querySelector('input, select, button');
    const target = first || frame.root.querySelector('.sheet-close');
    if (target) target.focus({ preventScroll: true });
  } else if (!shown && sheetFocus.shown) {
    const back = sheetFocus.element;
    if (back && back.isConnected) back.focus({ preventScroll: true });
    else if (sheetFocus.place) {
      const again = fieldAt(sheetFocus.place);
      if (again) again.focus({ preventScroll: true });
    }
    sheetFocus.element = null;
    sheetFocus.place = null;
  }
  sheetFocus.shown = shown;
  const inert = Boolean(shown);
  for (const part of frame.root.querySelectorAll(':scope > .shell > .header, :scope > .shell > .areas')) part.inert = inert;
}

// --- renderApp -------------------------------------------------------------------------------

// Write refused over the document's errors: the list and its first error come into view, its place focused.
function revealFirstIssue() {
  const item = frame.root.querySelector('.messages .issues li.error');
  if (!item) return;
  item.closest('.messages').scrollIntoView({ block: 'nearest' });
  item.scrollIntoView({ block: 'nearest' });
  const where = item.querySelector('button.where');
  if (where) where.focus({ preventScroll: true });
}

// Measured with the frame's own layout instead of forcing one in the middle of a render.

function scheduleMoreMark() {
  if (frame.moreMarkPending) return;
  frame.moreMarkPending = true;
  requestAnimationFrame(() => {
    frame.moreMarkPending = false;
    updateMoreMark(frame.root.querySelector('.device'));
  });
}

// The app behind the page is gone: one line in place of the page, nothing left to use.
function showAppEnded() {
  if (frame.root.querySelector(':scope > .app-ended')) return;
  closeMenus();
  frame.root.replaceChildren(el('div', { class: 'app-ended', role: 'alert' }, [el('h2', { text: msg('gate.appEnded') })]));
}

export function renderApp() {
  if (!frame.root) return;
  if (appEnded()) return showAppEnded();
  places.stopRecordingOnChange();
  if (deferRenderWhileTyping()) return;
  setEditPending(false);
  updatePerforming();

  if (store.page !== 'osc') {
    places.stopOscTrafficPoll();
    places.stopBridgeLogPoll();
  }
  if (store.page !== 'inspect' && places.inspectionRunning()) places.abandonInspection();

  const active = document.activeElement;
  const panelFocus = active && active.closest && active.closest('.device [data-control]') ? active.getAttribute('data-control') : null;
  const oldPanel = frame.root.querySelector('.device');
  const panelScroll = oldPanel ? oldPanel.scrollTop : 0;
  const activeBefore = active && active !== document.body && frame.root.contains(active) ? active : null;
  const placeBefore = activeBefore ? focusPlace(activeBefore) : null;
  // Read before building: the build changes the kept drawing, and a read after it would lay out the old page.
  const oldEditor = frame.root.querySelector('.editor');
  const oldEditorTop = oldEditor ? oldEditor.scrollTop : 0;

  let shell;
  try {
    shell = el('div', { class: 'shell' }, [keepMorphed('header', header()), workArea(), sheetLayer()]);
  } catch (error) {
    console.error(error);
    shell = el('div', { class: 'shell' }, [noticeLine({ tone: 'error', text: `Render failed. ${error && error.message ? error.message : String(error)}` })]);
  }

  if (oldEditor && frame.previousKey !== null) editorScroll.set(frame.previousKey, oldEditorTop);
  const key = viewKey();
  const shape = viewKey(true);
  const keptOffset = key !== frame.previousKey && shape === frame.previousShape && oldEditor ? oldEditorTop : null;
  const place = takeRememberedFocus();

  replaceApp(shell);

  // A new element starts at the top; only a real offset is worth a layout. A kept editor
  // showing another element is scrolled like a new one.
  const editor = frame.root.querySelector('.editor');
  const offset = keptOffset ?? editorScroll.get(key) ?? 0;
  if (editor && editor !== oldEditor && offset > 0) editor.scrollTop = offset;
  else if (editor && editor === oldEditor && key !== frame.previousKey && offset !== oldEditorTop) editor.scrollTop = offset;
  const panel = frame.root.querySelector('.device');
  if (panel && panel !== oldPanel && panelScroll > 0) panel.scrollTop = panelScroll;
  const slot = takeSlotToFocus();
  if (slot !== null) {
    const button = frame.root.querySelector(`.preset-strip [data-slot="${slot}"]`);
    if (button) button.focus({ preventScroll: true });
  } else if (panelFocus) {
    const s = store.selection;
    const target = store.page === 'edit' && s && s.ids.length ? `${s.kind}:${s.ids[s.ids.length - 1]}` : panelFocus;
    const control = frame.root.querySelector(`.device [data-control="${CSS.escape(target)}"]`) || frame.root.querySelector(`.device [data-control="${CSS.escape(panelFocus)}"]`);
    if (control && control !== document.activeElement) control.focus({ preventScroll: true });
  } else {
    restoreFocus(place);
  }

  closeMenusOfGoneControls();
  scheduleMoreMark();
  restoreRefusedValues();
  keepSheetFocus(activeBefore, placeBefore);
  if (takeIssuesToReveal()) revealFirstIssue();
  frame.previousKey = key;
  frame.previousShape = shape;
  takeEditContext();
}
