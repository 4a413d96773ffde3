// The web version's two modules: sizes raw and brotli-compressed (goals: engine under 100 KiB, web core
// under 1.5 MiB), and the time of one 250 ms catch-up of the page's virtual unit in node beside the
// same firmware built for the host (goal: under 10 ms).
//   node bench/web_modules.mjs WASM_DIR [path of bench_engine_catchup]
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';

import { PageClient } from '../ui/src/web/pageClient.js';
import { DEMO_SERIAL, PageUnit } from '../ui/src/web/pageUnit.js';

const [wasmDir, native] = process.argv.slice(2);
if (!wasmDir) {
  console.error('usage: node bench/web_modules.mjs WASM_DIR [bench_engine_catchup]');
  process.exit(2);
}

const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
for (const [name, goal] of [['korven_engine.wasm', 100 * 1024], ['korven_web_core.wasm', 1.5 * 1024 * 1024]]) {
  const bytes = readFileSync(join(wasmDir, name));
  const brotli = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  console.log(`${name}: ${kib(bytes.length)} raw, ${kib(brotli)} brotli (goal under ${kib(goal)}${brotli < goal ? ', met' : ', MISSED'})`);
}

const CATCH_UPS = 400;
const { loadEngine } = await import(pathToFileURL(join(wasmDir, 'korven_engine.mjs')).href);

async function runOnce() {
  const clock = { t: 0, now: () => clock.t };
  const unit = await PageUnit.create(DEMO_SERIAL, { load: () => null, save: () => {} }, { engine: () => loadEngine(), clock });
  await new PageClient(unit).setControlEvents(true);
  const raw = new Uint16Array(unit.engine.u8.buffer, unit.x.kw_raw_ptr(), 8);
  const start = performance.now();
  for (let k = 0; k < CATCH_UPS; k++) {
    for (let c = 0; c < 8; c++) raw[c] = (k * 523 + c * 311) % 4096;
    clock.t += 250;
    unit.takeEvents();
  }
  return (performance.now() - start) / CATCH_UPS;
}

let best = Infinity;
for (let run = 0; run < 5; run++) best = Math.min(best, await runOnce());
console.log(`node catch-up of 250 ms: ${best.toFixed(3)} ms (goal under 10 ms${best < 10 ? ', met' : ', MISSED'})`);
if (native) {
  const line = execFileSync(native, { encoding: 'utf8' }).trim();
  console.log(line);
  const nativeMs = Number(/([\d.]+) ms$/.exec(line)?.[1]);
  if (nativeMs > 0) console.log(`node / native: ${(best / nativeMs).toFixed(2)}x`);
}
