import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  compileFormula, compiledFormulaOf, evaluateFormula, formulaInputs, formulaProblem, renderFormula,
  FORMULA_EXAMPLES, OP,
} from '../src/editor/formula.js';
import { KEY_IDS } from '../src/editor/keys.js';

const ONE = 65536;
const value = (text, inputs = {}) => {
  const p = compileFormula(text);
  assert.ok(p.ok, `${text} stops at ${p.at}`);
  return evaluateFormula(p, { x: 0, y: 0, r: 0, a: 0, u: 0, v: 0, t: 0, i: 0, ...inputs });
};

describe('compiling', () => {
  test('the rising wave compiles to eight operations in postfix order', () => {
    const p = compileFormula('wave(y / 40 - t * 0.5)');
    assert.deepEqual([...p.ops], [OP.Y, OP.CONST, OP.DIV, OP.T, OP.CONST + 1, OP.MUL, OP.SUB, OP.WAVE]);
    assert.deepEqual([...p.constants], [40 * ONE, 32768]);
  });

  test('numbers', () => {
    const table = [['1.5', 98304], ['0.0000001', 0], ['1.0000005', ONE], ['32767.5', 32767 * ONE + 32768],
      ['.25', 16384], ['3.', 3 * ONE], ['pi', 205887]];
    for (const [text, want] of table) assert.deepEqual([...compileFormula(text).constants], [want], text);
    const shared = compileFormula('1+1+1+1');
    assert.equal(shared.constants.length, 1);
  });

  test('refusals stop at the character at fault', () => {
    const table = [
      ['', 0], ['x'.repeat(121), 0], ['32768', 0], ['.', 0], ['sin(1,2)', 7], ['min(1)', 5], ['+x', 0],
      ['x y', 2], ['abcdefgh', 0], ['Sin(x)', 0], ['foo(1)', 0], ['1+', 2], ['2 3', 2], ['(x', 2], ['x)', 1],
      ['1,2', 1], ['sin 1', 0], ['x2', 1], ['1.2.3', 3], ['x # 2', 2], ['()', 1],
    ];
    for (const [text, at] of table) assert.deepEqual(compileFormula(text), { ok: false, at }, JSON.stringify(text));
  });

  test('limits are refused at the end of the text', () => {
    const nine = 'x' + '/x'.repeat(9);
    assert.equal(compileFormula('x' + '/x'.repeat(8)).ok, true);
    assert.deepEqual(compileFormula(nine), { ok: false, at: nine.length });
    const sixtyFive = 'x' + '+x'.repeat(32);
    assert.equal(compileFormula('x' + '+x'.repeat(31)).ok, true);
    assert.deepEqual(compileFormula(sixtyFive), { ok: false, at: sixtyFive.length });
    const seventeen = Array.from({ length: 17 }, (_, k) => k).join('+');
    assert.equal(compileFormula(Array.from({ length: 16 }, (_, k) => k).join('+')).ok, true);
    assert.deepEqual(compileFormula(seventeen), { ok: false, at: seventeen.length });
    const nest = (n) => 'mix(x,x,'.repeat(n) + 'x' + ')'.repeat(n);
    assert.equal(compileFormula(nest(7)).ok, true);
    assert.deepEqual(compileFormula(nest(8)), { ok: false, at: nest(8).length });
  });

  test('a 25th pending operator or parenthesis is refused where it stands', () => {
    assert.equal(compileFormula('-'.repeat(24) + 'x').ok, true);
    assert.deepEqual(compileFormula('-'.repeat(25) + 'x'), { ok: false, at: 24 });
    assert.deepEqual(compileFormula('('.repeat(25) + 'x' + ')'.repeat(25)), { ok: false, at: 24 });
    assert.deepEqual(compileFormula('-'.repeat(24) + 'sin(x)'), { ok: false, at: 24 });
  });

  test('minus signs and blanks', () => {
    for (const text of ['-x', '--x', ' x\t+\n1 ', 'x\r+1', 'sin (x)']) assert.equal(compileFormula(text).ok, true, text);
  });
});

