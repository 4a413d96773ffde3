import { el } from '../widgets/dom.js';

// Title and summary in one head; the body folds away. What is folded is kept for the page's life.
const folded = new Set();

export function deviceSection(id, title, summary, builder) {
  const body = el('div', { class: 'section-body', id: `section-${id}` });
  const closed = folded.has(id);
  body.hidden = closed;
  if (builder) builder(body);
  const toggle = el(
    'button',
    {
      type: 'button',
      class: 'section-toggle',
      'aria-expanded': closed ? 'false' : 'true',
      'aria-controls': body.id,
      // Reached through the event: the section stays in the page across renders.
      onClick: (e) => {
        const toggle = e.currentTarget;
        const open = toggle.getAttribute('aria-expanded') !== 'true';
        toggle.setAttribute('aria-expanded', open ? 'true' : 'false');
        toggle.closest('.device-section').querySelector(':scope > .section-body').hidden = !open;
        if (open) folded.delete(id);
        else folded.add(id);
      },
    },
    [el('span', { class: 'section-title', text: title }), summary ? el('span', { class: 'section-summary muted', text: summary }) : null],
  );
  return el('section', { class: 'section device-section', 'data-section': id }, [el('h2', { class: 'section-head' }, [toggle]), body]);
}
