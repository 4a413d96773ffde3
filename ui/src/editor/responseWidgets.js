// The widgets that edit a fader's or knob's response: curve slider, dead zones,
// output range, the response graph and the live guide that follows the panel.

import { msg } from '../messages/index.js';
import { store, onLive } from '../store/store.js';
import { el, listen, svgEl } from '../widgets/dom.js';
import { MIXED, field, unitField } from '../widgets/fields.js';
import { valueMax } from './defaults.js';
import { bipolarResponse, leftCurveOf, liveTravelPercent, responseFraction, switchPointPercent, snapCurve, unipolarResponse } from './response.js';
import { common, editEach, mixedText, numberField } from './parts.js';

export function curveSlider(value, apply) {
  const mixed = value === MIXED;
  const range = el('input', {
    type: 'range', min: -100, max: 100, step: 1, value: mixed ? 0 : value ?? 0, 'data-reset': '0', class: mixed ? 'curve-slider mixed' : 'curve-slider',
    'aria-label': msg('faders.curve'), list: 'curve-detent',
  });
  listen(range, 'input', (e) => {
    const slider = e.currentTarget;
    const v = snapCurve(Number(slider.value));
    if (String(v) !== slider.value) slider.value = String(v);
  });
  listen(range, 'change', (e) => apply(snapCurve(Number(e.currentTarget.value))));
  const labels = el('span', { class: 'curve-labels muted' }, [msg('curve.log'), msg('curve.linear'), msg('curve.exp')].map((t) => el('span', { text: t })));
  return el('span', { class: 'curve-slider-box' }, [
    el('datalist', { id: 'curve-detent' }, [el('option', { value: '0' })]),
    el('span', { class: 'column' }, [range, labels]),
    numberField(value, -100, 100, (v) => apply(v)),
  ]);
}

function percentRow(label, value, apply) {
  const slider = el('input', { type: 'range', min: 0, max: 100, step: 1, value: value === MIXED ? 0 : value, 'data-reset': '0', 'aria-label': label });
  listen(slider, 'change', (e) => apply(Number(e.currentTarget.value)));
  return field(label, [slider, unitField(value, 0, 100, '%', apply, mixedText())]);
}

const zero = (v) => (v === 0 ? null : v);

export function deadZoneBlock(kind, ids, records, isKnob) {
  const box = el('div', { class: 'dead-zones' }, [el('h3', { text: msg('faders.deadZones') })]);
  const read = (f) => common(records, (r) => r[f] ?? 0);
  const low = read('dead_low');
  const high = read('dead_high');
  box.append(percentRow(msg('faders.deadLow'), low, (v) => editEach(kind, ids, (r) => (r.dead_low = zero(v)))));
  box.append(percentRow(msg('faders.deadHigh'), high, (v) => editEach(kind, ids, (r) => (r.dead_high = zero(v)))));
  let centre = null;
  if (isKnob) {
    centre = read('dead_center');
    box.append(
      percentRow(msg('faders.deadCentre'), centre, (v) =>
        editEach(kind, ids, (r) => {
          r.dead_center = zero(v);
          if (r.mode !== 'split') r.mode = v > 0 ? 'bipolar' : 'absolute';
        }),
      ),
    );
  }
  const mode = isKnob ? common(records, (r) => r.mode ?? 'absolute') : null;
  if (low !== MIXED && high !== MIXED && centre !== MIXED && mode !== MIXED) {
    const map = { dead_low: low, dead_high: high, dead_center: centre ?? 0 };
    const knob = isKnob ? { mode } : null;
    const at = switchPointPercent(map, knob);
    const text = at !== null ? msg('faders.switchAt', { n: at }) : msg('faders.liveTravel', { n: liveTravelPercent(map, knob) });
    box.append(el('p', { class: 'hint travel-note', text }));
  }
  return box;
}

function shownPair(r) {
  const top = valueMax(r.resolution);
  const min = r.min ?? 0;
  const max = r.max ?? top;
  return r.invert ? [max, min] : [min, max];
}

export function rangeRow(kind, ids, records) {
  const resolution = common(records, (r) => r.resolution ?? '7bit');
  if (resolution === MIXED) return null;
  if (kind === 'pot' && !['absolute', 'bipolar'].includes(common(records, (r) => r.mode ?? 'absolute'))) return null;
  const top = valueMax(resolution);
  const first = common(records, (r) => shownPair(r)[0]);
  const second = common(records, (r) => shownPair(r)[1]);
  const setEnd = (end) => (v) =>
    editEach(kind, ids, (r) => {
      const limit = valueMax(r.resolution);
      const pair = shownPair(r);
      pair[end] = Math.min(v, limit);
      r.invert = false;
      r.min = pair[0] === 0 ? null : pair[0];
      r.max = pair[1] === limit ? null : pair[1];
    });
  return field(msg('faders.range'), [numberField(first, 0, top, setEnd(0)), el('span', { text: msg('faders.range.to') }), numberField(second, 0, top, setEnd(1))]);
}

const SIZE = 128;

function shade(x0, x1) {
  if (x1 - x0 < 0.004) return null;
  return svgEl('rect', { class: 'graph-dead', x: x0 * SIZE, y: 0, width: (x1 - x0) * SIZE, height: SIZE });
}

