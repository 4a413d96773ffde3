#!/usr/bin/env node
// Mutation testing of C and C++ files: each mutant changes one spot of one file (a comparison turned to its
// neighbour, an integer constant, decimal or hex, moved by one, && and || swapped, a statement dropped), the
// test programs are rebuilt and run, and a mutant that every test still passes is printed. The file is put
// back after each mutant.
// Files of the page (ui/src) go to StrykerJS (ui/stryker.config.mjs) instead, against the node test files
// that import them (--tests to name others).
//
//   node scripts/mutate.mjs [--build build/mutate] [--targets 'a b'] [--run 'prog args'] [--lines 10-80]
//                           [--max N] [--jobs 3] [--list] [--tests 'test/a.test.js ...'] file...
//
// Without --targets/--run the programs follow from the file's folder (firmware/src: the firmware and
// simulator tests; core/src: the core tests). A mutant that does not compile is counted apart: it cannot
// change behaviour. --max and --list are for C and C++ only.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(fileURLToPath(new URL('..', import.meta.url)));

function parseArgs(argv) {
  const o = { build: 'build/mutate', targets: null, run: null, lines: null, max: Infinity, list: false, timeout: 300, jobs: 3, jobsGiven: false, tests: null, files: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => argv[++i];
    if (a === '--build') o.build = next();
    else if (a === '--targets') o.targets = next().split(/\s+/).filter(Boolean);
    else if (a === '--run') (o.run ??= []).push(next());
    else if (a === '--lines') o.lines = next().split('-').map(Number);
    else if (a === '--max') o.max = Number(next());
    else if (a === '--timeout') o.timeout = Number(next());
    else if (a === '--jobs') { o.jobs = Number(next()); o.jobsGiven = true; }
    else if (a === '--tests') o.tests = next().split(/\s+/).filter(Boolean);
    else if (a === '--list') o.list = true;
    else if (a === '--help' || a === '-h') {
      console.log(readFileSync(fileURLToPath(import.meta.url), 'utf8').split('\n').slice(1, 14).join('\n'));
      process.exit(0);
    } else o.files.push(a);
  }
  return o;
}

// The test programs that cover a file, by its folder.
function defaultsFor(file, build) {
  const rel = relative(root, resolve(file));
  const b = (p) => join(build, p);
  if (rel.startsWith('firmware/'))
    return {
      targets: ['korven_firmware_tests', 'korven_sim_tests', 'korven-sim'],
      run: [`${b('firmware/korven_firmware_tests')} --gtest_brief=1`, `${b('sim/korven_sim_tests')} --gtest_brief=1`],
    };
  if (rel.startsWith('core/'))
    return { targets: ['korven_core_tests'], run: [`${b('core/tests/korven_core_tests')} --gtest_brief=1`] };
  if (rel.startsWith('sim/'))
    return { targets: ['korven-sim', 'korven_sim_tests'], run: [`${b('sim/korven_sim_tests')} --gtest_brief=1`] };
  throw new Error(`${rel}: say which programs test it (--targets and --run)`);
}

// ---- finding the spots to mutate ----

// The code of each line with comments, strings and character literals blanked (same length), so that
// positions stay the same; preprocessor lines are blanked whole.
function codeOnly(text) {
  let out = '';
  let i = 0;
  let state = 'code';
  let lineStart = true;
  while (i < text.length) {
    const c = text[i];
    const d = text[i + 1];
    if (state === 'code') {
      if (lineStart && /^[ \t]*#/.test(text.slice(i, text.indexOf('\n', i) === -1 ? undefined : text.indexOf('\n', i)))) {
        // A directive, with its continuation lines.
        let end = i;
        for (;;) {
          const nl = text.indexOf('\n', end);
          if (nl === -1) { end = text.length; break; }
          if (text[nl - 1] === '\\') { end = nl + 1; continue; }
          end = nl;
          break;
        }
        out += text.slice(i, end).replace(/[^\n]/g, ' ');
        i = end;
        continue;
      }
      if (c === '/' && d === '/') state = 'line';
      else if (c === '/' && d === '*') state = 'block';
      else if (c === '"') state = 'str';
      else if (c === "'") state = 'chr';
      if (state !== 'code') {
        out += c === '\n' ? '\n' : ' ';
        if (state === 'line' || state === 'block') { out += ' '; i += 2; } else i += 1;
        lineStart = false;
        continue;
      }
      out += c;
      lineStart = c === '\n' ? true : lineStart && /[ \t]/.test(c);
      i += 1;
      continue;
    }
    if (state === 'line') {
      if (c === '\n') { state = 'code'; out += '\n'; lineStart = true; } else out += ' ';
      i += 1;
    } else if (state === 'block') {
      if (c === '*' && d === '/') { out += '  '; i += 2; state = 'code'; } else { out += c === '\n' ? '\n' : ' '; i += 1; }
    } else {
      const quote = state === 'str' ? '"' : "'";
      if (c === '\\') { out += '  '; i += 2; } else if (c === quote) { out += ' '; i += 1; state = 'code'; } else { out += c === '\n' ? '\n' : ' '; i += 1; }
    }
  }
  return out;
}

