import { svgEl } from './dom.js';

const PATHS = {
  arrow: 'M3 8h10M9.5 4.5 13 8l-3.5 3.5',
  alert: 'M8 2 14.5 13.5h-13ZM8 6.5v3.2M8 11.6v.1',
  check: 'M3 8.5 6.5 12 13 4.5',
  x: 'M4.5 4.5l7 7M11.5 4.5l-7 7',
};

export function icon(name) {
  return svgEl(
    'svg',
    {
      class: `icon icon-${name}`,
      viewBox: '0 0 16 16',
      width: 14,
      height: 14,
      fill: 'none',
      stroke: 'currentColor',
      'stroke-width': 1.5,
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
      'aria-hidden': 'true',
    },
    [svgEl('path', { d: PATHS[name] || '' })],
  );
}

export function chevron() {
  return svgEl(
    'svg',
    { class: 'chevron', viewBox: '0 0 8 8', fill: 'none', stroke: 'currentColor', 'stroke-width': 1.2, 'aria-hidden': 'true' },
    [svgEl('path', { d: 'M1 2.5 L4 5.5 L7 2.5' })],
  );
}

export function tick(on) {
  return svgEl(
    'svg',
    { class: 'tick', viewBox: '0 0 10 10', fill: 'none', stroke: 'currentColor', 'stroke-width': 1.4, 'aria-hidden': 'true' },
    [svgEl('path', { d: on ? 'M1.5 5.2 L4 7.6 L8.5 2.6' : '' })],
  );
}
