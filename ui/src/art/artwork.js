import { el, svgEl } from '../widgets/dom.js';
import { msg } from '../messages/index.js';
import { MAKER_PATHS, MAKER_VIEWBOX, SHORT_NAME_PATH, SHORT_NAME_VIEWBOX, WORDMARK_PATH, WORDMARK_VIEWBOX } from './paths.js';

function art(cls, label, svg) {
  return el('div', { class: cls, role: 'img', 'aria-label': label }, [svg]);
}

const SVG = { xmlns: 'http://www.w3.org/2000/svg', fill: 'currentColor', 'aria-hidden': 'true' };

// The wordmark's outline is stored upside down; the group turns it upright.
export function wordmarkSvg() {
  return svgEl('svg', { ...SVG, viewBox: WORDMARK_VIEWBOX }, [
    svgEl('g', { transform: 'translate(-24 729) scale(1 -1)' }, [svgEl('path', { d: WORDMARK_PATH })]),
  ]);
}

export function wordmark(cls = 'wordmark-korven') {
  return art(cls, 'KORVEN', wordmarkSvg());
}

export function shortName() {
  return art('wordmark-tobrin', msg('app.tobrin'), svgEl('svg', { ...SVG, viewBox: SHORT_NAME_VIEWBOX, width: 1766, height: 715 }, [svgEl('path', { d: SHORT_NAME_PATH })]));
}

export function makerMark() {
  return art(
    'maker-mark',
    'ostrelwerk',
    svgEl('svg', { ...SVG, viewBox: MAKER_VIEWBOX }, [svgEl('g', {}, MAKER_PATHS.map((d) => svgEl('path', { d })))]),
  );
}