const RELATIONAL = [
  [/(?<![<>=!\-])<(?![<=])/g, '<', '<='],
  [/<=/g, '<=', '<'],
  [/(?<![<>=\-])>(?![>=])/g, '>', '>='],
  [/>=/g, '>=', '>'],
  [/==/g, '==', '!='],
  [/!=/g, '!=', '=='],
  [/&&/g, '&&', '||'],
  [/\|\|/g, '||', '&&'],
];

// An integer literal: decimal, hex or binary, with digit separators and a suffix.
const INTEGER = /(?<![\w.'])(?:0[xX][0-9A-Fa-f']+|0[bB][01']+|\d[\d']*)(?:[uU](?:ll|LL|l|L)?|(?:ll|LL|l|L)[uU]?)?(?![\w.'])/g;

// The literal one up and one down, written the way it was (hex stays hex, the case of its digits and its
// suffix kept).
export function integerNeighbours(literal) {
  const m = /^(0[xX]|0[bB])?([0-9A-Fa-f']+?)([uUlL]*)$/.exec(literal);
  if (!m) return [];
  const [, prefix = '', digits, suffix] = m;
  const radix = prefix ? (/[xX]/.test(prefix) ? 16 : 2) : 10;
  const bare = digits.replaceAll("'", '');
  if (radix === 10 && bare.length > 1 && bare.startsWith('0')) return [];  // octal: left alone
  const v = BigInt(radix === 10 ? bare : prefix.toLowerCase() + bare);
  const upper = /[A-F]/.test(bare);
  const write = (x) => {
    let t = x.toString(radix);
    if (upper) t = t.toUpperCase();
    if (radix !== 10) t = t.padStart(bare.length, '0');
    return prefix + t + suffix;
  };
  return v > 0n ? [write(v + 1n), write(v - 1n)] : [write(v + 1n)];
}

// Statements worth dropping: assignments, increments and calls that stand alone on their line.
const STATEMENT = /^(\s*)((?:[A-Za-z_][\w]*(?:(?:->|\.)[A-Za-z_]\w*|\[[^\]]*\])*\s*(?:[-+*/|&^]?=(?!=)|\+\+|--)[^;]*|(?:\+\+|--)[A-Za-z_][\w.\->[\]]*|[A-Za-z_][\w.\->]*\([^;]*\));)\s*$/;

export function mutantsOf(text, lines) {
  const code = codeOnly(text).split('\n');
  const src = text.split('\n');
  const found = [];
  for (let n = 0; n < code.length; n++) {
    if (lines && (n + 1 < lines[0] || n + 1 > lines[1])) continue;
    const line = code[n];
    if (!line.trim()) continue;
    // On lines with template argument lists a bare < or > may be a bracket; there only a comparison
    // written with a space on each side (as the formatter writes every binary operator) is mutated.
    const templated = /\b(?:std::|template\s*<|static_cast<|reinterpret_cast<|const_cast<|[A-Za-z_]\w*<[\w:*&\s,]*>)/.test(line);
    for (const [re, from, to] of RELATIONAL) {
      for (const m of line.matchAll(re)) {
        if (templated && (from === '<' || from === '>') && !(line[m.index - 1] === ' ' && line[m.index + 1] === ' ')) continue;
        found.push({ line: n, col: m.index, from, to });
      }
    }
    // Integer constants, decimal and hex, one up and one down (not inside names, not array sizes of
    // declarations, not rows of data tables, whose every entry would be a mutant of its own).
    const numbers = [...line.matchAll(INTEGER)];
    if (numbers.length > 6) numbers.length = 0;
    for (const m of numbers) {
      if (/\[\s*$/.test(line.slice(0, m.index)) && /^\s*\]\s*[;={]/.test(line.slice(m.index + m[0].length))) continue;
      for (const to of integerNeighbours(m[0])) found.push({ line: n, col: m.index, from: m[0], to });
    }
    const st = STATEMENT.exec(line);
    if (st && !/^\s*(return|case|default|break|continue|goto)\b/.test(line) && !/^\s*[A-Za-z_][\w:<>,\s*&]*\s+[A-Za-z_]\w*\s*=/.test(line))
      found.push({ line: n, col: st[1].length, from: src[n].slice(st[1].length).trimEnd(), to: ';', drop: true });
  }
  return found;
}

function apply(text, m) {
  const src = text.split('\n');
  const line = src[m.line];
  src[m.line] = line.slice(0, m.col) + m.to + line.slice(m.col + m.from.length);
  return src.join('\n');
}

// ---- the page's modules: StrykerJS ----

const ui = join(root, 'ui');

// The modules a file imports by relative path, as absolute paths.
function importsOf(path) {
  const text = readFileSync(path, 'utf8');
  return [...text.matchAll(/\b(?:from|import)\s*\(?\s*['"](\.\.?\/[^'"]+)['"]/g)].map((m) => resolve(dirname(path), m[1]));
}

// The node test files that import a module; failing those, the ones that reach it through other modules.
function testsFor(path) {
  const dir = join(ui, 'test');
  const tests = readdirSync(dir).filter((f) => f.endsWith('.test.js')).sort().map((f) => join(dir, f));
  const direct = tests.filter((t) => importsOf(t).includes(path));
  if (direct.length) return direct;
  const reaches = (start) => {
    const seen = new Set();
    const stack = [start];
    while (stack.length) {
      const f = stack.pop();
      if (seen.has(f) || !existsSync(f)) continue;
      seen.add(f);
      stack.push(...importsOf(f));
    }
    return seen.has(path);
  };
  return tests.filter(reaches);
}

function stryker(o, build, path, rel) {
  const bin = join(ui, 'node_modules/.bin/stryker');
  if (!existsSync(bin)) throw new Error('StrykerJS is not installed: npm ci in ui/ (make mutate does it)');
  const tests = o.tests ?? testsFor(path).map((t) => relative(ui, t));
  if (tests.length === 0) throw new Error(`${rel}: no node test in ui/test reaches it (name them with --tests)`);
  const out = join(build, 'mutate');
  mkdirSync(out, { recursive: true });
  const report = join(out, `${rel.replaceAll('/', '_')}.json`);
  const sim = join(build, 'sim/korven-sim');
  console.log(`\n== ${rel}: StrykerJS, each mutant against ${tests.join(' ')}`);
  const started = Date.now();
  const r = spawnSync(bin, ['run', 'stryker.config.mjs', ...(o.jobsGiven ? ['--concurrency', String(o.jobs)] : [])], {
    cwd: ui,
    stdio: 'inherit',
    env: {
      ...process.env,
      KORVEN_MUTATE_FILES: relative(ui, path) + (o.lines ? `:${o.lines[0]}-${o.lines[1]}` : ''),
      KORVEN_MUTATE_TESTS: tests.join(' '),
      KORVEN_MUTATE_REPORT: report,
      KORVEN_MUTATE_TEMP: join(out, 'stryker-tmp'),
      // As ctest runs the page's node tests.
      KORVEN_WASM_DIR: process.env.KORVEN_WASM_DIR ?? join(build, 'wasm'),
      ...(existsSync(sim) && !process.env.KORVEN_SIM ? { KORVEN_SIM: sim } : {}),
    },
  });
  if (r.status !== 0) throw new Error(`${rel}: StrykerJS failed (exit ${r.status ?? r.signal})`);
  const mutants = JSON.parse(readFileSync(report, 'utf8')).files[relative(ui, path)]?.mutants ?? [];
  const count = (status) => mutants.filter((m) => m.status === status).length;
  const t = {
    file: rel,
    mutants: mutants.length,
    killed: count('Killed') + count('Timeout'),
    timeout: count('Timeout'),
    survived: count('Survived') + count('NoCoverage'),
    noCoverage: count('NoCoverage'),
    broken: mutants.length - count('Killed') - count('Timeout') - count('Survived') - count('NoCoverage'),
    seconds: Math.round((Date.now() - started) / 1000),
    survivors: mutants
      .filter((m) => m.status === 'Survived' || m.status === 'NoCoverage')
      .sort((a, b) => a.location.start.line - b.location.start.line || a.location.start.column - b.location.start.column)
      .map((m) => `${rel}:${m.location.start.line}:${m.location.start.column}: ${m.mutatorName} -> ${m.replacement.split('\n')[0]}`),
  };
  console.log(`\n== ${rel}: ${t.mutants} mutants, ${t.killed} killed (${t.timeout} by a time-out), ${t.survived} survived (${t.noCoverage} not reached), ${t.broken} errors (${t.seconds} s)`);
  for (const s of t.survivors) console.log(`  survived ${s}`);
  return t;
}

// ---- running ----

// A single command is `exec`ed, so that a time-out kills the program itself rather than only the
// shell (a mutant that loops for ever would otherwise keep spinning after its verdict).
function sh(cmd, opts = {}) {
  const line = /[;&|]/.test(cmd) ? cmd : `exec ${cmd}`;
  return spawnSync('/bin/sh', ['-c', line], { cwd: root, encoding: 'utf8', maxBuffer: 64 << 20, killSignal: 'SIGKILL', ...opts });
}

async function main() {
  const o = parseArgs(process.argv.slice(2));
  if (o.files.length === 0) {
    console.error('name the files to mutate (node scripts/mutate.mjs --help)');
    process.exit(2);
  }
  const build = resolve(root, o.build);
  const totals = [];
  let current = null;
  const restore = () => {
    if (current) writeFileSync(current.path, current.text);
  };
  process.on('SIGTERM', () => {
    restore();
    process.exit(143);
  });
  process.on('SIGINT', () => {
    restore();
    process.exit(130);
  });
  process.on('exit', restore);

  for (const file of o.files) {
    const path = resolve(root, file);
    if (relative(root, path).startsWith('ui/')) {
      if (!o.list) totals.push(stryker(o, build, path, relative(root, path)));
      continue;
    }
    const text = readFileSync(path, 'utf8');
    const d = o.targets && o.run ? { targets: o.targets, run: o.run } : { ...defaultsFor(path, build), ...(o.targets ? { targets: o.targets } : {}), ...(o.run ? { run: o.run } : {}) };
    const all = mutantsOf(text, o.lines).slice(0, o.max);
    const rel = relative(root, path);
    if (o.list) {
      for (const m of all) console.log(`${rel}:${m.line + 1}:${m.col + 1}: ${m.drop ? `drop ${m.from}` : `${m.from} -> ${m.to}`}`);
      continue;
    }
    if (!existsSync(build)) throw new Error(`${build} does not exist: configure it first (make mutate does)`);
    // The machine is shared: never more build jobs than asked for (ninja would take every core).
    const buildCmd = `cmake --build ${build} -j ${o.jobs} --target ${d.targets.join(' ')}`;
    // The unmutated file must build and pass, or every mutant would look killed.
    const base = sh(buildCmd);
    if (base.status !== 0) throw new Error(`${rel}: the unmutated build fails:\n${base.stdout}${base.stderr}`);
    for (const run of d.run) {
      const r = sh(run, { timeout: o.timeout * 1000 });
      if (r.status !== 0) throw new Error(`${rel}: the tests fail without a mutant (${run}):\n${r.stdout.slice(-4000)}`);
    }
    const tally = { file: rel, mutants: all.length, killed: 0, survived: 0, broken: 0, survivors: [] };
    const started = Date.now();
    for (const [k, m] of all.entries()) {
      // A turn of the event loop between mutants, so that Ctrl+C puts the file back and stops.
      await new Promise((r) => setImmediate(r));
      current = { path, text };
      writeFileSync(path, apply(text, m));
      const where = `${rel}:${m.line + 1}:${m.col + 1}`;
      const what = m.drop ? `drop ${m.from}` : `${m.from} -> ${m.to}`;
      const b = sh(buildCmd, { env: { ...process.env, CCACHE_DISABLE: '1' } });
      let verdict;
      if (b.status !== 0) {
        verdict = 'broken';
        tally.broken++;
      } else {
        const failed = d.run.some((run) => sh(run, { timeout: o.timeout * 1000, env: { ...process.env, GTEST_FAIL_FAST: '1' } }).status !== 0);
        verdict = failed ? 'killed' : 'SURVIVED';
        if (failed) tally.killed++;
        else {
          tally.survived++;
          tally.survivors.push(`${where}: ${what}`);
        }
      }
      writeFileSync(path, text);
      current = null;
      process.stderr.write(`[${k + 1}/${all.length}] ${verdict.padEnd(8)} ${where}: ${what}\n`);
    }
    // Leave the build as the real file makes it.
    sh(buildCmd);
    tally.seconds = Math.round((Date.now() - started) / 1000);
    totals.push(tally);
    console.log(`\n== ${rel}: ${tally.mutants} mutants, ${tally.killed} killed, ${tally.survived} survived, ${tally.broken} do not build (${tally.seconds} s)`);
    for (const s of tally.survivors) console.log(`  survived ${s}`);
  }
  if (totals.length > 1) {
    console.log('\n   killed / mutants that build and run   file');
    for (const t of totals) {
      const live = t.killed + t.survived;
      console.log(`   ${String(t.killed).padStart(5)} / ${String(live).padEnd(5)} ${live ? ((100 * t.killed) / live).toFixed(1).padStart(5) : '  -  '} %   ${t.file}`);
    }
  }
  process.exitCode = totals.some((t) => t.survived > 0) ? 1 : 0;
}

// Run as a program; imported (by its tests), only the mutant finder is used.
if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) await main();
