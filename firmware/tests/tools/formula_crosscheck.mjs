// Compares the page's light-formula compiler and evaluator with the unit's own
// (the firmware's light code built for the host, given as the first argument)
// on generated formulas: valid ones from the grammar, formulas at and past every
// limit, and mutated ones. Prints the seed on a failure; KORVEN_SEED repeats a run.
import { spawnSync } from 'node:child_process';

import {
  SINE, angleOf, compileFormula, evaluateFormula, formulaInputs, FORMULA_EXAMPLES,
} from '../../../ui/src/editor/formula.js';
import { KEY_IDS } from '../../../ui/src/editor/keys.js';

const host = process.argv[2];
if (!host) {
  console.error('usage: formula_crosscheck.mjs KLC_HOST [COUNT]');
  process.exit(2);
}
const COUNT = Number(process.argv[3] ?? 1000);
const seed = process.env.KORVEN_SEED ? Number(process.env.KORVEN_SEED) >>> 0 : (Math.random() * 2 ** 32) >>> 0;

// xorshift32: small, and the same sequence for the same seed everywhere.
let state = seed || 1;
function next() {
  state ^= state << 13;
  state >>>= 0;
  state ^= state >>> 17;
  state ^= state << 5;
  state >>>= 0;
  return state;
}
const below = (n) => next() % n;
const pick = (list) => list[below(list.length)];
const chance = (p) => next() / 2 ** 32 < p;

const VARS = ['x', 'y', 'r', 'a', 'u', 'v', 't', 'i'];
const FNS = [
  ['sin', 1], ['cos', 1], ['wave', 1], ['fract', 1], ['floor', 1], ['abs', 1], ['sqrt', 1], ['tri', 1],
  ['noise', 1], ['hash', 1], ['clamp', 1], ['min', 2], ['max', 2], ['step', 2], ['smooth', 3], ['mix', 3],
];
const BINOPS = ['+', '-', '*', '/', '%', '<', '>'];
const BLANKS = [' ', ' ', ' ', '  ', '\t', '\n', '\r'];

function number() {
  switch (below(9)) {
    case 0: return String(below(10));
    case 1: return String(below(32768));
    case 2: return `${below(100)}.${below(1000)}`;
    case 3: return `.${below(100000)}`;
    case 4: return `${below(5)}.`;
    case 5: return pick(['32767', '32767.999999', '32767.9999999', '0.0000001', '0.0000005', '1.0000005', '0.5', '000012']);
    case 6: return `${below(3)}.${String(next()).padStart(10, '0')}`;
    case 7: return 'pi';
    default: return `${below(40000)}`;
  }
}

function space() {
  return chance(0.3) ? pick(BLANKS) : '';
}

function expr(depth) {
  const r = below(depth <= 0 ? 3 : 10);
  if (r === 0) return number();
  if (r === 1 || r === 2) return pick(VARS);
  if (r === 3) return '-' + space() + expr(depth - 1);
  if (r <= 6) return expr(depth - 1) + space() + pick(BINOPS) + space() + expr(depth - 1);
  if (r === 7) return '(' + expr(depth - 1) + ')';
  const [name, arity] = pick(FNS);
  const args = Array.from({ length: arity }, () => space() + expr(depth - 1) + space());
  return name + (chance(0.1) ? ' ' : '') + '(' + args.join(',') + ')';
}

function chain(op, n, operand = () => pick(VARS)) {
  let f = operand();
  for (let k = 0; k < n; k++) f += op + operand();
  return f;
}

function nest(fn, arity, levels) {
  let f = 'x';
  for (let k = 0; k < levels; k++) f = `${fn}(${[f, ...Array(arity - 1).fill('y')].join(',')})`;
  return f;
}

// Formulas at and just past each limit.
function limitFormulas() {
  const out = [];
  for (const n of [31, 32, 33]) out.push(chain('+', n)); // 63, 65, 67 operations
  for (const n of [7, 8, 9]) out.push(chain('/', n), chain('%', n));
  out.push(Array(8).fill('sqrt(x)').join('+'), Array(9).fill('noise(x)').join('+'));
  out.push(Array(9).fill('smooth(x,y,t)').join('+'));
  for (const n of [15, 16, 17]) out.push(chain('+', n, (() => { let k = 0; return () => String(k++); })()));
  out.push(chain('+', 16, () => '1'), chain('+', 20, () => 'pi'));
  for (const n of [7, 8]) out.push(nest('mix', 3, n), nest('min', 2, n + 7));
  for (const n of [14, 15, 16, 17]) out.push('x' + '+(x'.repeat(n) + ')'.repeat(n));
  for (const n of [22, 23, 24, 25, 26]) out.push('('.repeat(n) + 'x' + ')'.repeat(n), '-'.repeat(n) + 'x');
  for (const n of [22, 23, 24, 25]) out.push('sin('.repeat(n) + 'x' + ')'.repeat(n));
  out.push('x'.repeat(120), 'x'.repeat(121), 'x+'.repeat(59) + 'xx', 'abcdefg', 'abcdefgh', 'Sin(x)');
  out.push('1<2+3', '1-2-3', '-1.5 % 1', '1.5 % -1', '7 % -2', '-7 % 2', '1/0', '-x*y', 'x y', '+x', '.');
  out.push('sin(1,2)', 'min(1)', 'sin', 'sin 1', 'x2', '2 3', '(x', 'x)', '()', '(1,2)', '1,2', '32768', '');
  out.push('cos(32767.99)', 'cos(-32768)', 'cos(32767.999999)', 'noise(32767.99)', 'hash(-32768)');
  out.push('30000*30000', '-30000*30000', '-(30000*30000)', 'sqrt(32767.999)', 'mix(-32768, 32767, 32767)');
  out.push('smooth(-32768, 32767, 0)', 'smooth(1,1,1)', 'x/0.00001', '-32767.9/0.00002', '32767 % 0.00002');
  for (const e of FORMULA_EXAMPLES) out.push(e.formula);
  return out;
}

