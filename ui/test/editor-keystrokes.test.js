import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  isModifierCode, keystrokeProblem, macroAccepted, macroProblem, riskyCombo, riskyText, shortcutOfEvent,
  textProblem, usageOf,
} from '../src/editor/keystrokes.js';

test('usage codes', () => {
  const table = [['a', 4], ['z', 29], ['1', 30], ['9', 38], ['0', 39], ['f1', 58], ['f12', 69], ['f13', 104],
    ['f24', 115], ['f25', null], ['f0', null], ['return', 40], ['esc', 41], ['[', 47], ['\\', 49], ["'", 52],
    ['`', 53], ['up', 82], ['A', null], ['toString', null], ['12', null], ['xf1', null], ['f1x', null], [5, null], [null, null]];
  for (const [name, code] of table) assert.equal(usageOf(name), code, name);
});

test("the unit's macro rule", () => {
  const table = [
    ['', true], ['{{', true], ['{', false], ['}', true], ['hello {ctrl+c} world', true], ['{wait 200}', true],
    ['{wait 10000}', true], ['{wait 10001}', false], ['{wait 0}', false], ['{WAIT 200}', false], ['{wait  200}', false],
    ['{ctrl+a+b+c+d+e+f}', true], ['{ctrl+a+b+c+d+e+f+g}', false], ['{a+a}', false], ['{ctrl+control+a}', false],
    ['{return+enter}', false], ['{ Cmd + Q }', true], ['{ctrl}', false], ['{ctrl++a}', false],
    ['{abcdefghijklmnop}', false], ['x'.repeat(128), true], ['x'.repeat(129), false], ['tab\there', false],
    ['{option+win+f24}', true], ['{{ctrl+c}', true],
    ['{control+a}', true], ['{shift+a}', true], ['{alt+a}', true], ['{gui+a}', true], ['{command+a}', true],
    ['{  ctrl + c  }', true], ['{page up}', false], ['}{a}', true], ['{wait 1}', true], ['{xwait 5}', false],
    ['{wait 5x}', false], [null, false], [42, false],
  ];
  for (const [text, ok] of table) assert.equal(macroAccepted(text), ok, JSON.stringify(text));
});

describe('field problems', () => {
  test('keystrokes', () => {
    const table = [
      ['', null], ['   ', null], ['ctrl+c', null], ['gui+q', null], ['cmd+q', 'Write cmd as gui'],
      ['option+x', 'Write option as alt'], ['ctrl+', 'Nothing between two +'], ['ctrl+shift', 'Add a key after the modifiers'],
      ['ctrl+c+c', 'c twice'], ['ctrl+a+b', 'One key besides ctrl, shift, alt and gui'], ['ctrl+blah', 'No key called blah'],
      ['return', null], ['Shift + F5', null], ['ctrl +\tc', null], ['windows+q', 'Write windows as gui'],
      ['super+q', 'Write super as gui'], ['meta+q', 'Write meta as gui'], ['win+q', 'Write win as gui'],
      ['command+q', 'Write command as gui'], ['opt+x', 'Write opt as alt'], ['control+c', 'Write control as ctrl'], [null, null],
    ];
    for (const [text, want] of table) assert.equal(keystrokeProblem(text), want, text);
  });

  test('texts', () => {
    assert.equal(textProblem('Hello, world!'), null);
    assert.equal(textProblem('x'.repeat(64)), null);
    assert.equal(textProblem(null), null);
    assert.equal(textProblem('x'.repeat(65)), 'Up to 64 characters');
    assert.equal(textProblem('café'), 'Letters, digits, spaces and symbols on a US keyboard');
  });

  test('macros', () => {
    const table = [
      ['', null], ['{{', null], ['{', 'A { is not closed; {{ types a brace'], ['}', null], ['{wait 200}', null],
      ['{wait 10001}', 'A pause is 1 to 10000 ms'], ['{wait 0}', 'A pause is 1 to 10000 ms'], ['{wait}', 'A pause is 1 to 10000 ms'],
      ['{ctrl+a+b+c+d+e+f}', null], ['{ctrl+a+b+c+d+e+f+g}', 'Up to six keys at once'], ['{cmd+c}', 'Write cmd as gui'],
      ['{WAIT 200}', 'Check the braces: {ctrl+c}, {a+s} or {wait 200}, up to 128 characters'],
      ['{wait  200}', 'Check the braces: {ctrl+c}, {a+s} or {wait 200}, up to 128 characters'],
      ['x'.repeat(129), 'Up to 128 characters'], ['a\nb', 'Letters, digits, spaces and symbols on a US keyboard'],
      ['{ctrl+shift}', 'Add a key after the modifiers'], ['x'.repeat(128), null], ['{wait 1}', null], ['{wait 10000}', null],
      ['{ctrl+c}{wait 0}', 'A pause is 1 to 10000 ms'], ['{xwait 5}', 'No key called xwait 5'], ['{wait 5x}', 'No key called wait 5x'],
      ['{ wait 5 }', 'Check the braces: {ctrl+c}, {a+s} or {wait 200}, up to 128 characters'], [null, null],
    ];
    for (const [text, want] of table) assert.equal(macroProblem(text), want, JSON.stringify(text));
  });
});

