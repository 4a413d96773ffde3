// The unit's top panel as an SVG drawing: plate, OLED and softkeys, knobs, keys and
// faders with their labels, values and key colours. The same drawing selects
// controls for the editor and, in play mode, plays the unit. Live state (positions,
// values, colours, the OLED picture) is applied in place by `setLive`.

import { msg } from '../messages/index.js';
import { morph, svgEl } from '../widgets/dom.js';
import { PANEL_LAYOUT, controlIds, controlsInBox, isPresent, ledIndex, keyNumber, neighbourControl } from '../widgets/geometry.js';
import { WORDMARK_PATH, WORDMARK_VIEWBOX } from '../art/paths.js';
import { homeScreen, OledFrame } from '../editor/oled.js';
import { framePath } from '../editor/oledPicture.js';
import { HEIGHT as OLED_ROWS, WIDTH as OLED_COLUMNS } from '../editor/oled.js';
import { hexToRgb } from '../editor/colour.js';
import {
  DRAWING_HEIGHT,
  DRAWING_WIDTH,
  FADER_CENTRE,
  FADER_TRAVEL,
  drawingX,
  drawingY,
  faderValueAt,
  knobValueAfter,
  panelX,
  panelY,
} from './geometry.js';
import { LABEL_SIZE, channelSplit, fitLabel, fontsLoaded, textWidth } from './labels.js';

export function isLit(colour) {
  const rgb = hexToRgb(colour);
  return Boolean(rgb) && Math.max(...rgb) >= 24;
}

export function isDarkColor(colour) {
  const rgb = hexToRgb(colour);
  if (!rgb) return true;
  return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2] < 140;
}

export function describeControl(kind, id) {
  if (kind === 'fader') return msg('faders.fader', { n: id });
  if (kind === 'pot') return msg('faders.pot', { n: id });
  if (kind === 'softkey') return msg('element.softkey', { n: id });
  return msg('keys.describe.key', { n: keyNumber(id) });
}

const NON_SCALING = { 'vector-effect': 'non-scaling-stroke' };
const OLED_CENTRE = { x: -14, y: 130 };
const OLED_OUTLINE = { w: 23.7 * 1.45, h: 12.9 * 1.45 };
const OLED_IMAGE = { w: 21.744 * 1.45, h: 10.864 * 1.45 };
const SOFTKEYS = [-47, -37];
const KEY_HOLE = 17.8;
const KEY_CAP = 16.5;
const GAP = 1.6;

const blankPictures = new Map();

// The top screen of a preset, for a panel without the unit's own picture.
function topScreenPicture(top) {
  const key = top ? `${top.preset}|${top.name}` : '';
  if (!blankPictures.has(key)) {
    const frame = top ? homeScreen({ preset: top.preset, name: top.name }) : new OledFrame();
    blankPictures.set(key, framePath(frame));
  }
  return blankPictures.get(key);
}

function ring(cx, cy, r) {
  return svgEl('circle', {
    class: 'selection-ring',
    cx,
    cy,
    r: r + GAP,
    fill: 'none',
    stroke: 'var(--select)',
    'stroke-width': 3,
    ...NON_SCALING,
    'pointer-events': 'none',
  });
}

function boxRing(cx, cy, w, h, gap = GAP) {
  return svgEl('rect', {
    class: 'selection-ring',
    x: cx - w / 2 - gap,
    y: cy - h / 2 - gap,
    width: w + 2 * gap,
    height: h + 2 * gap,
    rx: 1 + gap,
    fill: 'none',
    stroke: 'var(--select)',
    'stroke-width': 3,
    ...NON_SCALING,
    'pointer-events': 'none',
  });
}

function labelText(x, y, anchor, fill, extra = {}) {
  return svgEl('text', {
    class: 'control-label',
    x,
    y,
    'text-anchor': anchor,
    'font-size': LABEL_SIZE,
    'font-weight': 500,
    'font-family': 'var(--font)',
    fill,
    'pointer-events': 'none',
    ...extra,
  });
}

function fillSpans(text, value) {
  const [main, dim] = channelSplit(value);
  text.replaceChildren();
  if (dim === null) {
    text.textContent = value;
    return;
  }
  text.append(document.createTextNode(`${main} `));
  text.append(svgEl('tspan', { 'font-weight': 480, opacity: 0.68 }, [dim]));
}

function forms(label) {
  return String(label ?? '')
    .split('\n')
    .filter((f) => f !== '');
}

const WIDE_PAIR = /^CC\d+\/\d+/;

// Label and value on one line: the value keeps room for its widest number.
function pairLayout(label, cx) {
  const list = forms(label);
  const wide = list.length > 0 && WIDE_PAIR.test(list[0]);
  const sample = wide ? '16383' : '127';
  const measured = textWidth(sample);
  const room = measured === null ? (wide ? 11 : 7) : measured;
  if (list.length === 0) return { text: null, valueX: cx + 0.6 };
  const offered = wide ? list.flatMap((f) => [f, f.replace(/\/\d+/, '')]) : list;
  const labelRoom = 26 - room - 1.2;
  const text = fitLabel([...new Set(offered)], labelRoom);
  const w = textWidth(text) ?? labelRoom;
  const left = cx - (w + 1.2 + room) / 2;
  return { text, labelRight: left + w, valueX: left + w + 1.2 };
}

// `exact` paints a colour as given, also one too dark to count as a lit LED (the bench's keys).
function shown(colour, exact) {
  return exact ? Boolean(hexToRgb(colour)) : isLit(colour);
}

function keyInk(colour, selected, exact = false) {
  if (shown(colour, exact)) return isDarkColor(colour) ? '#FFFFFF' : '#000000';
  return selected ? 'var(--cap)' : 'var(--cap-label)';
}

