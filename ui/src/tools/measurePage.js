// The measurement page: a raw ADC capture of all inputs, its figures per input, and
// each input's waveform and spectrum as SVG charts with a pointer read-out.

import { backend } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, requestRender, showPage } from '../store/index.js';
import { errorText } from '../store/index.js';
import { el, listen, svgEl } from '../widgets/dom.js';
import { actionButton } from '../widgets/fields.js';
import { saveCategory } from '../widgets/categories.js';
import {
  CHART,
  atEnd,
  captureUnsupported,
  inputName,
  logTicks,
  logY,
  nearestIndex,
  plotX,
  plotY,
  spectrumTop,
  ticks,
  waveHeight,
  waveRange,
} from './adcRules.js';

const state = { analysis: null, serial: null, capturing: false, error: null, unsupported: false };

function serialOf() {
  return store.connection?.version?.serial ?? null;
}

function adcMax() {
  return Number(store.connection?.capabilities?.adc_max) || 4095;
}

async function capture() {
  if (state.capturing) return;
  state.capturing = true;
  state.error = null;
  state.unsupported = false;
  requestRender();
  const serial = serialOf();
  try {
    const analysis = await backend.adcCapture(0);
    state.analysis = analysis;
    state.serial = serial;
  } catch (error) {
    state.unsupported = captureUnsupported(error);
    state.error = state.unsupported ? msg('measure.unsupported') : errorText(error);
  } finally {
    state.capturing = false;
    requestRender();
  }
}

const fixed = (v, n) => Number(v).toFixed(n);

// --- charts --------------------------------------------------------------------------------------

function axisText(x, y, text, anchor) {
  return svgEl('text', { x, y, 'text-anchor': anchor, class: 'axis' }, [text]);
}

// One chart: points in data units, axis ranges and ticks, and how a point reads.
function chart({ xs, ys, xLo, xHi, yOf, xTicks, yTicks, read, label, cls }) {
  const px = xs.map((x) => plotX(x, xLo, xHi));
  const py = ys.map(yOf);
  let d = '';
  for (let i = 0; i < px.length; i++) d += `${i ? 'L' : 'M'}${px[i].toFixed(1)} ${py[i].toFixed(1)}`;
  const bottom = CHART.height - CHART.bottom;
  const grid = [];
  for (const t of yTicks) {
    const y = t.y;
    grid.push(svgEl('line', { x1: CHART.left, x2: CHART.width - CHART.right, y1: y, y2: y, class: 'grid' }));
    grid.push(axisText(CHART.left - 4, y + 3, t.label, 'end'));
  }
  for (const t of xTicks) {
    const x = plotX(t.value, xLo, xHi);
    grid.push(svgEl('line', { x1: x, x2: x, y1: bottom, y2: bottom + 3, class: 'axis' }));
    grid.push(axisText(x, bottom + 14, t.label, 'middle'));
  }
  const cross = svgEl('line', { class: 'crosshair', y1: CHART.top, y2: bottom, visibility: 'hidden' });
  const dot = svgEl('circle', { class: 'marker', r: 2.5, visibility: 'hidden' });
  const readout = svgEl('text', { class: 'readout', y: CHART.top + 10, visibility: 'hidden' });
  const svg = svgEl(
    'svg',
    { class: `measure-chart ${cls}`, viewBox: `0 0 ${CHART.width} ${CHART.height}`, role: 'img', 'aria-label': label },
    [...grid, svgEl('path', { d, class: px.length > 200 ? 'series dense' : 'series', fill: 'none', 'vector-effect': 'non-scaling-stroke' }), cross, dot, readout],
  );
  // Reached through the event: a render may keep the chart in the page and hand it these listeners.
  const marks = (svg) => [svg.querySelector(':scope > .crosshair'), svg.querySelector(':scope > .marker'), svg.querySelector(':scope > .readout')];
  const hide = (svg) => {
    for (const n of marks(svg)) n.setAttribute('visibility', 'hidden');
  };
  listen(svg, 'pointerleave', (e) => hide(e.currentTarget));
  listen(svg, 'pointermove', (e) => {
    const here = e.currentTarget;
    const box = here.getBoundingClientRect();
    const x = ((e.clientX - box.left) / box.width) * CHART.width;
    const y = ((e.clientY - box.top) / box.height) * CHART.height;
    const i = y < CHART.top || y > bottom ? null : nearestIndex(px, x);
    if (i === null) {
      hide(here);
      return;
    }
    const [cross, dot, readout] = marks(here);
    cross.setAttribute('x1', px[i]);
    cross.setAttribute('x2', px[i]);
    dot.setAttribute('cx', px[i]);
    dot.setAttribute('cy', py[i]);
    readout.textContent = read(i);
    const right = px[i] > CHART.left + (CHART.width - CHART.left - CHART.right) / 2;
    readout.setAttribute('x', right ? px[i] - 4 : px[i] + 4);
    readout.setAttribute('text-anchor', right ? 'end' : 'start');
    for (const n of [cross, dot, readout]) n.setAttribute('visibility', 'visible');
  });
  return el('figure', { class: 'measure-figure' }, [el('figcaption', { text: label }), svg]);
}