test('risky shortcuts are found as written', () => {
  const table = [
    ['gui+q', false, 'gui+q'], ['Cmd + Q', false, 'Cmd + Q'], ['q+gui', false, 'q+gui'], ['ctrl+q', false, null],
    ['hi {ctrl+c} {Alt+F4}', true, 'Alt+F4'], ['{ctrl+alt+delete}', true, 'ctrl+alt+delete'], ['gui+q', true, null],
    ['{option+command+esc}', true, 'option+command+esc'], ['{shift+gui+q}', true, 'shift+gui+q'],
    ['gui+w', false, 'gui+w'], ['ctrl+w', false, 'ctrl+w'], ['{alt+cmd+escape}', true, 'alt+cmd+escape'], ['alt', false, null],
    [null, false, null],
  ];
  for (const [text, macro, want] of table) assert.equal(riskyCombo(text, macro), want, text);
  assert.equal(riskyText('gui+q'), 'gui+q quits, closes or interrupts on most computers');
});

test('shortcuts from key events', () => {
  const table = [
    [{ code: 'ShiftLeft', shiftKey: true }, null], [{ code: 'KeyA', shiftKey: true, metaKey: true }, 'shift+gui+a'],
    [{ code: 'KeyA', ctrlKey: true, shiftKey: true, altKey: true, metaKey: true }, 'ctrl+shift+alt+gui+a'],
    [{ code: 'Digit0' }, '0'], [{ code: 'F13' }, 'f13'], [{ code: 'F25' }, null], [{ code: 'NumpadEnter' }, 'enter'],
    [{ code: 'Backquote', ctrlKey: true }, 'ctrl+grave'], [{ code: 'Numpad1' }, null], [{ code: 'ArrowLeft' }, 'left'],
    [{ code: 'F1' }, 'f1'], [{ code: 'F5' }, 'f5'], [{ code: 'F24' }, 'f24'], [{ code: 'F13x' }, null], [{ code: 'KeyAB' }, null],
    [{ code: 'NumpadKeyA' }, null], [{ code: 'Digit10' }, null], [{ code: 'XDigit1' }, null],
  ];
  for (const [event, want] of table) assert.equal(shortcutOfEvent(event), want, event.code);
  assert.equal(shortcutOfEvent(null), null);
  // Every named key a browser reports is one the unit knows.
  const named = ['Enter', 'NumpadEnter', 'Escape', 'Space', 'Tab', 'Backspace', 'Delete', 'Insert', 'Home', 'End', 'PageUp',
    'PageDown', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Minus', 'Equal', 'Comma', 'Period', 'Slash', 'Semicolon',
    'BracketLeft', 'BracketRight', 'Backslash', 'Quote', 'Backquote', 'CapsLock', 'PrintScreen'];
  for (const code of named) assert.notEqual(usageOf(shortcutOfEvent({ code })), null, code);
  for (const code of ['ShiftLeft', 'ControlRight', 'AltLeft', 'MetaRight', 'OSLeft', 'Shift', 'Meta']) assert.equal(isModifierCode(code), true, code);
  for (const code of ['KeyA', 'CapsLock', 'ShiftLeftX', 'XShift', undefined]) assert.equal(isModifierCode(code), false, String(code));
});