function keyFill(colour, selected, exact = false) {
  if (shown(colour, exact)) return colour;
  return selected ? 'var(--cap-selected)' : 'var(--cap)';
}

function keyLabelNodes(label, cx, cy, ink) {
  const list = forms(label);
  const line = (y, value, dim) => {
    const node = labelText(cx, y, 'middle', ink, dim ? { 'font-weight': 480, opacity: 0.68 } : {});
    node.textContent = value;
    return node;
  };
  // The channel mark has its own line: it is split off before the rest is fitted.
  const ch = list.length ? channelSplit(list[0])[1] : null;
  if (ch !== null) {
    const mains = list.map(channelSplit).filter(([, c]) => c === ch).map(([m]) => m);
    return [line(cy - 0.9, fitLabel(mains, 15), false), line(cy + 4.3, ch, true)];
  }
  const lines = (t) => {
    const words = t.split(' ');
    return words.length > 1 && t.length > 6 ? [words[0], words.slice(1).join(' ')] : [t];
  };
  // A text drawn on two lines needs each line to fit the cap, not the two side by side ("chpad 2").
  const fits = (t) => lines(t).every((part) => textWidth(part) !== null && textWidth(part) <= 15);
  const text = list.find(fits) ?? fitLabel(list, 15);
  if (!text) return [];
  const [top, rest] = lines(text);
  if (rest !== undefined) return [line(cy - 0.9, top, true), line(cy + 4.3, rest, false)];
  return [line(cy + 1.9, text, false)];
}

function shiftTargetRect(kind, cx, cy) {
  const size = kind === 'pot' ? [16, 16, 8] : kind === 'key' ? [KEY_CAP, KEY_CAP, 1] : [21, 52.8, 1];
  return svgEl('rect', {
    class: 'shift-target',
    x: cx - size[0] / 2,
    y: cy - size[1] / 2,
    width: size[0],
    height: size[1],
    rx: size[2],
    fill: 'none',
    stroke: 'var(--live)',
    'stroke-width': 1,
    'stroke-dasharray': '1.5 1.5',
    ...NON_SCALING,
    'pointer-events': 'none',
  });
}

function shiftSourceMark(cx, cy) {
  const x = cx - KEY_CAP / 2;
  const y = cy - KEY_CAP / 2;
  return svgEl('path', { class: 'shift-source', d: `M${x} ${y}h3l-3 3z`, fill: 'var(--select)', 'pointer-events': 'none' });
}

// The wordmark's long outline is parsed once and cloned into every drawing.
const plateMarkTemplate = { node: null };

function plateMark() {
  if (!plateMarkTemplate.node) plateMarkTemplate.node = buildPlateMark();
  return plateMarkTemplate.node.cloneNode(true);
}

function buildPlateMark() {
  return svgEl('g', { class: 'plate-mark' }, [
    svgEl(
      'svg',
      { x: 73.1, y: 2.7089, width: 28, height: 5.455648, viewBox: WORDMARK_VIEWBOX, preserveAspectRatio: 'xMidYMid meet', fill: 'currentColor' },
      [svgEl('g', { transform: 'translate(-24 729) scale(1 -1)' }, [svgEl('path', { d: WORDMARK_PATH })])],
    ),
  ]);
}

function isTargeted(marks, kind, id) {
  const list = marks && marks.targets && marks.targets[kind];
  return Array.isArray(list) && list.includes(id);
}

function pointerPanel(svg, event) {
  const m = svg.getScreenCTM && svg.getScreenCTM();
  if (!m) return null;
  const p = new DOMPoint(event.clientX, event.clientY).matrixTransform(m.inverse());
  return { x: panelX(p.x), y: panelY(p.y) };
}

// Everything of the drawing that never changes, built once per knob count and cloned:
// a deep clone costs a fraction of building the same elements attribute by attribute.
const skeletons = new Map();