describe('evaluating', () => {
  test('operators and functions', () => {
    const table = [
      ['1<2+3', ONE], ['1-2-3', -4 * ONE], ['-1.5 % 1', 32768], ['1.5 % -1', -32768], ['7 % -2', -ONE],
      ['-7 % 2', ONE], ['1/0', 0], ['1%0', 0], ['sqrt(4)', 2 * ONE], ['sqrt(-4)', 0], ['wave(0.5)', ONE],
      ['wave(0)', 0], ['tri(0.25)', 32768], ['tri(0.75)', 32768], ['clamp(2)', ONE], ['clamp(-1)', 0],
      ['sin(0.25)', ONE], ['cos(0)', ONE], ['fract(-0.25)', 49152], ['floor(-1.5)', -2 * ONE],
      ['abs(-2)', 2 * ONE], ['min(1, 2)', ONE], ['max(1, 2)', 2 * ONE], ['step(0.5, 0.5)', ONE],
      ['step(0.5, 0.4)', 0], ['smooth(0, 1, 0.5)', 32768], ['smooth(1, 1, 0.5)', 0], ['smooth(1, 1, 1)', ONE],
      ['mix(0, 2, 0.25)', 32768], ['--3', 3 * ONE], ['30000*30000', 2147483647],
      ['-30000*30000', -2147483648], ['-(30000*30000)', -2147483647], ['3>2', ONE], ['pi', 205887],
      ['hash(0)', 0], ['noise(2)', value('hash(2)')],
    ];
    for (const [text, want] of table) assert.equal(value(text), want, text);
  });

  test('products and quotients round like 64-bit integers and saturate', () => {
    const sat = (v) => Number(v > 2147483647n ? 2147483647n : v < -2147483648n ? -2147483648n : v);
    const floorDiv = (a, b) => (a >= 0n ? a / b : -((-a + b - 1n) / b));
    const pairs = [[-1, 1], [2147483647, 65535], [2147483647, 65537], [-2147483648, 65536], [-2147483648, -65536],
      [123456789, -987654], [65535, 65535], [-3, 21845]];
    for (const [x, y] of pairs) {
      assert.equal(value('x*y', { x, y }), sat(floorDiv(BigInt(x) * BigInt(y), 65536n)), `${x} * ${y}`);
      assert.equal(value('x/y', { x, y }), sat((BigInt(x) * 65536n) / BigInt(y)), `${x} / ${y}`);
      const w = Math.abs(y);
      assert.equal(value('mix(x, y, t)', { x, y, t: w }),
        sat(BigInt(x) + floorDiv(BigInt(w) * (BigInt(y) - BigInt(x)), 65536n)), `mix ${x} ${y}`);
    }
  });

  test('cos turns on the low bits near the top of the range', () => {
    // sin(32767.99 + a quarter turn) taken modulo one turn, as the unit does.
    assert.equal(value('cos(x)', { x: 2147483647 }), value('cos(x)', { x: 65535 }));
  });

  test('inputs of a key: position in mm from the middle of the pads', () => {
    const bottomLeft = formulaInputs('pad:4:1', 0);
    assert.deepEqual(bottomLeft, {
      x: -42 * ONE, y: -33 * ONE, r: bottomLeft.r, a: bottomLeft.a, u: 0, v: Math.floor((2 * ONE) / 5), t: 0, i: 12 * ONE,
    });
    assert.equal(bottomLeft.r, Math.floor(Math.sqrt(42 * 42 + 33 * 33) * ONE));
    assert.equal(formulaInputs('ch:2', 0).y, -122.5 * ONE);
    assert.equal(formulaInputs('fn:4', 0).u, ONE);
    assert.equal(formulaInputs('ch:1', 0).v, 0);
    assert.equal(formulaInputs('pad:1:3', 1500).t, 98304);
    assert.equal(formulaInputs('pad:1:3', 3600000 + 500).t, 32768);
    assert.equal(formulaInputs('nope', 0), null);
    // Angles: a quarter turn up, half a turn left, three quarters down.
    assert.equal(formulaInputs('pad:1:1', 0).a > 16384 && formulaInputs('pad:1:1', 0).a < 32768, true);
    assert.equal(formulaInputs('pad:4:4', 0).a > 49152, true);
  });

  test('the rising wave at time 0 on the bottom-left pad is wave of -0.825', () => {
    const p = compileFormula('wave(y / 40 - t * 0.5)');
    assert.equal(evaluateFormula(p, formulaInputs('pad:4:1', 0)), value('wave(-33 / 40)'));
  });

  test('every example compiles', () => {
    for (const e of FORMULA_EXAMPLES) assert.equal(compileFormula(e.formula).ok, true, e.name);
  });
});

describe('rendering and the field', () => {
  test('a formula mixes the two colours by its level; dim levels are dark', () => {
    const ambient = { color: '#FF8000', color2: '#000010' };
    const keys = ['pad:1:1', 'pad:1:2'];
    assert.deepEqual(renderFormula(ambient, compileFormula('1'), keys, 0), { 'pad:1:1': '#FF8000', 'pad:1:2': '#FF8000' });
    assert.deepEqual(renderFormula(ambient, compileFormula('0.03'), keys, 0)['pad:1:1'], '#000010');
    assert.deepEqual(renderFormula(ambient, compileFormula('0.5'), keys, 0)['pad:1:1'], '#7F3F08');
    assert.deepEqual(renderFormula({}, null, ['ch:4'], 0), { 'ch:4': '#000000' });
    assert.equal(Object.keys(renderFormula({}, compileFormula('i / 23'), KEY_IDS, 0)).length, 24);
  });

  test('problems under the field', () => {
    assert.equal(formulaProblem('x'.repeat(121)), 'At most 120 characters');
    assert.equal(formulaProblem('sin(1,2)'), 'Stops at character 8');
    assert.equal(formulaProblem('wave(t)'), null);
  });

  test('the cache answers the same program and empties itself past 64 texts', () => {
    const first = compiledFormulaOf('x + 1');
    assert.equal(compiledFormulaOf('x + 1'), first);
    assert.equal(compiledFormulaOf('x +'), 'invalid');
    assert.equal(compiledFormulaOf(undefined), null);
    for (let k = 0; k < 70; k++) compiledFormulaOf(`x + ${k}`);
    assert.notEqual(compiledFormulaOf('x + 1'), first);
  });
});
