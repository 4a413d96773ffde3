// The keystroke and macro language of the unit's USB keyboard: key names, the
// unit's own acceptance rule, friendlier field checks and risky shortcuts.

const NAMED = {
  enter: 40, return: 40, escape: 41, esc: 41, backspace: 42, tab: 43, space: 44, minus: 45, equal: 46,
  bracketleft: 47, '[': 47, bracketright: 48, ']': 48, backslash: 49, '\\': 49, semicolon: 51,
  quote: 52, "'": 52, grave: 53, '`': 53, comma: 54, period: 55, slash: 56, capslock: 57,
  printscreen: 70, insert: 73, home: 74, pageup: 75, delete: 76, end: 77, pagedown: 78,
  right: 79, left: 80, down: 81, up: 82,
};

/** USB keyboard usage code of a key name, or null. */
export function usageOf(name) {
  if (typeof name !== 'string') return null;
  if (/^[a-z]$/.test(name)) return 4 + name.charCodeAt(0) - 97;
  if (/^[1-9]$/.test(name)) return 30 + name.charCodeAt(0) - 49;
  if (name === '0') return 39;
  const f = /^f([1-9][0-9]?)$/.exec(name);
  if (f) {
    const n = Number(f[1]);
    if (n >= 1 && n <= 12) return 57 + n;
    if (n >= 13 && n <= 24) return 103 + (n - 12);
    return null;
  }
  return Object.hasOwn(NAMED, name) ? NAMED[name] : null;
}

// Modifier words the unit takes, and the modifier each stands for.
const MODIFIER_WORDS = {
  ctrl: 'ctrl', control: 'ctrl', shift: 'shift', alt: 'alt', option: 'alt',
  gui: 'gui', cmd: 'gui', command: 'gui', win: 'gui',
};
const MODIFIERS = new Set(['ctrl', 'shift', 'alt', 'gui']);
// Names people write for a key that the page corrects.
const SPOKEN = {
  cmd: 'gui', command: 'gui', win: 'gui', windows: 'gui', super: 'gui', meta: 'gui',
  option: 'alt', opt: 'alt', control: 'ctrl', return: 'enter',
};

export const TEXT_MAX = 64;
export const MACRO_MAX = 128;
export const PAUSE_MAX = 10000;
export const CHORD_KEYS = 6;

const printable = (text) => /^[\x20-\x7e]*$/.test(text);
// Blanks and tabs around a part are dropped, as the unit does for a keystroke.
const parts = (text) => text.split('+').map((p) => p.replace(/^[ \t]+|[ \t]+$/g, '').toLowerCase());

function chordAccepted(command) {
  const seenKeys = new Set();
  const seenMods = new Set();
  for (const part of parts(command)) {
    if (part.length === 0 || part.length >= 16) return false;
    const modifier = Object.hasOwn(MODIFIER_WORDS, part) ? MODIFIER_WORDS[part] : null;
    if (modifier) {
      if (seenMods.has(modifier)) return false;
      seenMods.add(modifier);
      continue;
    }
    const usage = usageOf(part);
    if (usage === null || seenKeys.has(usage)) return false;
    seenKeys.add(usage);
  }
  return seenKeys.size >= 1 && seenKeys.size <= CHORD_KEYS;
}

/** Walks the braces of a macro: each command, or false for an unclosed brace. */
function commandsOf(text) {
  const commands = [];
  for (let i = 0; i < text.length; i++) {
    if (text[i] !== '{') continue;
    if (text[i + 1] === '{') {
      i++;
      continue;
    }
    const close = text.indexOf('}', i + 1);
    if (close < 0) return false;
    commands.push(text.slice(i + 1, close));
    i = close;
  }
  return commands;
}

/** The unit's rule for a macro (and, on one part in braces, for that part). */
export function macroAccepted(text) {
  if (typeof text !== 'string' || text.length > MACRO_MAX || !printable(text)) return false;
  const commands = commandsOf(text);
  if (commands === false) return false;
  for (const command of commands) {
    const pause = /^wait ([0-9]{1,5})$/.exec(command);
    if (pause) {
      const n = Number(pause[1]);
      if (n < 1 || n > PAUSE_MAX) return false;
    } else if (!chordAccepted(command)) {
      return false;
    }
  }
  return true;
}

const fill = (template, params) => template.replace(/\{(\w+)\}/g, (m, k) => (k in params ? String(params[k]) : m));

