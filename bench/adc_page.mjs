// The measurement page in Chromium: milliseconds to draw a default-length capture's
// analysis (8 inputs, 512 readings each) with its 16 charts, beside the same page
// drawn without charts, and milliseconds per pointer move over a chart
// (goals: under 100 ms per draw, under 5 ms per move).
//   node bench/adc_page.mjs            the saved analysis in bench/adc_analysis.json
//   node bench/adc_page.mjs --save     makes that analysis again (seeded, so the same file)
//   node bench/adc_page.mjs --shot P   also saves a picture of the page with a read-out to P
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, '../ui');
const require = createRequire(join(ui, 'package.json'));
const SAVED = join(here, 'adc_analysis.json');

// --- the saved analysis: noise on every input, a 50 Hz ripple on fader 1, one input at 0 ---

function analyseInput(input, x, sampleHz) {
  const n = x.length;
  const mean = x.reduce((a, b) => a + b, 0) / n;
  const std = Math.sqrt(x.reduce((a, v) => a + (v - mean) ** 2, 0) / n);
  const w = x.map((_, k) => 0.5 - 0.5 * Math.cos((2 * Math.PI * k) / n));
  const W = w.reduce((a, b) => a + b, 0);
  const y = x.map((v, k) => (v - mean) * w[k]);
  const c = x.map((_, j) => Math.cos((2 * Math.PI * j) / n));
  const s = x.map((_, j) => Math.sin((2 * Math.PI * j) / n));
  const spectrum = [];
  for (let b = 0; b <= Math.floor(n / 2); b++) {
    if (b === 0) {
      spectrum.push(0);
      continue;
    }
    let re = 0;
    let im = 0;
    for (let k = 0; k < n; k++) {
      re += y[k] * c[(b * k) % n];
      im -= y[k] * s[(b * k) % n];
    }
    spectrum.push((Math.sqrt(re * re + im * im) * (2 * b === n ? 1 : 2)) / W);
  }
  let best = 0;
  for (let b = 2; b < spectrum.length; b++) if (spectrum[b] > spectrum[best]) best = b;
  return { input, samples: x, mean, min: Math.min(...x), max: Math.max(...x), std, spectrum, peak_hz: (sampleHz / n) * best, peak_counts: spectrum[best] };
}

function makeAnalysis() {
  let seed = 0x2545f491;
  const random = () => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return (seed >>> 0) / 4294967296;
  };
  const convNs = 28400;
  const inputs = 8;
  const perInput = 512;
  const sampleHz = 1 / (inputs * convNs * 1e-9);
  const levels = [2000, 3100, 1200, 0, 2048, 2048, 900, 3900];
  const list = levels.map((level, i) => {
    const x = [];
    for (let k = 0; k < perInput; k++) {
      const ripple = i === 0 ? 4 * Math.sin((2 * Math.PI * 50 * k) / sampleHz) : 0;
      x.push(Math.max(0, Math.min(4095, Math.round(level + ripple + (random() - 0.5) * 6))));
    }
    return analyseInput(i, x, sampleHz);
  });
  return { conv_ns: convNs, sample_hz: sampleHz, bin_hz: sampleHz / perInput, duration_ms: inputs * perInput * convNs * 1e-6, restarts: 0, inputs: list };
}

if (process.argv.includes('--save')) {
  writeFileSync(SAVED, `${JSON.stringify(makeAnalysis())}\n`);
  console.log(`saved ${SAVED}`);
  process.exit(0);
}

// --- the page ---------------------------------------------------------------------------------

const esbuild = require('esbuild');
const { chromium } = require('playwright-core');
const CHROMIUM_FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];

const dir = mkdtempSync(join(tmpdir(), 'korven-bench-adc-'));
const entry = join(dir, 'entry.js');
writeFileSync(
  entry,
  `import ${JSON.stringify(join(ui, 'src/styles/index.css'))};
import { analysisView } from ${JSON.stringify(join(ui, 'src/tools/measurePage.js'))};
window.draw = (analysis, charts) => {
  const host = document.getElementById('app');
  host.replaceChildren();
  const t0 = performance.now();
  host.append(...analysisView(analysis, { charts }));
  void host.offsetHeight;
  return performance.now() - t0;
};
window.moves = (count) => {
  const svg = document.querySelector('.measure-chart.spectrum');
  const box = svg.getBoundingClientRect();
  const t0 = performance.now();
  for (let i = 0; i < count; i++) {
    const x = box.left + box.width * (0.15 + (0.8 * i) / count);
    svg.dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: box.top + box.height / 2, bubbles: true }));
    void svg.querySelector('.readout').getBBox();
  }
  return (performance.now() - t0) / count;
};
`,
);
await esbuild.build({ entryPoints: [entry], bundle: true, outfile: join(dir, 'page.js'), logLevel: 'warning', external: ['*.woff2'], define: { 'process.env.NODE_ENV': '"production"' } });
writeFileSync(join(dir, 'index.html'), '<!doctype html><html lang="en"><head><meta charset="UTF-8"><link rel="stylesheet" href="page.css"></head><body><div id="app" style="width:1100px"></div><script src="page.js"></script></body></html>');

const analysis = JSON.parse(readFileSync(SAVED, 'utf8'));
const browser = await chromium.launch({ executablePath: process.env.KORVEN_CHROMIUM || '/usr/bin/chromium', headless: true, args: CHROMIUM_FLAGS });
try {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
  await page.goto(`file://${join(dir, 'index.html')}`);
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const timed = async (charts, runs = 15) => {
    const out = [];
    for (let i = 0; i < runs + 3; i++) out.push(await page.evaluate(([a, c]) => window.draw(a, c), [analysis, charts]));
    return median(out.slice(3));
  };
  const plain = await timed(false);
  const full = await timed(true);
  const move = median(await Promise.all([0, 1, 2].map(() => page.evaluate(() => window.moves(400)))));
  const points = analysis.inputs.reduce((a, i) => a + i.samples.length + i.spectrum.length - 1, 0);
  console.log(`ADC page, ${analysis.inputs.length} inputs of ${analysis.inputs[0].samples.length} readings (${points} chart points):`);
  console.log(`  draw with charts:    ${full.toFixed(1)} ms${full < 100 ? '' : ' (over the 100 ms goal)'}`);
  console.log(`  draw without charts: ${plain.toFixed(1)} ms`);
  console.log(`  per pointer move:    ${move.toFixed(3)} ms${move < 5 ? '' : ' (over the 5 ms goal)'}`);
  const shot = process.argv.indexOf('--shot');
  if (shot > 0) {
    await page.evaluate((a) => window.draw(a, true), analysis);
    const chart = page.locator('.measure-chart.spectrum').first();
    const box = await chart.boundingBox();
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2);
    await page.screenshot({ path: process.argv[shot + 1], fullPage: false });
  }
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}