function skeleton(potCount) {
  if (skeletons.has(potCount)) return skeletons.get(potCount);
  const root = svgEl('svg', { class: 'top-panel', viewBox: `0 0 ${DRAWING_WIDTH} ${DRAWING_HEIGHT}` });
  root.append(
    svgEl('rect', { class: 'plate', x: 0.25, y: 0.25, width: 111.5, height: 276.62, rx: 0.6, fill: 'var(--plate)', stroke: 'var(--plate-edge)', 'stroke-width': 1, ...NON_SCALING }),
  );
  const ox = drawingX(OLED_CENTRE.x);
  const oy = drawingY(OLED_CENTRE.y);
  root.append(
    svgEl('g', { class: 'oled' }, [
      svgEl('rect', { x: ox - OLED_OUTLINE.w / 2, y: oy - OLED_OUTLINE.h / 2, width: OLED_OUTLINE.w, height: OLED_OUTLINE.h, rx: 1.5, fill: 'var(--oled-bg)', stroke: 'var(--plate-cut)' }),
    ]),
  );
  SOFTKEYS.forEach((x, i) => {
    const cx = drawingX(x);
    const cy = drawingY(130);
    root.append(
      svgEl('g', { class: 'softkey', 'data-control': `softkey:${i + 1}` }, [
        svgEl('circle', { cx, cy, r: 2.5, fill: 'var(--plate-cut)' }),
        svgEl('circle', { class: 'outline', cx, cy, r: 1.5, fill: 'var(--cap)', stroke: 'var(--plate-cut)', 'stroke-width': 0.3 }),
      ]),
    );
  });
  root.append(plateMark());
  for (const e of PANEL_LAYOUT.filter((e) => e.kind === 'pot' && isPresent(e, potCount))) {
    const cx = drawingX(e.x);
    const cy = drawingY(e.y);
    root.append(
      svgEl('g', { 'data-control': `pot:${e.id}` }, [
        svgEl('circle', { class: 'outline', cx, cy, r: 8, fill: 'var(--knob)', stroke: 'var(--knob-edge)', 'stroke-width': 1, ...NON_SCALING }),
        svgEl('circle', { cx, cy, r: 6, fill: 'var(--knob)', stroke: 'var(--knob-edge)', 'stroke-width': 0.5 }),
        svgEl('line', { x1: cx, y1: cy - 5, x2: cx, y2: cy - 1, stroke: 'var(--knob-mark)', 'stroke-width': 1, 'stroke-linecap': 'round' }),
      ]),
    );
  }
  for (const e of PANEL_LAYOUT.filter((e) => e.kind === 'key')) {
    const cx = drawingX(e.x);
    const cy = drawingY(e.y);
    root.append(
      svgEl('g', { 'data-control': `key:${e.id}` }, [
        svgEl('rect', { x: cx - KEY_HOLE / 2, y: cy - KEY_HOLE / 2, width: KEY_HOLE, height: KEY_HOLE, rx: 2.15, fill: 'var(--plate-cut)' }),
        svgEl('rect', { class: 'outline', x: cx - KEY_CAP / 2, y: cy - KEY_CAP / 2, width: KEY_CAP, height: KEY_CAP, rx: 1, fill: 'var(--cap)', stroke: 'var(--cap-edge)', 'stroke-width': 1, ...NON_SCALING }),
      ]),
    );
  }
  for (const e of PANEL_LAYOUT.filter((e) => e.kind === 'fader')) {
    const cx = drawingX(e.x);
    const cy = drawingY(FADER_CENTRE);
    root.append(
      svgEl('g', { 'data-control': `fader:${e.id}` }, [
        svgEl('rect', { x: cx - 1.5, y: cy - 25.4, width: 3, height: 50.8, rx: 0.8, fill: 'var(--plate-cut)' }),
        svgEl('rect', { x: cx - 12.5, y: cy - 29.5, width: 25, height: 59, fill: 'transparent' }),
        svgEl('rect', { class: 'outline', x: cx - 9.5, width: 19, height: 12, rx: 1, fill: 'var(--fader-cap)', stroke: 'var(--knob-edge)', 'stroke-width': 1, ...NON_SCALING }),
        svgEl('rect', { x: cx - 8.5, width: 17, height: 7, rx: 0.8, fill: 'var(--fader-cap-top)' }),
        svgEl('line', { x1: cx - 6, x2: cx + 6, stroke: 'var(--knob-mark)', 'stroke-width': 0.5 }),
      ]),
    );
  }
  root.append(
    svgEl('rect', {
      class: 'rubber-band',
      visibility: 'hidden',
      fill: 'var(--select)',
      'fill-opacity': 0.12,
      stroke: 'var(--select)',
      'stroke-width': 1,
      ...NON_SCALING,
      'pointer-events': 'none',
    }),
  );
  skeletons.set(potCount, root);
  return root;
}

function selectedLook(node, on) {
  if (!on) return;
  node.setAttribute('stroke', 'var(--select)');
  node.setAttribute('stroke-width', 2);
  node.setAttribute('vector-effect', 'non-scaling-stroke');
}

function knobArc(cx, cy) {
  const r = 9.6;
  const pt = (deg) => [cx + r * Math.sin((deg * Math.PI) / 180), cy - r * Math.cos((deg * Math.PI) / 180)];
  const [x0, y0] = pt(-125);
  const [x1, y1] = pt(125);
  return svgEl('path', {
    class: 'selection-ring',
    d: `M${x0} ${y0}A${r} ${r} 0 1 1 ${x1} ${y1}`,
    fill: 'none',
    stroke: 'var(--select)',
    'stroke-width': 3,
    'stroke-linecap': 'round',
    ...NON_SCALING,
    'pointer-events': 'none',
  });
}

// A press on a control, followed by moves until the pointer goes up.
function onDrag(g, root, start) {
  g.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    const at = pointerPanel(root, e);
    if (!at) return;
    e.preventDefault();
    g.setPointerCapture?.(e.pointerId);
    const move = start(at);
    const onMove = (ev) => {
      const now = pointerPanel(root, ev);
      if (now) move(now);
    };
    const end = () => {
      g.removeEventListener('pointermove', onMove);
      g.removeEventListener('pointerup', end);
      g.removeEventListener('pointercancel', end);
    };
    g.addEventListener('pointermove', onMove);
    g.addEventListener('pointerup', end);
    g.addEventListener('pointercancel', end);
  });
}

// Press and release of a key or softkey, also when the pointer leaves it.
function onPress(target, send) {
  let down = false;
  target.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    down = true;
    send(1);
  });
  const up = () => {
    if (!down) return;
    down = false;
    send(0);
  };
  target.addEventListener('pointerup', up);
  target.addEventListener('pointerleave', up);
}

function normalized(props) {
  const p = { potCount: 4, ...props };
  const selected = p.selected && p.selected.ids ? p.selected : null;
  return {
    p,
    selected,
    playing: Boolean(p.performing && p.onControl),
    withValues: p.values !== undefined && p.values !== null,
  };
}

function selectedIn(selected, kind, id) {
  return Boolean(selected && selected.kind === kind && selected.ids.includes(id));
}