function chordProblem(text, allowed) {
  const list = parts(text);
  if (list.some((p) => p.length === 0)) return 'Nothing between two +';
  const fine = (p) => MODIFIERS.has(p) || macroAccepted(`{${p}}`);
  for (const part of list) {
    if (fine(part)) continue;
    if (Object.hasOwn(SPOKEN, part) && fine(SPOKEN[part])) return fill('Write {part} as {name}', { part, name: SPOKEN[part] });
    return fill('No key called {part}', { part });
  }
  const seen = new Set();
  for (const part of list) {
    if (seen.has(part)) return fill('{part} twice', { part });
    seen.add(part);
  }
  const keys = list.filter((p) => !MODIFIERS.has(p)).length;
  if (keys === 0) return 'Add a key after the modifiers';
  if (keys > allowed) return allowed === 1 ? 'One key besides ctrl, shift, alt and gui' : 'Up to six keys at once';
  return null;
}

/** The message under a keystroke field, or null. */
export function keystrokeProblem(text) {
  if (typeof text !== 'string' || text.trim() === '') return null;
  return chordProblem(text, 1);
}

const ASCII_ONLY = 'Letters, digits, spaces and symbols on a US keyboard';

export function textProblem(text) {
  if (typeof text !== 'string') return null;
  if (text.length > TEXT_MAX) return fill('Up to {n} characters', { n: TEXT_MAX });
  if (!printable(text)) return ASCII_ONLY;
  return null;
}

export function macroProblem(text) {
  if (typeof text !== 'string' || text === '') return null;
  if (text.length > MACRO_MAX) return fill('Up to {n} characters', { n: MACRO_MAX });
  if (!printable(text)) return ASCII_ONLY;
  const commands = commandsOf(text);
  if (commands === false) return 'A { is not closed; {{ types a brace';
  for (const command of commands) {
    const pause = /^wait *([0-9]*)$/i.exec(command.trim());
    if (pause) {
      const n = pause[1] === '' ? NaN : Number(pause[1]);
      if (!(n >= 1 && n <= PAUSE_MAX)) return fill('A pause is 1 to {max} ms', { max: PAUSE_MAX });
      continue;
    }
    const problem = chordProblem(command, CHORD_KEYS);
    if (problem) return problem;
  }
  if (!macroAccepted(text)) return 'Check the braces: {ctrl+c}, {a+s} or {wait 200}, up to 128 characters';
  return null;
}

const RISKY = ['gui+q', 'shift+gui+q', 'gui+w', 'ctrl+w', 'alt+f4', 'ctrl+alt+delete', 'alt+gui+escape', 'alt+gui+esc']
  .map((combo) => combo.split('+'));

/** The first shortcut in the text that quits or closes programs, as written, or null. */
export function riskyCombo(text, isMacro) {
  if (typeof text !== 'string') return null;
  const candidates = isMacro ? [...text.matchAll(/\{([^{}]*)\}/g)].map((m) => m[1]) : [text];
  for (const candidate of candidates) {
    const list = parts(candidate).map((p) => (Object.hasOwn(SPOKEN, p) ? SPOKEN[p] : p));
    if (RISKY.some((combo) => combo.length === list.length && list.every((p) => combo.includes(p)))) return candidate;
  }
  return null;
}

export function riskyText(combo) {
  return fill('{combo} quits, closes or interrupts on most computers', { combo });
}

const CODE_NAMES = {
  Enter: 'enter', NumpadEnter: 'enter', Escape: 'escape', Space: 'space', Tab: 'tab', Backspace: 'backspace',
  Delete: 'delete', Insert: 'insert', Home: 'home', End: 'end', PageUp: 'pageup', PageDown: 'pagedown',
  ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right', Minus: 'minus', Equal: 'equal',
  Comma: 'comma', Period: 'period', Slash: 'slash', Semicolon: 'semicolon', BracketLeft: 'bracketleft',
  BracketRight: 'bracketright', Backslash: 'backslash', Quote: 'quote', Backquote: 'grave', CapsLock: 'capslock',
  PrintScreen: 'printscreen',
};

function keyNameOfCode(code) {
  if (typeof code !== 'string') return null;
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].toLowerCase();
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([1-9][0-9]?)$/.exec(code);
  if (m && Number(m[1]) >= 1 && Number(m[1]) <= 24) return `f${m[1]}`;
  return Object.hasOwn(CODE_NAMES, code) ? CODE_NAMES[code] : null;
}

/** The shortcut a browser key event stands for, such as ctrl+shift+a, or null. */
export function shortcutOfEvent(event) {
  const key = keyNameOfCode(event?.code);
  if (!key) return null;
  const held = [];
  if (event.ctrlKey) held.push('ctrl');
  if (event.shiftKey) held.push('shift');
  if (event.altKey) held.push('alt');
  if (event.metaKey) held.push('gui');
  return [...held, key].join('+');
}

export function isModifierCode(code) {
  return /^(Shift|Control|Alt|Meta|OS)(Left|Right)?$/.test(code ?? '');
}
