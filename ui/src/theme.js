import { readStored, writeStored } from './storage.js';

export const THEME_KEY = 'korven-tobrin.theme';

export function storedTheme() {
  const t = readStored(THEME_KEY);
  return t === 'light' || t === 'dark' || t === 'system' ? t : 'system';
}

export function applyTheme(theme, doc = globalThis.document) {
  const root = doc && doc.documentElement;
  if (!root) return;
  if (theme === 'light' || theme === 'dark') root.setAttribute('data-theme', theme);
  else root.removeAttribute('data-theme');
}

export function chooseTheme(theme) {
  writeStored(THEME_KEY, theme);
  applyTheme(theme);
}