// The drawing for one set of props, without listeners: a fresh drawing and an update in
// place both start from it.
function paint(s) {
  const root = skeleton(s.p.potCount).cloneNode(true);
  paintRoot(root, s);
  root.querySelector('.oled').append(oledScreen(s.p));
  const focusId = focusedControl(s.selected);
  for (const g of root.querySelectorAll('[data-control]')) paintGroup(g, s, focusId);
  // The control played last may be missing on this unit (a third knob): the first one takes the tab stop.
  if (s.playing && !root.querySelector('[data-control][tabindex="0"]')) root.querySelector('[data-control="pot:1"], [data-control^="key:"]')?.setAttribute('tabindex', '0');
  return root;
}

function paintRoot(root, s) {
  const { p, playing } = s;
  const selectable = Boolean(p.onSelect) && !playing;
  const role = selectable || playing ? 'group' : 'img';
  if (root.getAttribute('role') !== role) root.setAttribute('role', role);
  if (root.getAttribute('aria-label') !== msg('device.view')) root.setAttribute('aria-label', msg('device.view'));
}

// The screen's pixels as one path over a dark field: the page policy allows no data: images.
function oledScreen(p) {
  const picture = typeof p.oledFrame === 'string' ? p.oledFrame : topScreenPicture(p.oledTop || null);
  const ox = drawingX(OLED_CENTRE.x);
  const oy = drawingY(OLED_CENTRE.y);
  const screen = svgEl('svg', {
    class: 'oled-pixels',
    x: ox - OLED_IMAGE.w / 2,
    y: oy - OLED_IMAGE.h / 2,
    width: OLED_IMAGE.w,
    height: OLED_IMAGE.h,
    viewBox: `0 0 ${OLED_COLUMNS} ${OLED_ROWS}`,
    preserveAspectRatio: 'none',
    'shape-rendering': 'crispEdges',
  });
  screen.append(svgEl('rect', { width: OLED_COLUMNS, height: OLED_ROWS, fill: '#000000' }));
  screen.append(svgEl('path', { class: 'oled-lit', fill: '#f3f1ed', d: picture }));
  return screen;
}

// The skeleton's own group of each control, to paint a control afresh.
const skeletonGroups = new Map();

function bareGroup(potCount, control) {
  if (!skeletonGroups.has(potCount)) {
    skeletonGroups.set(potCount, new Map([...skeleton(potCount).querySelectorAll('[data-control]')].map((g) => [g.getAttribute('data-control'), g])));
  }
  return skeletonGroups.get(potCount).get(control).cloneNode(true);
}

const focusedControl = (selected) => (selected && selected.ids.length > 0 ? `${selected.kind}:${selected.ids[selected.ids.length - 1]}` : 'pot:1');
const positionIn = (list, i) => (list && typeof list[i] === 'number' ? list[i] : 0.5);

// Everything one control's look is drawn from, apart from its label: a control whose
// inputs are unchanged is left as it stands when the drawing is updated.
function bodyInputs(control, s, focusId) {
  const { p, selected, playing } = s;
  const [kind, ...rest] = control.split(':');
  const id = rest.join(':');
  const marks = p.shiftMarks || null;
  const n = Number(id) - 1;
  return JSON.stringify([
    selectedIn(selected, kind, id),
    playing,
    Boolean(p.onSelect),
    control === focusId,
    kind === 'softkey' && p.softkeyColors ? p.softkeyColors[id] : null,
    kind === 'pot' ? positionIn(p.potPositions, n) : kind === 'fader' ? positionIn(p.faderPositions, n) : null,
    Boolean(marks && isTargeted(marks, kind, id)),
    Boolean(marks && Array.isArray(marks.sources) && marks.sources.includes(id)),
  ]);
}

// What a control's label and value texts are drawn from.
function labelInputs(control, s) {
  const { p, withValues } = s;
  return JSON.stringify([p.labels ? p.labels[control] : null, withValues ? String(p.values[control] ?? '') : null, fontsLoaded()]);
}

// A key's LED colour, which its cap and label ink follow.
function colourInput(control, s) {
  return control.startsWith('key:') && s.p.ledColors ? s.p.ledColors[control.slice(4)] ?? null : null;
}

function inkKey(cap, inks, colour, on, exact) {
  cap.setAttribute('fill', keyFill(colour, on, exact));
  const ink = keyInk(colour, on, exact);
  for (const t of inks) t.setAttribute('fill', ink);
}

// Where a control's label goes: the centre of its knob, key cap or fader slot.
const anchors = new Map();

function anchorOf(potCount, control) {
  const key = `${potCount}|${control}`;
  if (!anchors.has(key)) {
    const parts = [...bareGroup(potCount, control).children];
    const kind = control.split(':')[0];
    let at = null;
    if (kind === 'pot') at = { cx: Number(parts[0].getAttribute('cx')), cy: Number(parts[0].getAttribute('cy')) };
    else if (kind === 'key') at = { cx: Number(parts[1].getAttribute('x')) + KEY_CAP / 2, cy: Number(parts[1].getAttribute('y')) + KEY_CAP / 2 };
    else if (kind === 'fader') at = { cx: Number(parts[0].getAttribute('x')) + 1.5, cy: drawingY(FADER_CENTRE) };
    else at = { cx: Number(parts[1].getAttribute('cx')), cy: Number(parts[1].getAttribute('cy')) };
    anchors.set(key, at);
  }
  return anchors.get(key);
}

