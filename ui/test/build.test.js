import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync, appendFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = fileURLToPath(new URL('..', import.meta.url));

// A copy of the page's sources, so a test may edit a module.
function sourceCopy() {
  const dir = mkdtempSync(join(tmpdir(), 'korven-page-'));
  for (const part of ['src', 'scripts', 'public', 'site.json', 'package.json']) cpSync(join(ui, part), join(dir, part), { recursive: true });
  symlinkSync(join(ui, 'node_modules'), join(dir, 'node_modules'));
  return dir;
}

function build(dir, out) {
  execFileSync(process.execPath, [join(dir, 'scripts/build.mjs'), '--out', out], { stdio: 'pipe' });
  const files = {};
  const walk = (d, prefix) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      if (e.isDirectory()) walk(join(d, e.name), `${prefix}${e.name}/`);
      else files[`${prefix}${e.name}`] = readFileSync(join(d, e.name));
    }
  };
  walk(out, '');
  return files;
}

const names = (files) => Object.keys(files).sort();

test('the build is deterministic, names its files by content and keeps the shell clean', () => {
  const dir = sourceCopy();
  try {
    const a = build(dir, join(dir, 'out-a'));
    const b = build(dir, join(dir, 'out-b'));
    assert.deepEqual(names(a), names(b));
    for (const n of names(a)) assert.ok(a[n].equals(b[n]), `${n} is byte-identical`);

    const assets = names(a).filter((n) => n.startsWith('assets/'));
    const script = assets.find((n) => /^assets\/index-[A-Z0-9]{8}\.js$/.test(n));
    const style = assets.find((n) => /^assets\/index-[A-Z0-9]{8}\.css$/.test(n));
    const font = assets.find((n) => /^assets\/InstrumentSans-wdth-wght-[A-Z0-9]{8}\.woff2$/.test(n));
    assert.ok(script && style && font, assets.join(' '));
    for (const n of ['favicon.svg', 'icon-512.png', 'icon-180.png', 'og.png', 'index.html']) assert.ok(a[n], n);

    const html = a['index.html'].toString('utf8');
    assert.match(html, /<title>KORVEN Tobrin<\/title>/);
    assert.match(html, /<html lang="en">/);
    assert.match(html, /<body><div id="app"><\/div><\/body>/);
    assert.deepEqual([...html.matchAll(/(?:src|href)="(\/assets\/[^"]+)"/g)].map((m) => m[1]).sort(), [`/${script}`, `/${style}`].sort());
    assert.ok(a[style].toString('utf8').includes(`/${font}`), 'the style sheet names the hashed font');
    assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/, 'no inline script');
    assert.doesNotMatch(html, /<style|\sstyle=/, 'no inline style');

    appendFileSync(join(dir, 'src/store/merge.js'), '\nexport const touched = 1;\n');
    writeFileSync(join(dir, 'src/main.js'), readFileSync(join(dir, 'src/main.js'), 'utf8') + "\nimport { touched } from './store/merge.js';\nconsole.debug(touched);\n");
    const c = build(dir, join(dir, 'out-c'));
    const scriptC = names(c).find((n) => /^assets\/index-.*\.js$/.test(n));
    assert.notEqual(scriptC, script, 'an edited module renames the script');
    assert.ok(c[style], 'but not the style sheet');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the build ships both WebAssembly modules under hashed names, with the loader pointing at them', async () => {
  const { wasmDir } = await import('./support/wasm.js');
  const out = mkdtempSync(join(tmpdir(), 'korven-page-wasm-'));
  try {
    execFileSync(process.execPath, [join(ui, 'scripts/build.mjs'), '--out', out, '--wasm', wasmDir], { stdio: 'pipe' });
    const assets = readdirSync(join(out, 'assets'));
    const one = (re) => {
      const found = assets.filter((n) => re.test(n));
      assert.equal(found.length, 1, `${re}: ${assets.join(' ')}`);
      return found[0];
    };
    const engine = one(/^korven_engine-[A-Z2-7]{8}\.wasm$/);
    const core = one(/^korven_web_core-[A-Z2-7]{8}\.wasm$/);
    const loader = one(/^korven_engine-[A-Z2-7]{8}\.mjs$/);
    const stub = one(/^node-stub-[A-Z2-7]{8}\.mjs$/);
    assert.ok(readFileSync(join(out, 'assets', engine)).equals(readFileSync(join(wasmDir, 'korven_engine.wasm'))));
    assert.ok(readFileSync(join(out, 'assets', core)).equals(readFileSync(join(wasmDir, 'korven_web_core.wasm'))));
    const loaderText = readFileSync(join(out, 'assets', loader), 'utf8');
    assert.ok(loaderText.includes(JSON.stringify(engine)));
    assert.ok(loaderText.includes(`./${stub}`));
    // Once the page starts the web version, its script names both.
    if (readFileSync(join(ui, 'src/main.js'), 'utf8').includes('webVersionPlaces')) {
      const script = readdirSync(join(out, 'assets')).find((n) => /^index-.*\.js$/.test(n));
      const page = readFileSync(join(out, 'assets', script), 'utf8');
      assert.ok(page.includes(`/assets/${loader}`) && page.includes(`/assets/${core}`), 'the page script names both');
    }
    // Outside a browser the shipped loader reaches the placeholder, which refuses.
    const { loadEngine } = await import(join(out, 'assets', loader));
    await assert.rejects(loadEngine(), { message: 'Node modules are not available in the browser' });
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});

test('the copy of the release feed next to the page names this version and reads by the feed rules', () => {
  const out = mkdtempSync(join(tmpdir(), 'korven-page-feed-'));
  try {
    const files = build(ui, out);
    assert.ok(files['latest.json'], names(files).join(' '));
    const feed = JSON.parse(files['latest.json'].toString('utf8'));
    const { version } = JSON.parse(readFileSync(join(ui, 'package.json'), 'utf8'));
    assert.equal(feed.app.version, version);
    assert.equal(feed.web.version, version);
    const line = (t) => typeof t === 'string' && t.trim() !== '' && t.length <= 240 && !/[\r\n]/.test(t);
    for (const part of [feed.app, feed.web]) {
      for (const key of ['items', 'items_ja']) {
        assert.ok(Array.isArray(part[key]) && part[key].length <= 8, key);
        for (const item of part[key]) assert.ok(line(item), `${key}: ${item}`);
      }
      for (const key of ['notes', 'notes_ja']) assert.ok(part[key] === undefined || line(part[key]), key);
    }
    // A firmware entry must point at an image that ships beside the page.
    if (feed.firmware) {
      assert.match(feed.firmware.sha256, /^[0-9a-f]{64}$/);
      assert.equal(feed.firmware.file, `firmware/KORVEN-firmware-${feed.firmware.version}.uf2`);
      assert.ok(files[feed.firmware.file], feed.firmware.file);
    }
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
