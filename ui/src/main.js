import './styles/index.css';
import { setDocumentLanguage, msg } from './messages/index.js';
import { applyTheme, storedTheme } from './theme.js';
import { el } from './widgets/dom.js';
import { installPopupListeners } from './widgets/popup.js';
import { wordmark, shortName } from './art/artwork.js';

setDocumentLanguage();
applyTheme(storedTheme());

// The header and start screen until the app frame takes over the page.
function renderShell(root) {
  const title = el('h1', { class: 'header-title', 'aria-label': `KORVEN ${msg('app.tobrin')}` }, [wordmark(), shortName()]);
  root.replaceChildren(
    el('div', { class: 'shell' }, [
      el('header', { class: 'header' }, [title]),
      el('main', { class: 'editor' }, [el('div', { class: 'gate' }, [el('p', { text: msg('gate.desktop') })])]),
    ]),
  );
}

const root = document.getElementById('app');
if (root) {
  installPopupListeners();
  renderShell(root);
}
