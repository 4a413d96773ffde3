// Turns the firmware's protocol header (every `#define KP_NAME number`) into the page's module of the
// same numbers. The page build runs it first; `node scripts/protocol-codes.mjs` runs it alone.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
export const headerPath = join(ui, '../firmware/include/kp_protocol.h');
export const modulePath = join(ui, 'src/web/protocol-codes.js');

/** The module's text for a header's text; throws on a KP_ define it cannot read as a number. */
export function renderProtocolCodes(header) {
  const lines = [];
  for (const line of header.split('\n')) {
    const m = /^#define\s+KP_(\w+)\s+(.*?)\s*$/.exec(line);
    if (!m || m[1] === 'PROTOCOL_H') continue;
    if (!/^(0x[0-9A-Fa-f]+|\d+)$/.test(m[2])) throw new Error(`kp_protocol.h: KP_${m[1]} is not a plain number: ${m[2]}`);
    lines.push(`  ${m[1]}: ${m[2]},`);
  }
  if (lines.length === 0) throw new Error('kp_protocol.h: no KP_ numbers found');
  return [
    '// Generated from firmware/include/kp_protocol.h by ui/scripts/protocol-codes.mjs (the page build',
    '// rewrites it); change the header, not this file.',
    'export const KP = Object.freeze({',
    ...lines,
    '});',
    '',
  ].join('\n');
}

/** Rewrites the module when the header has changed; answers whether it wrote. A copy of ui/ outside
 * the tree (the build's own tests) has no header and keeps the module it holds. */
export function writeProtocolCodes() {
  if (!existsSync(headerPath)) return false;
  const text = renderProtocolCodes(readFileSync(headerPath, 'utf8'));
  let old = null;
  try {
    old = readFileSync(modulePath, 'utf8');
  } catch {
    // first build
  }
  if (old === text) return false;
  writeFileSync(modulePath, text);
  return true;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) writeProtocolCodes();