// A control's label and value texts, which come last in its group.
function labelNodes(control, s) {
  const { p, selected, withValues } = s;
  const labels = p.labels || {};
  const [kind, ...rest] = control.split(':');
  const id = rest.join(':');
  const { cx, cy } = anchorOf(p.potCount, control);

  const valueNode = (x, y, anchor) => {
    const node = labelText(x, y, anchor, 'var(--live)', { class: 'control-value', 'dominant-baseline': 'central' });
    const text = withValues ? String(p.values[control] ?? '') : '';
    node.textContent = text;
    if (text === '') node.setAttribute('visibility', 'hidden');
    return node;
  };

  // Label and value of a knob (below it) or a fader (above its slot).
  const labelAndValue = (labelY, valueY) => {
    const label = labels[control];
    const out = [];
    if (withValues) {
      const pair = pairLayout(label, cx);
      if (pair.text) {
        const t = labelText(pair.labelRight, labelY, 'end', 'var(--plate-mark)', { 'dominant-baseline': 'central' });
        fillSpans(t, pair.text);
        out.push(t);
      }
      out.push(valueNode(pair.valueX, labelY, 'start'));
      return out;
    }
    const text = fitLabel(forms(label), 24);
    if (text) {
      const t = labelText(cx, labelY, 'middle', 'var(--plate-mark)', { 'dominant-baseline': 'central' });
      fillSpans(t, text);
      out.push(t);
    }
    out.push(valueNode(cx, valueY, 'middle'));
    return out;
  };

  if (kind === 'pot') return labelAndValue(cy + 12.6, cy + 12.6 + 5.6);
  if (kind === 'key') return keyLabelNodes(labels[control], cx, cy, keyInk((p.ledColors || {})[id], selectedIn(selected, kind, id), Boolean(p.exactColors)));
  if (kind === 'fader') {
    const slotTop = cy - 25.4;
    // Clear of the cap at the top of its travel, which stands 3.1 above the slot.
    const line = slotTop - 6.2;
    return labelAndValue(withValues ? line : slotTop - 9.6, line);
  }
  return [];
}

function paintGroup(g, s, focusId) {
  const { p, selected, playing } = s;
  const selectable = Boolean(p.onSelect) && !playing;
  const leds = p.ledColors || {};
  const marks = p.shiftMarks || null;
  const control = g.getAttribute('data-control');
  const [kind, ...rest] = control.split(':');
  const id = rest.join(':');
  const on = selectedIn(selected, kind, id);
  const parts = [...g.children];
  const { cx, cy } = anchorOf(p.potCount, control);

  if (kind === 'softkey') {
    const [hole, cap] = parts;
    if (playing) hole.after(svgEl('circle', { cx, cy, r: 4.8, fill: 'transparent' }));
    if (on) cap.before(ring(cx, cy, 2.5));
    const colour = p.softkeyColors && p.softkeyColors[id];
    if (on) cap.setAttribute('fill', 'var(--cap-selected)');
    else if (colour) cap.setAttribute('fill', colour);
    selectedLook(cap, on);
    if (playing) describeForPlay(g, kind, id, p);
    return;
  }

  if (playing) g.setAttribute('class', 'playable');
  else if (p.onSelect) g.setAttribute('class', 'selectable');

  if (kind === 'pot') {
    const [outline, , mark] = parts;
    selectedLook(outline, on);
    if (on) outline.after(knobArc(cx, cy));
    turnKnob(mark, cx, cy, positionIn(p.potPositions, Number(id) - 1));
    if (marks && isTargeted(marks, 'pot', id)) g.append(shiftTargetRect('pot', cx, cy));
  } else if (kind === 'key') {
    const [, cap] = parts;
    cap.setAttribute('fill', keyFill(leds[id], on, Boolean(p.exactColors)));
    if (on) {
      cap.setAttribute('stroke', 'var(--select)');
      cap.setAttribute('stroke-width', 2);
      g.append(boxRing(cx, cy, KEY_HOLE, KEY_HOLE, 0.9));
    }
    if (marks && isTargeted(marks, 'key', id)) g.append(shiftTargetRect('key', cx, cy));
    if (marks && Array.isArray(marks.sources) && marks.sources.includes(id)) g.append(shiftSourceMark(cx, cy));
  } else if (kind === 'fader') {
    const [, hit, capBox] = parts;
    // clear of the label above the slot
    if (on) hit.after(boxRing(cx, cy + 1.5, 25, 54, 0.6));
    selectedLook(capBox, on);
    placeFader(g, positionIn(p.faderPositions, Number(id) - 1));
    if (marks && isTargeted(marks, 'fader', id)) g.append(shiftTargetRect('fader', cx, cy));
  }
  g.append(...labelNodes(control, s));
  if (selectable) describeForSelection(g, kind, id, p, selected, focusId);
  else if (playing) describeForPlay(g, kind, id, p);
}

function turnKnob(mark, cx, cy, v) {
  mark.setAttribute('transform', `rotate(${(v - 0.5) * 300} ${cx} ${cy})`);
  sliderAt(mark.parentNode, v);
}

// A played fader or knob tells its position as a slider, in percent of its travel.
function sliderAt(g, v) {
  if (g && g.getAttribute('role') === 'slider') g.setAttribute('aria-valuenow', String(Math.round(v * 100)));
}

// A fader's cap, face and line follow its position; the cap is the group's outline.
function placeFader(g, v) {
  const capBox = g.querySelector('rect.outline');
  const face = capBox.nextElementSibling;
  const line = g.querySelector('line');
  const y = drawingY(FADER_CENTRE + (v - 0.5) * FADER_TRAVEL);
  capBox.setAttribute('y', y - 6);
  face.setAttribute('y', y - 3.5);
  line.setAttribute('y1', y);
  line.setAttribute('y2', y);
  sliderAt(g, v);
}

