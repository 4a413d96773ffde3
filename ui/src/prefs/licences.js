// The Licences sheet: the shipped notices, one category per licence, searchable by package.
import { msg } from '../messages/index.js';
import { openSheet, requestRender } from '../store/index.js';
import { el, listen, categoryTabs } from '../widgets/index.js';
import { providePlaces } from '../frame/places.js';
import { copyrightCell, parseLicences, searchLicences, textTitleNames } from './licenceText.js';

export const LICENCES_FILE = 'licenses.txt';
const sheet = { licences: null, loading: false, query: '', failed: null };

async function load() {
  sheet.loading = true;
  try {
    const answer = await fetch(LICENCES_FILE, { cache: 'no-store' });
    if (!answer.ok) throw new Error(`${LICENCES_FILE}: ${answer.status}`);
    sheet.licences = parseLicences(await answer.text());
  } catch (error) {
    sheet.failed = String(error?.message ?? error);
  } finally {
    sheet.loading = false;
    requestRender();
  }
}

function licencePane(licence) {
  return (pane) => {
    const rows = licence.rows.map((r) =>
      el('tr', {}, [
        el('td', { text: r.base }),
        el('td', { text: r.versions.join(', ') }),
        el('td', { class: 'licence-copyright' }, r.copyrights.map((c) => el('div', { text: copyrightCell(c) }))),
      ]),
    );
    pane.append(
      el('table', { class: 'licence-table' }, [
        el('thead', {}, [el('tr', {}, [el('th', { text: msg('prefs.licenses.package') }), el('th', { text: msg('prefs.licenses.version') }), el('th', { text: msg('prefs.licenses.copyright') })])]),
        el('tbody', {}, rows),
      ]),
    );
    licence.texts.forEach((t, i) => {
      const title = i === 0 ? msg('prefs.licenses.text') : msg('prefs.licenses.textFor', { names: textTitleNames(t.names) });
      pane.append(el('h3', { class: 'licence-text-head', text: title }), el('pre', { class: 'licence-text', text: t.text }));
    });
  };
}

export function renderLicences(container) {
  if (!sheet.licences && !sheet.loading && !sheet.failed) load();
  const parts = [el('h1', { class: 'sheet-title', text: msg('prefs.licenses') }), el('p', { class: 'licence-intro', text: msg('prefs.licenses.intro') })];
  if (sheet.failed) parts.push(el('p', { class: 'error', text: sheet.failed }));
  else if (!sheet.licences) parts.push(el('p', { class: 'muted', text: msg('prefs.licenses.loading') }));
  else {
    const search = el('input', { type: 'search', class: 'licence-search', placeholder: msg('prefs.licenses.search'), 'aria-label': msg('prefs.licenses.search'), value: sheet.query });
    listen(search, 'input', (e) => {
      sheet.query = e.currentTarget.value;
      requestRender();
    });
    // The box takes Escape from the page: the first clears it, the next closes the sheet as elsewhere.
    listen(search, 'keydown', (e) => {
      if (e.key !== 'Escape' || e.isComposing) return;
      e.preventDefault();
      if (e.currentTarget.value === '') {
        openSheet(null);
        return;
      }
      e.currentTarget.value = '';
      sheet.query = '';
      requestRender();
    });
    const shown = searchLicences(sheet.licences, sheet.query);
    parts.push(search);
    if (shown.length) {
      parts.push(
        categoryTabs(
          'licences',
          shown.map((l) => ({ id: l.id, label: msg('prefs.licenses.one', { licence: l.id, n: l.rows.length }), build: licencePane(l) })),
          () => requestRender(),
        ),
      );
    }
  }
  container.append(el('div', { class: 'licences' }, parts));
}

providePlaces({ renderLicences });