function waveChart(input, height, hz) {
  const n = input.samples.length;
  const xs = input.samples.map((_, i) => (i * 1000) / hz);
  const span = n > 0 ? ((n - 1) * 1000) / hz : 0;
  const { lo, hi, ticks: yt } = waveRange(input, height);
  return chart({
    xs,
    ys: input.samples,
    xLo: 0,
    xHi: span || 1,
    yOf: (v) => plotY(v, lo, hi),
    xTicks: ticks(span, 5).map((t) => ({ value: t, label: `${Number(t.toPrecision(6))} ms` })),
    yTicks: yt.map((v) => ({ y: plotY(v, lo, hi), label: String(v) })),
    read: (i) => `${fixed(xs[i], 1)} ms  ${input.samples[i]}`,
    label: msg('measure.wave'),
    cls: 'wave',
  });
}

function spectrumChart(input, top, hz) {
  const n = input.samples.length;
  const spectrum = input.spectrum ?? [];
  const xs = [];
  const ys = [];
  for (let k = 1; k < spectrum.length; k++) {
    xs.push((k * hz) / n);
    ys.push(spectrum[k]);
  }
  const nyquist = hz / 2;
  return chart({
    xs,
    ys,
    xLo: 0,
    xHi: nyquist || 1,
    yOf: (v) => logY(v, top),
    xTicks: ticks(nyquist, 4).map((t) => ({ value: t, label: `${Number(t.toPrecision(6))} Hz` })),
    yTicks: logTicks(top).map((t) => ({ y: logY(t.value, top), label: t.label })),
    read: (i) => `${fixed(xs[i], 0)} Hz  ${fixed(ys[i], 2)}`,
    label: msg('measure.spectrum'),
    cls: 'spectrum',
  });
}

// --- the page ------------------------------------------------------------------------------------

function nameOf(input) {
  const { key, n } = inputName(input);
  return msg(key, { n });
}

export function analysisView(a, { charts = true, max = 4095 } = {}) {
  const inputs = a.inputs ?? [];
  const parts = [];
  const first = inputs[0];
  parts.push(
    el('p', {
      class: 'measure-facts',
      text: msg('measure.facts', { ms: fixed(a.duration_ms, 0), n: first ? first.samples.length : 0, hz: fixed(a.sample_hz, 0) }),
    }),
  );
  if (a.restarts > 0) parts.push(el('p', { class: 'hint', text: msg('measure.restarts', { n: a.restarts }) }));
  const heads = ['measure.col.input', 'measure.col.mean', 'measure.col.pp', 'measure.col.std', 'measure.col.peak'];
  parts.push(
    el('table', { class: 'measure-table' }, [
      el('thead', {}, [el('tr', {}, heads.map((h) => el('th', { text: msg(h) })))]),
      el(
        'tbody',
        {},
        inputs.map((i) =>
          el('tr', { 'data-input': String(i.input) }, [
            el('td', { text: nameOf(i.input) }),
            el('td', { class: 'num', text: fixed(i.mean, 1) }),
            el('td', { class: 'num', text: String(i.max - i.min) }),
            el('td', { class: 'num', text: fixed(i.std, 2) }),
            el('td', { class: 'num', text: msg('measure.peak', { counts: fixed(i.peak_counts, 2), hz: fixed(i.peak_hz, 0) }) }),
          ]),
        ),
      ),
    ]),
  );
  if (!charts) return parts;
  const height = waveHeight(inputs);
  const top = spectrumTop(inputs);
  for (const i of inputs) {
    parts.push(
      el('section', { class: 'measure-input', 'data-input': String(i.input) }, [
        el('h3', { text: nameOf(i.input) }),
        atEnd(i, max) ? el('p', { class: 'field-error', text: msg('measure.atEnd') }) : null,
        el('div', { class: 'measure-charts' }, [waveChart(i, height, a.sample_hz), spectrumChart(i, top, a.sample_hz)]),
      ]),
    );
  }
  return parts;
}

export function renderMeasurement(container) {
  container.append(el('h1', { class: 'page-title', text: msg('measure.title') }));
  container.append(
    el('div', { class: 'row' }, [
      actionButton(state.capturing ? msg('measure.capturing') : msg('measure.capture'), () => capture(), {
        primary: true,
        disabled: state.capturing || !store.connection,
      }),
    ]),
  );
  if (state.error) {
    container.append(
      el('div', { class: 'gate-error', role: 'alert' }, [
        el('span', { text: state.error }),
        state.unsupported
          ? actionButton(msg('fw.choose.open'), () => {
              saveCategory('device', 'firmware');
              showPage('device');
            })
          : null,
      ]),
    );
  }
  if (state.analysis && state.serial === serialOf()) container.append(...analysisView(state.analysis, { max: adcMax() }));
}

// For the benchmark and tests: show a saved analysis as if it had just been captured.
export function showAnalysis(analysis) {
  state.analysis = analysis;
  state.serial = serialOf();
  state.error = null;
}
