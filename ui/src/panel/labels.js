// Fitting control labels into the room beside each control: text widths measured
// once per text with one hidden SVG text, at the page font.

const MEASURE_SIZE = 100;
export const LABEL_SIZE = 4.4;

// The hidden text that measures, the widths it measured, and whether the page font was in.
const measure = { probe: null, widths: new Map(), fontsReady: false };

// Whether widths are measured at the page font yet (before, labels are fitted again later).
export function fontsLoaded() {
  const fonts = globalThis.document && document.fonts;
  if (!fonts) return true;
  if (fonts.status === 'loaded') return true;
  if (!fonts.__korvenWatch) {
    fonts.__korvenWatch = true;
    fonts.ready.then(() => {
      measure.widths.clear();
      measure.fontsReady = true;
    });
  }
  return measure.fontsReady;
}

function measureProbe() {
  if (!globalThis.document || !document.body) return null;
  if (measure.probe && measure.probe.isConnected) return measure.probe;
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('aria-hidden', 'true');
  svg.style.cssText = 'position:absolute;left:-9999px;top:-9999px;width:0;height:0;overflow:hidden;visibility:hidden';
  measure.probe = document.createElementNS(ns, 'text');
  measure.probe.setAttribute('font-size', String(MEASURE_SIZE));
  measure.probe.setAttribute('class', 'control-label');
  measure.probe.style.fontVariantNumeric = 'proportional-nums';
  svg.append(measure.probe);
  document.body.append(svg);
  return measure.probe;
}

// Width at the label size, or null when nothing can be measured.
export function textWidth(text) {
  const keep = fontsLoaded();
  if (keep && measure.widths.has(text)) return measure.widths.get(text);
  const p = measureProbe();
  if (!p) return null;
  p.textContent = text;
  const w = (p.getComputedTextLength() * LABEL_SIZE) / MEASURE_SIZE;
  if (keep) measure.widths.set(text, w);
  return w;
}

// The first form that fits, else the last form shortened with "…".
export function fitLabel(forms, room) {
  const list = forms.filter((f) => f !== undefined && f !== null);
  if (list.length === 0) return '';
  if (textWidth(list[0]) === null) {
    const t = list[0];
    return [...t].length > 12 ? `${[...t].slice(0, 11).join('')}…` : t;
  }
  for (const f of list) if (textWidth(f) <= room) return f;
  let chars = [...list[list.length - 1]];
  while (chars.length > 1) {
    chars = chars.slice(0, -1);
    while (chars.length > 1 && chars[chars.length - 1] === ' ') chars.pop();
    const t = `${chars.join('')}…`;
    if (textWidth(t) <= room) return t;
  }
  return `${chars.join('')}…`;
}

// "Note 36 ch10" draws "ch10" apart; answers [main, dimmed part or null].
export function channelSplit(text) {
  const m = /^(.*\S) (ch\d+)$/.exec(text);
  return m ? [m[1], m[2]] : [text, null];
}