const MUTANTS = '()+-*/%<>,.0123456789 xyrtuvipasincow#\t\r\n';
function mutate(f) {
  const s = [...f];
  const n = 1 + below(3);
  for (let k = 0; k < n; k++) {
    const at = below(s.length + 1);
    switch (below(4)) {
      case 0: s.splice(at, 1); break;
      case 1: s.splice(at, 0, pick([...MUTANTS])); break;
      case 2: if (at < s.length) s[at] = pick([...MUTANTS]); break;
      default: s.splice(at, 0, ...s.slice(below(s.length + 1), below(s.length + 1)));
    }
  }
  return s.join('');
}

const INT_EDGES = [0, 1, -1, 65535, 65536, -65536, 32768, 0x7fffffff, -0x80000000, 0x7ffeffff, 0x7fff0000, -0x7fffffff];
function edgeInputs() {
  return Array.from({ length: 8 }, () => (chance(0.5) ? pick(INT_EDGES) : next() | 0));
}

const formulas = limitFormulas();
for (let k = 0; k < COUNT; k++) {
  // Well past the 120-character limit, but short enough for one line of the protocol.
  let f = expr(1 + below(6));
  while (f.length > 300) f = expr(1 + below(4));
  formulas.push(f);
  if (chance(0.6)) formulas.push(mutate(f));
}

const TIMES = [0, 1, 999, 94, 45000, 3599999, 3600000 + 1234, 1000 * below(3600)];
const requests = ['S'];
const checks = [];
const failures = [];
const fail = (text) => failures.length < 20 && failures.push(text);

checks.push((line) => {
  const host = line.split(' ').slice(1).map(Number);
  for (let k = 0; k < 256; k++) if (host[k] !== SINE[k]) fail(`sine table entry ${k}: page ${SINE[k]}, unit ${host[k]}`);
});

for (const id of KEY_IDS) {
  const p = formulaInputs(id, 0);
  requests.push(`A ${p.x} ${p.y}`);
  checks.push((line) => {
    const [, r, a] = line.split(' ').map(Number);
    if (r !== p.r || a !== p.a) fail(`${id}: page r ${p.r} a ${p.a}, unit r ${r} a ${a}`);
  });
}
for (let k = 0; k < 300; k++) {
  const x = k < 20 ? pick(INT_EDGES) : next() | 0;
  const y = k < 20 ? pick(INT_EDGES) : chance(0.2) ? x : next() | 0;
  requests.push(`A ${x} ${y}`);
  checks.push((line) => {
    const a = Number(line.split(' ')[2]);
    if (a !== angleOf(x, y)) fail(`angle of (${x}, ${y}): page ${angleOf(x, y)}, unit ${a}`);
  });
}

const hex = (text) => Buffer.from(text, 'latin1').toString('hex');
let compiled = 0;
for (const f of formulas) {
  const page = compileFormula(f);
  requests.push(`C ${hex(f)}`);
  checks.push((line) => {
    const show = JSON.stringify(f);
    if (line.startsWith('ERR')) {
      const at = Number(line.slice(4));
      if (page.ok) fail(`${show}: the page compiles it, the unit stops at ${at}`);
      else if (page.at !== at) fail(`${show}: the page stops at ${page.at}, the unit at ${at}`);
      return;
    }
    const [ops, ...consts] = line.slice(3).split(' ');
    if (!page.ok) return fail(`${show}: the unit compiles it, the page stops at ${page.at}`);
    const pageOps = Buffer.from(page.ops).toString('hex').toUpperCase();
    if (pageOps !== ops || consts.join(' ') !== [...page.constants].join(' '))
      fail(`${show}: page program ${pageOps} [${[...page.constants]}], unit ${ops} [${consts}]`);
    compiled++;
  });
  if (!page.ok) continue;
  const runs = [];
  for (const t of TIMES) for (const id of KEY_IDS) runs.push(Object.values(formulaInputs(id, t)));
  for (let k = 0; k < 8; k++) runs.push(edgeInputs());
  for (const input of runs) {
    requests.push(`R ${input.join(' ')}`);
    checks.push((line) => {
      const unit = Number(line.slice(2));
      const mine = evaluateFormula(page, input);
      if (unit !== mine) fail(`${JSON.stringify(f)} at [${input}]: page ${mine}, unit ${unit}`);
    });
  }
}

const result = spawnSync(host, [], { input: requests.join('\n') + '\n', maxBuffer: 1 << 28, encoding: 'latin1' });
if (result.status !== 0 || result.error) {
  console.error(`klc host failed (seed ${seed}; status ${result.status}, signal ${result.signal}): ${result.error ?? ''} ${result.stderr}`);
  process.exit(1);
}
const lines = result.stdout.split('\n').filter((l) => l.length > 0);
if (lines.length !== checks.length) fail(`the unit answered ${lines.length} lines for ${checks.length} requests`);
checks.forEach((check, k) => lines[k] !== undefined && check(lines[k]));

if (failures.length > 0) {
  console.error(`page and unit differ (seed ${seed}; repeat with KORVEN_SEED=${seed}):`);
  for (const f of failures) console.error('  ' + f);
  process.exit(1);
}
console.log(`${formulas.length} formulas (${compiled} compiled), ${checks.length} comparisons agree (seed ${seed})`);
