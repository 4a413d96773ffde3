// The page's light preview: microseconds per 24-key frame for a formula, a
// sparkle, a showcase cross-fade and eight running ripples (goal: under 1 ms),
// and the formula beside the unit's own light code built for the host.
//   node bench/editor_preview.mjs [path of bench_light_formula]
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { compileFormula, evaluateFormula, formulaInputs } from '../ui/src/editor/formula.js';
import { KEY_IDS } from '../ui/src/editor/keys.js';
import { ambientColours, effectColours } from '../ui/src/editor/lightPreview.js';

const FORMULA = 'clamp(noise(t * 2 + u * 3) * 1.4 - v)';

function perFrame(frame, frames = 20000) {
  for (let k = 0; k < 2000; k++) frame(k * 15);
  const start = performance.now();
  for (let k = 0; k < frames; k++) frame(k * 15);
  return ((performance.now() - start) * 1000) / frames;
}

const formula = { ambient: { kind: 'code', code: FORMULA, color: '#FF6000', color2: '#100000' } };
const sparkle = { ambient: { kind: 'sparkle', color: '#B0E4FF', color2: '#3A6BFF', period_ms: 1200 } };
const showcase = { ambient: { kind: 'showcase', period_ms: 6000 } };
const ripple = { kind: 'ripple', color: '#FFFFFF', color2: '#2060FF', speed: 300, width: 20, decay_ms: 5000 };
const presses = Array.from({ length: 8 }, (_, k) => ({ key: KEY_IDS[k * 3], release: false, atMs: k * 40 }));

const rows = [
  ['formula', perFrame((t) => ambientColours(formula, KEY_IDS, t))],
  ['sparkle', perFrame((t) => ambientColours(sparkle, KEY_IDS, t))],
  // Inside the last third of a scene, where two scenes render and blend.
  ['showcase cross-fade', perFrame((t) => ambientColours(showcase, KEY_IDS, 4000 + (t % 2000)))],
  ['eight ripples', perFrame((t) => effectColours(ripple, null, presses, KEY_IDS, 400 + (t % 4000), () => '#FFFFFF', () => 'preset'))],
];
for (const [name, us] of rows) console.log(`page preview, ${name}: ${us.toFixed(2)} us per 24-key frame${us < 1000 ? '' : ' (over the 1 ms goal)'}`);

// The same work as the unit: 24 runs of the compiled formula.
const program = compileFormula(FORMULA);
const inputs = KEY_IDS.map((id) => Object.values(formulaInputs(id, 0)));
const evaluate = perFrame((t) => {
  const time = Math.floor(((t % 3600000) * 65536) / 1000);
  for (const input of inputs) {
    input[6] = time;
    evaluateFormula(program, input);
  }
}, 100000);
console.log(`page formula evaluation: ${evaluate.toFixed(3)} us per 24-key frame`);

const here = dirname(fileURLToPath(import.meta.url));
const unit = process.argv[2] ?? join(here, '../build/release/bench/bench_light_formula');
if (existsSync(unit)) {
  const out = execFileSync(unit, [FORMULA], { encoding: 'utf8' });
  const us = Number(/([\d.]+) us per/.exec(out)?.[1]);
  process.stdout.write(out);
  console.log(`page / unit for the formula: ${(evaluate / us).toFixed(1)}`);
} else {
  console.log(`the unit's light code is not built (${unit}); make bench builds it`);
}