function curvePath(f) {
  const points = [];
  for (let x = 0; x <= SIZE; x++) points.push(`${x === 0 ? 'M' : 'L'}${x} ${(SIZE - f(x / SIZE) * SIZE).toFixed(2)}`);
  return points.join('');
}

export function responseGraph(map, knob) {
  const svg = svgEl('svg', { class: 'response-graph', viewBox: `0 0 ${SIZE} ${SIZE}`, width: SIZE, height: SIZE, role: 'img' });
  svg.append(svgEl('rect', { class: 'graph-frame', x: 0.5, y: 0.5, width: SIZE - 1, height: SIZE - 1 }));
  const centred = knob && (knob.mode === 'bipolar' || knob.mode === 'split');
  const lo = (map.dead_low ?? 0) / 100;
  const hi = (map.dead_high ?? 0) / 100;
  if (centred) {
    const dc = (map.dead_center ?? 0) / 200;
    svg.append(svgEl('line', { class: 'graph-guide', x1: SIZE / 2, y1: 0, x2: SIZE / 2, y2: SIZE }));
    svg.append(svgEl('line', { class: 'graph-guide', x1: 0, y1: SIZE / 2, x2: SIZE, y2: SIZE / 2 }));
    for (const s of [shade(0.5 - dc, 0.5 + dc), shade(0, lo * (0.5 - dc)), shade(1 - hi * (0.5 - dc), 1)]) if (s) svg.append(s);
  } else {
    svg.append(svgEl('line', { class: 'graph-guide dashed', x1: 0, y1: SIZE, x2: SIZE, y2: 0, 'stroke-dasharray': '3 3' }));
    if (lo + hi >= 1) svg.append(svgEl('line', { class: 'graph-dead-line', x1: lo * SIZE, y1: 0, x2: lo * SIZE, y2: SIZE }));
    else for (const s of [shade(0, lo), shade(1 - hi, 1)]) if (s) svg.append(s);
  }
  if (knob && knob.mode === 'split') {
    svg.append(svgEl('path', { class: 'graph-curve', d: curvePath((x) => Math.max(0, bipolarResponse(map, x))) }));
    svg.append(svgEl('path', { class: 'graph-curve second', d: curvePath((x) => Math.max(0, -bipolarResponse(map, x))), 'stroke-dasharray': '3 2' }));
  } else if (knob && knob.mode === 'bipolar') {
    svg.append(svgEl('path', { class: 'graph-curve', d: curvePath((x) => (bipolarResponse(map, x) + 1) / 2) }));
  } else {
    svg.append(svgEl('path', { class: 'graph-curve', d: curvePath((x) => unipolarResponse(map, x)) }));
  }
  return svg;
}

// What the live guide shows, and whether it listens to live changes yet; its elements
// are found in the page, which may keep them across renders.
const live = { guide: null, listening: false };

function guideNodes() {
  const graph = document.querySelector('[data-live-guide]');
  const gauge = document.querySelector('.live-gauge');
  if (!graph || !gauge) return null;
  return { line: graph.querySelector('.graph-live'), dot: graph.querySelector('.graph-dot'), fill: gauge.querySelector('.gauge-fill'), text: gauge.querySelector('.gauge-text') };
}

function updateGuide() {
  if (!live.guide) return;
  const nodes = guideNodes();
  if (!nodes) {
    // Dropped once a render has left it behind; a guide being built is not in the page yet.
    if (live.guide.shown) live.guide = null;
    return;
  }
  live.guide.shown = true;
  paint(live.guide, nodes);
}

function paint(g, { line, dot, fill, text }) {
  const { map, knob, kind, index } = g;
  const list = kind === 'fader' ? store.live.faders : store.live.pots;
  const x = Math.min(1, Math.max(0, list?.[index - 1] ?? 0));
  const k = responseFraction(map, knob, x);
  const [a, b] = map.invert ? [map.max ?? valueMax(map.resolution), map.min ?? 0] : [map.min ?? 0, map.max ?? valueMax(map.resolution)];
  line.setAttribute('x1', x * SIZE);
  line.setAttribute('x2', x * SIZE);
  dot.setAttribute('cx', x * SIZE);
  const shown = knob && knob.mode === 'bipolar' ? (bipolarResponse(map, x) + 1) / 2 : knob && knob.mode === 'split' ? Math.max(0, bipolarResponse(map, x)) : k;
  dot.setAttribute('cy', SIZE - shown * SIZE);
  fill.style.height = `${Math.round(k * 100)}%`;
  text.textContent = String(Math.round(a + k * (b - a)));
}

export function liveGuide(graph, map, knob, kind, index) {
  if (!live.listening) {
    live.listening = true;
    onLive(updateGuide);
  }
  graph.setAttribute('data-live-guide', '');
  const line = svgEl('line', { class: 'graph-live', y1: 0, y2: SIZE });
  const dot = svgEl('circle', { class: 'graph-dot', r: 2.5 });
  graph.append(line, dot);
  const fill = el('span', { class: 'gauge-fill' });
  const text = el('span', { class: 'gauge-text' });
  live.guide = { map, knob, kind, index, shown: false };
  paint(live.guide, { line, dot, fill, text });
  return el('span', { class: 'live-gauge' }, [el('span', { class: 'gauge-bar' }, [fill]), text]);
}

export { leftCurveOf };