// What `setLive` changes, found in the drawing as it stands.
function liveParts(root, s) {
  const live = { faders: [], pots: [], keys: new Map(), values: new Map(), oled: root.querySelector('.oled-lit') };
  for (const g of root.querySelectorAll('[data-control]')) {
    const [kind, ...rest] = g.getAttribute('data-control').split(':');
    const id = rest.join(':');
    const value = g.querySelector('.control-value');
    if (value) live.values.set(`${kind}:${id}`, value);
    if (kind === 'pot') {
      const outline = g.querySelector('circle.outline');
      const cx = Number(outline.getAttribute('cx'));
      const cy = Number(outline.getAttribute('cy'));
      const mark = g.querySelector('line');
      live.pots[Number(id) - 1] = (v) => turnKnob(mark, cx, cy, v);
    } else if (kind === 'fader') {
      live.faders[Number(id) - 1] = (v) => placeFader(g, v);
    } else if (kind === 'key') {
      const cap = g.querySelector('rect.outline');
      const inks = [...g.querySelectorAll('text.control-label')];
      const on = selectedIn(s.selected, kind, id);
      live.keys.set(id, (c) => inkKey(cap, inks, c, on, Boolean(s.p.exactColors)));
    }
  }
  return live;
}

// Play mode: presses and drags on the drawing play the unit, and so do keys on the focused control.
function wirePlay(root, s) {
  const { p } = s;
  wirePlayKeys(root, s);
  for (const g of root.querySelectorAll('[data-control]')) {
    const [kind, ...rest] = g.getAttribute('data-control').split(':');
    const id = rest.join(':');
    if (kind === 'softkey') {
      const hit = g.querySelector('circle[fill="transparent"]');
      onPress(hit, (v) => p.onControl(3, Number(id) - 1, v));
    } else if (kind === 'pot') {
      const n = Number(id) - 1;
      onDrag(g, root, (at) => {
        const start = s.pots[n] ?? 0.5;
        return (now) => p.onControl(1, n, knobValueAfter(start, now.y - at.y));
      });
    } else if (kind === 'key') {
      const led = ledIndex(id);
      onPress(g, (v) => p.onControl(2, led, v));
    } else if (kind === 'fader') {
      const n = Number(id) - 1;
      onDrag(g, root, (at) => {
        p.onControl(0, n, faderValueAt(at.y));
        return (now) => p.onControl(0, n, faderValueAt(now.y));
      });
    }
  }
}

const shapeOf = (s) => [s.playing, Boolean(s.p.onSelect), Boolean(s.p.onRubberBand), s.p.potCount].join('|');

export function drawPanel(props = {}) {
  let s = normalized(props);
  const positions = (list) => (Array.isArray(list) ? list.map((v) => (typeof v === 'number' ? v : 0.5)) : []);
  s.faders = positions(s.p.faderPositions);
  s.pots = positions(s.p.potPositions);
  const root = paint(s);
  let live = liveParts(root, s);
  // Each control's inputs as last painted.
  const painted = new Map();
  const focusId = focusedControl(s.selected);
  for (const g of root.querySelectorAll('[data-control]')) {
    const control = g.getAttribute('data-control');
    painted.set(control, { body: bodyInputs(control, s, focusId), colour: colourInput(control, s), label: labelInputs(control, s) });
  }
  const shape = shapeOf(s);
  // Listeners read `current`, so a drawing updated in place acts on its newest props.
  const current = { get: () => s };
  if (s.playing) wirePlay(root, s);
  else if (s.p.onSelect) wireSelection(root, current);
  if (s.p.onRubberBand && !s.playing) wireRubberBand(root, root.querySelector('.rubber-band'), current);

  // What the live layer drew apart from the props: the next update paints that part again.
  const forget = (control, part) => {
    const inputs = painted.get(control);
    if (inputs) inputs[part] = null;
  };
  const setLive = (state = {}) => {
    const moved = (kind, list, i, v) => v !== positionIn(s.p[list], i) && forget(`${kind}:${i + 1}`, 'body');
    live.faders.forEach((place, i) => {
      if (!place) return;
      const v = typeof state.faders?.[i] === 'number' ? state.faders[i] : 0.5;
      place(v);
      moved('fader', 'faderPositions', i, v);
    });
    live.pots.forEach((turn, i) => {
      if (!turn) return;
      const v = typeof state.pots?.[i] === 'number' ? state.pots[i] : 0.5;
      turn(v);
      moved('pot', 'potPositions', i, v);
    });
    if (state.faders) state.faders.forEach((v, i) => (s.faders[i] = v));
    if (state.pots) state.pots.forEach((v, i) => (s.pots[i] = v));
    if (state.ledColors) {
      for (const [id, recolour] of live.keys) {
        const colour = state.ledColors[id] ?? null;
        recolour(colour);
        const inputs = painted.get(`key:${id}`);
        if (inputs) inputs.colour = colour;
      }
    }
    if (state.values) {
      for (const [key, node] of live.values) {
        const text = String(state.values[key] ?? '');
        if (node.textContent !== text) {
          node.textContent = text;
          forget(key, 'label');
        }
        if (text === '') node.setAttribute('visibility', 'hidden');
        else node.removeAttribute('visibility');
      }
    }
    if (typeof state.oledFrame === 'string' && live.oled && live.oled.getAttribute('d') !== state.oledFrame) {
      live.oled.setAttribute('d', state.oledFrame);
    }
  };

  // New props on the same drawing; false when the drawing's kind changes (play mode,
  // selection, knob count) and a new one has to be drawn.
  const update = (next = {}) => {
    const n = normalized(next);
    if (shapeOf(n) !== shape || n.playing) return false;
    n.faders = positions(n.p.faderPositions);
    n.pots = positions(n.p.potPositions);
    paintRoot(root, n);
    morph(root.querySelector('.oled-pixels'), oledScreen(n.p));
    const focusId = focusedControl(n.selected);
    // Paint every changed control before changing the drawing: fitting a label measures text,
    // and a measure after a change would lay the drawing out again.
    const changed = [];
    const relabelled = [];
    const recoloured = [];
    for (const g of root.querySelectorAll('[data-control]')) {
      const control = g.getAttribute('data-control');
      const inputs = { body: bodyInputs(control, n, focusId), colour: colourInput(control, n), label: labelInputs(control, n) };
      const was = painted.get(control);
      painted.set(control, inputs);
      if (was && was.body === inputs.body) {
        // Only a key's colour or the texts changed: the rest of the group stands.
        if (was.colour !== inputs.colour) recoloured.push([g, control, inputs.colour]);
        if (was.label !== inputs.label) relabelled.push([g, control, labelNodes(control, n)]);
        continue;
      }
      const fresh = bareGroup(n.p.potCount, control);
      paintGroup(fresh, n, focusId);
      changed.push([g, fresh]);
    }
    for (const [g, fresh] of changed) morph(g, fresh);
    for (const [g, control, colour] of recoloured) {
      inkKey(g.querySelector('rect.outline'), g.querySelectorAll('text.control-label'), colour, selectedIn(n.selected, 'key', control.slice(4)), Boolean(n.p.exactColors));
    }
    for (const [g, control, nodes] of relabelled) relabel(g, control, nodes, n);
    s = n;
    live = liveParts(root, s);
    return true;
  };

  return { root, setLive, update };
}

