// Sections of the Device page and their fact lists.
import { el } from '../widgets/index.js';

export { deviceSection as summarySection } from './deviceSection.js';

// Label / value rows.
export function facts(rows, cls = 'facts') {
  const kept = rows.filter((r) => r && r[1] !== null && r[1] !== undefined && r[1] !== '');
  return el('dl', { class: cls }, kept.flatMap(([label, value, extra]) => [el('dt', { text: label }), el('dd', { class: extra || null, text: String(value) })]));
}
