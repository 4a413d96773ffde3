// A Device-page section: a title with a one-line summary that folds its body away.
// Folded sections stay folded across renders for the run.
import { el } from '../widgets/index.js';

const folded = new Set();

export function summarySection(id, title, summary, builder) {
  const body = el('div', { class: 'section-body' });
  const open = !folded.has(id);
  if (open && builder) builder(body);
  const head = el('h2', { class: 'section-head' }, [
    el('button', {
      type: 'button',
      class: 'section-toggle',
      'aria-expanded': open ? 'true' : 'false',
      onClick: (e) => {
        if (folded.has(id)) folded.delete(id);
        else folded.add(id);
        const s = e.currentTarget.closest('.section');
        s.replaceWith(summarySection(id, title, summary, builder));
      },
    }, [el('span', { class: 'section-title', text: title }), el('span', { class: 'section-summary muted', text: summary || '' })]),
  ]);
  return el('section', { class: open ? 'section' : 'section folded', 'data-section': id }, [head, open ? body : null]);
}

// Label / value rows.
export function facts(rows, cls = 'facts') {
  const kept = rows.filter((r) => r && r[1] !== null && r[1] !== undefined && r[1] !== '');
  return el('dl', { class: cls }, kept.flatMap(([label, value, extra]) => [el('dt', { text: label }), el('dd', { class: extra || null, text: String(value) })]));
}