// Puts a control's new label texts in place of its old ones, the text elements kept
// where they line up.
function relabel(g, control, nodes, s) {
  const old = [...g.children].filter((c) => c.tagName === 'text');
  nodes.forEach((node, i) => (old[i] ? morph(old[i], node) : g.append(node)));
  for (const gone of old.slice(nodes.length)) gone.remove();
  if (g.hasAttribute('aria-label')) {
    const [kind, ...rest] = control.split(':');
    const name = spokenName(kind, rest.join(':'), s.p);
    if (g.getAttribute('aria-label') !== name) g.setAttribute('aria-label', name);
  }
}

export function panelRoot(props = {}) {
  return drawPanel(props).root;
}

const selectableGroups = (root) => [...root.querySelectorAll('[data-control]')].filter((g) => !g.getAttribute('data-control').startsWith('softkey:'));

function controlOf(g) {
  const [kind, ...rest] = g.getAttribute('data-control').split(':');
  return { kind, id: rest.join(':') };
}

function spokenName(kind, id, p) {
  const label = forms(p.labels && p.labels[`${kind}:${id}`])[0];
  const description = describeControl(kind, id);
  return label ? `${description}, ${label}` : description;
}

// The control that takes the panel's tab stop while it is played: the last one played from the keyboard.
const playFocus = { control: 'pot:1' };

function describeForPlay(g, kind, id, p) {
  const slider = kind === 'fader' || kind === 'pot';
  g.setAttribute('role', slider ? 'slider' : 'button');
  g.setAttribute('aria-label', kind === 'softkey' ? describeControl(kind, id) : spokenName(kind, id, p));
  if (slider) {
    g.setAttribute('aria-orientation', 'vertical');
    g.setAttribute('aria-valuemin', '0');
    g.setAttribute('aria-valuemax', '100');
    const list = kind === 'fader' ? p.faderPositions : p.potPositions;
    g.setAttribute('aria-valuenow', String(Math.round(positionIn(list, Number(id) - 1) * 100)));
  }
  g.setAttribute('tabindex', `${kind}:${id}` === playFocus.control ? '0' : '-1');
}

// Steps of a fader or knob moved from the keyboard, as parts of its travel.
const STEP = 1 / 32;
const PAGE_STEP = 1 / 8;

