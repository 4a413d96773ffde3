import { MESSAGES } from './table.js';

export { MESSAGES };

// Only letters form a placeholder name, so "{ctrl+c}" or "{wait 200}" stay text.
export function msg(key, params) {
  let text = Object.prototype.hasOwnProperty.call(MESSAGES, key) ? MESSAGES[key] : key;
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      text = text.split(`{${name}}`).join(String(value));
    }
  }
  return text;
}

export function hint(key) {
  const k = `${key}.hint`;
  return Object.prototype.hasOwnProperty.call(MESSAGES, k) ? MESSAGES[k] : undefined;
}

export function hasMessage(key) {
  return Object.prototype.hasOwnProperty.call(MESSAGES, key);
}

// Whole validation messages of the core that read better in plainer words.
export const ISSUE_MESSAGES = Object.freeze([
  [/^`mode = "keyboard"` needs `keystroke`, `text` or `macro`$/, 'issue.keyboard.empty'],
  [/^keystroke is empty$/, 'issue.keyboard.empty'],
  [/^keyboard text must not be empty without a keystroke$/, 'issue.text.empty'],
  [/^a macro is 1 to [0-9]+ characters$/, 'issue.macro.length'],
  [/^`mode = "preset"` needs `preset`$/, 'issue.preset.empty'],
  [/^`mode = "sysex"` needs `sysex`$/, 'issue.sysex.empty'],
  [/^`mode = "cc"` needs `cc`$/, 'issue.cc.empty'],
  [/^`mode = "note"` needs `note`$/, 'issue.note.empty'],
  [/^`mode = "program"` needs `program`$/, 'issue.program.empty'],
]);

// The plainer text for a validation message, or null when no row matches it.
export function issueMessageText(message) {
  for (const [pattern, key] of ISSUE_MESSAGES) {
    if (pattern.test(message)) return msg(key);
  }
  return null;
}

export function setDocumentLanguage(doc = globalThis.document) {
  if (doc && doc.documentElement) doc.documentElement.lang = 'en';
}
