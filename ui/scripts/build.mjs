// Builds the page into dist/: one hashed script, one hashed style sheet, the font,
// the icons and the shell naming them. Same sources, same bytes.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cpSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { licencesText } from './licences.mjs';
import { writeProtocolCodes } from './protocol-codes.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const outArg = process.argv.indexOf('--out');
const dist = outArg > 0 ? process.argv[outArg + 1] : join(root, 'dist');
const assets = join(dist, 'assets');
const site = JSON.parse(readFileSync(join(root, 'site.json'), 'utf8'));
// The folder holding korven_engine.wasm and korven_web_core.wasm (the web version's modules).
const wasmArg = process.argv.indexOf('--wasm');
const wasmDir = wasmArg > 0 ? process.argv[wasmArg + 1] : null;

// The same short hash alphabet the bundler uses for its own names.
function contentHash(bytes) {
  const digest = createHash('sha256').update(bytes).digest();
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = 0;
  let value = 0;
  let out = '';
  for (const byte of digest) {
    value = (value << 8) | byte;
    bits += 8;
    while (bits >= 5 && out.length < 8) {
      out += alphabet[(value >>> (bits - 5)) & 31];
      bits -= 5;
    }
    if (out.length === 8) break;
  }
  return out;
}

// The protocol's numbers come from the firmware's header.
writeProtocolCodes();

rmSync(dist, { recursive: true, force: true });
mkdirSync(assets, { recursive: true });

const fontSource = join(root, 'node_modules/@fontsource-variable/instrument-sans/files/instrument-sans-latin-wdth-normal.woff2');
const fontBytes = readFileSync(fontSource);
const fontName = `InstrumentSans-wdth-wght-${contentHash(fontBytes)}.woff2`;
writeFileSync(join(assets, fontName), fontBytes);

// The web version's modules under hashed names; the engine's loader is generated for those names and
// imports the placeholder module instead of Node's file module. Both are ES modules and carry the .mjs
// name, so every Node reads them as such wherever the page lands.
function hashedAsset(base, ext, bytes) {
  const name = `${base}-${contentHash(bytes)}${ext}`;
  writeFileSync(join(assets, name), bytes);
  return `/assets/${name}`;
}

const webAssets = {};
if (wasmDir) {
  const stub = hashedAsset('node-stub', '.mjs', readFileSync(join(root, 'src/web/node-stub.js')));
  const engine = hashedAsset('korven_engine', '.wasm', readFileSync(join(wasmDir, 'korven_engine.wasm')));
  webAssets.webCore = hashedAsset('korven_web_core', '.wasm', readFileSync(join(wasmDir, 'korven_web_core.wasm')));
  const loaderFile = join(dist, 'korven_engine.mjs');
  execFileSync(process.execPath, [
    join(root, '../firmware/web/gen_loader.mjs'),
    loaderFile,
    engine.slice('/assets/'.length),
    `./${stub.slice('/assets/'.length)}`,
  ]);
  webAssets.engineLoader = hashedAsset('korven_engine', '.mjs', readFileSync(loaderFile));
  rmSync(loaderFile);
}

// The style sheet names the font by a fixed name; it becomes the hashed file.
const fontPlugin = {
  name: 'korven-font',
  setup(build) {
    build.onResolve({ filter: /InstrumentSans-wdth-wght\.woff2$/ }, () => ({ path: `/assets/${fontName}`, external: true }));
  },
};

const result = await esbuild.build({
  absWorkingDir: root,
  entryPoints: { index: 'src/main.js' },
  bundle: true,
  format: 'esm',
  minify: true,
  target: ['es2020', 'chrome100', 'safari15'],
  outdir: assets,
  entryNames: '[name]-[hash]',
  assetNames: '[name]-[hash]',
  legalComments: 'none',
  metafile: true,
  logLevel: 'warning',
  plugins: [fontPlugin],
  define: { KORVEN_WEB_ASSETS: JSON.stringify(webAssets) },
});

const outputs = Object.entries(result.metafile.outputs);
const [scriptPath, scriptMeta] = outputs.find(([, o]) => o.entryPoint === 'src/main.js');
const script = `/${relative(dist, join(root, scriptPath)).split('\\').join('/')}`;
const style = `/${relative(dist, join(root, scriptMeta.cssBundle)).split('\\').join('/')}`;

const description = 'Set up KORVEN in the browser: what each fader, knob and key sends, curves, colors and light.';
const html = `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>KORVEN Tobrin</title>
    <meta name="description" content="${description}" />
    <meta property="og:description" content="${description}" />
    <meta name="application-name" content="KORVEN Tobrin" />
    <meta name="theme-color" media="(prefers-color-scheme: light)" content="#f4f2ee" />
    <meta name="theme-color" media="(prefers-color-scheme: dark)" content="#101113" />
    <link rel="icon" type="image/svg+xml" href="/favicon.svg" />
    <link rel="icon" type="image/png" sizes="512x512" href="/icon-512.png" />
    <link rel="apple-touch-icon" href="/icon-180.png" />
    <link rel="canonical" href="${site.webVersion}/" />
    <meta property="og:type" content="website" />
    <meta property="og:site_name" content="ostrelwerk" />
    <meta property="og:title" content="KORVEN Tobrin" />
    <meta property="og:url" content="${site.webVersion}/" />
    <meta property="og:image" content="${site.webVersion}/og.png" />
    <meta property="og:image:width" content="1200" />
    <meta property="og:image:height" content="630" />
    <meta property="og:image:alt" content="KORVEN Tobrin, beside the drawing of KORVEN's top panel" />
    <meta name="twitter:card" content="summary_large_image" />
    <script type="module" crossorigin src="${script}"></script>
    <link rel="stylesheet" crossorigin href="${style}" />
  </head>
  <body><div id="app"></div></body>
</html>
`;
writeFileSync(join(dist, 'index.html'), html);

const pageVersion = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8')).version;
writeFileSync(join(dist, 'licenses.txt'), licencesText(root, pageVersion));

const pub = join(root, 'public');
if (existsSync(pub)) cpSync(pub, dist, { recursive: true });

console.log(`built ${script} ${style} /assets/${fontName}`);