// The control an arrow key moves the focus to while playing: the Edit page's neighbours, with the
// config buttons above the top row; a fader or knob keeps Up and Down for itself, so Left and Right
// run on into the rows beside its own.
function playNeighbour(kind, id, key, potCount) {
  const direction = { ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right' }[key];
  if (kind === 'softkey') {
    if (direction === 'left' || direction === 'right') return { kind, id: id === '1' ? '2' : '1' };
    if (direction === 'down') return controlIds('pot', potCount).length ? { kind: 'pot', id: '1' } : { kind: 'key', id: 'pad:1:1' };
    return null;
  }
  const next = neighbourControl(kind, id, direction, potCount);
  if (next) return next;
  if (direction === 'up') return { kind: 'softkey', id: '1' };
  if (kind !== 'fader' && kind !== 'pot') return null;
  const row = neighbourControl(kind, id, direction === 'right' ? 'down' : 'up', potCount);
  if (!row) return direction === 'left' ? { kind: 'softkey', id: '2' } : null;
  // the first control of the row below, or the last of the row above
  const back = direction === 'right' ? 'left' : 'right';
  let end = row;
  for (let n = row; n; n = neighbourControl(n.kind, n.id, back, potCount)) end = n;
  return end;
}

function wirePlayKeys(root, s) {
  const { p } = s;
  const groups = new Map([...root.querySelectorAll('[data-control]')].map((g) => [g.getAttribute('data-control'), g]));
  const moveFocus = (from, to) => {
    const g = to && groups.get(`${to.kind}:${to.id}`);
    if (!g) return;
    from.setAttribute('tabindex', '-1');
    g.setAttribute('tabindex', '0');
    playFocus.control = `${to.kind}:${to.id}`;
    g.focus();
  };
  for (const [control, g] of groups) {
    const [kind, ...rest] = control.split(':');
    const id = rest.join(':');
    const slider = kind === 'fader' || kind === 'pot';
    let held = null;
    const release = () => {
      if (held === null) return;
      held = null;
      if (kind === 'key') p.onControl(2, ledIndex(id), 0);
      else if (kind === 'softkey') p.onControl(3, Number(id) - 1, 0);
    };
    g.addEventListener('focus', () => (playFocus.control = control));
    g.addEventListener('blur', release);
    g.addEventListener('keydown', (e) => {
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      if (!slider && (e.key === ' ' || e.key === 'Enter')) {
        e.preventDefault();
        if (held !== null) return;
        held = e.key;
        if (kind === 'key') p.onControl(2, ledIndex(id), 1);
        else p.onControl(3, Number(id) - 1, 1);
        return;
      }
      if (slider) {
        const n = Number(id) - 1;
        const list = kind === 'fader' ? s.faders : s.pots;
        const at = typeof list[n] === 'number' ? list[n] : 0.5;
        const to = { ArrowUp: at + STEP, ArrowDown: at - STEP, PageUp: at + PAGE_STEP, PageDown: at - PAGE_STEP, Home: 0, End: 1 }[e.key];
        if (to !== undefined) {
          e.preventDefault();
          const v = Math.min(1, Math.max(0, to));
          list[n] = v;
          p.onControl(kind === 'fader' ? 0 : 1, n, v);
          return;
        }
      }
      if (e.key.startsWith('Arrow')) {
        e.preventDefault();
        moveFocus(g, playNeighbour(kind, id, e.key, p.potCount));
      }
    });
    g.addEventListener('keyup', (e) => {
      if (e.key === held) release();
    });
  }
}

function describeForSelection(g, kind, id, p, selected, focusId) {
  const description = describeControl(kind, id);
  g.setAttribute('role', 'button');
  g.setAttribute('aria-label', spokenName(kind, id, p));
  g.setAttribute('aria-pressed', selectedIn(selected, kind, id) ? 'true' : 'false');
  g.setAttribute('tabindex', `${kind}:${id}` === focusId ? '0' : '-1');
  g.prepend(svgEl('title', {}, [description]));
}

function wireSelection(root, current) {
  for (const g of selectableGroups(root)) {
    const { kind, id } = controlOf(g);
    g.addEventListener('click', (e) => current.get().p.onSelect(kind, id, { toggle: e.metaKey || e.ctrlKey, range: e.shiftKey }));
    g.addEventListener('contextmenu', (e) => {
      const { p } = current.get();
      if (p.onContextMenu) p.onContextMenu(e, kind, id);
    });
    g.addEventListener('keydown', (e) => {
      const { p, selected } = current.get();
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        p.onSelect(kind, id, {});
      } else if (e.key.startsWith('Arrow') && !selected) {
        e.preventDefault();
        p.onSelect(kind, id, {});
      }
    });
  }
}

const NOT_A_BOX_START = 'button, input, select, a, label, [role="button"]';

function wireRubberBand(root, band, current) {
  let box = null;
  const show = (a, b) => {
    const x1 = drawingX(Math.min(a.x, b.x));
    const x2 = drawingX(Math.max(a.x, b.x));
    const y1 = drawingY(Math.max(a.y, b.y));
    const y2 = drawingY(Math.min(a.y, b.y));
    band.setAttribute('x', x1);
    band.setAttribute('y', y1);
    band.setAttribute('width', x2 - x1);
    band.setAttribute('height', y2 - y1);
  };
  const finish = (event, cancelled) => {
    if (!box) return;
    const start = box.start;
    box = null;
    band.setAttribute('visibility', 'hidden');
    root.removeEventListener('pointermove', onMove);
    root.removeEventListener('pointerup', onUp);
    root.removeEventListener('pointercancel', onCancel);
    if (cancelled) return;
    const end = pointerPanel(root, event);
    if (!end || (Math.abs(end.x - start.x) <= 2 && Math.abs(end.y - start.y) <= 2)) return;
    const { p } = current.get();
    const hits = controlsInBox(start.x, start.y, end.x, end.y, p.potCount ?? 4);
    if (hits.length === 0) return;
    const counts = new Map();
    for (const h of hits) counts.set(h.kind, (counts.get(h.kind) || 0) + 1);
    let best = null;
    for (const [kind, n] of counts) if (best === null || n > counts.get(best)) best = kind;
    p.onRubberBand(
      best,
      hits.filter((h) => h.kind === best).map((h) => h.id),
    );
  };
  const onMove = (e) => {
    if (!box) return;
    const now = pointerPanel(root, e);
    if (!now) return;
    show(box.start, now);
    if (Math.abs(now.x - box.start.x) > 2 || Math.abs(now.y - box.start.y) > 2) band.removeAttribute('visibility');
  };
  const onUp = (e) => finish(e, false);
  const onCancel = (e) => finish(e, true);
  const begin = (e) => {
    const at = pointerPanel(root, e);
    if (!at) return;
    box = { start: at };
    try {
      root.setPointerCapture(e.pointerId);
    } catch {
      // a pointer that is already gone ends the box on its own
    }
    root.addEventListener('pointermove', onMove);
    root.addEventListener('pointerup', onUp);
    root.addEventListener('pointercancel', onCancel);
  };
  root.querySelector('.plate').addEventListener('pointerdown', (e) => {
    if (e.button === 0) begin(e);
  });
  const onDocument = (e) => {
    if (!root.isConnected) {
      document.removeEventListener('pointerdown', onDocument, true);
      return;
    }
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const device = root.closest('.device');
    if (!device || !device.contains(e.target) || root.contains(e.target)) return;
    if (e.target.closest(NOT_A_BOX_START)) return;
    begin(e);
  };
  document.addEventListener('pointerdown', onDocument, true);
}
