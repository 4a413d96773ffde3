// Checks of RP2040 firmware images in UF2 form, with the same verdicts as the desktop app's check.

import { toBytes, u32, utf8 } from './bytes.js';

const BLOCK = 512;
const MAGIC0 = 0x0a324655;
const MAGIC1 = 0x9e5d5157;
const MAGIC_END = 0x0ab16f30;
const NOT_MAIN_FLASH = 0x1;
const FAMILY_PRESENT = 0x2000;
const RP2040 = 0xe48bff56;
const FLASH_START = 0x10000000;
const FLASH_END = 0x10fa0000;
const MAX_PAYLOAD = 476;
export const MODEL = 'OSWK-0002';

export const NOT_UF2 = 'not a UF2 image';
export const NOT_RP2040 = 'not an image for the RP2040';
export const OUTSIDE_FLASH = "writes outside the firmware's part of the flash";
export const NOT_KORVEN = 'not KORVEN firmware';

export function isUf2(data) {
  const b = toBytes(data);
  if (b.length === 0 || b.length % BLOCK !== 0) return false;
  for (let at = 0; at < b.length; at += BLOCK) {
    if (u32(b, at) !== MAGIC0 || u32(b, at + 4) !== MAGIC1 || u32(b, at + 508) !== MAGIC_END) return false;
  }
  return true;
}

function concat(parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** Every whole block's payload in file order, at most 476 bytes each. */
export function joinedPayload(data) {
  const b = toBytes(data);
  const parts = [];
  for (let at = 0; at + BLOCK <= b.length; at += BLOCK) {
    const size = Math.min(u32(b, at + 16), MAX_PAYLOAD);
    parts.push(b.subarray(at + 32, at + 32 + size));
  }
  return concat(parts);
}

function indexOf(hay, needle) {
  outer: for (let i = 0; i + needle.length <= hay.length; i++) {
    for (let j = 0; j < needle.length; j++) if (hay[i + j] !== needle[j]) continue outer;
    return i;
  }
  return -1;
}

/** The text followed by a zero byte somewhere in the joined payload of a UF2 image. */
export function containsText(data, text) {
  if (!isUf2(data)) return false;
  return indexOf(joinedPayload(data), Uint8Array.from([...utf8(text), 0])) >= 0;
}

/** null when the image is acceptable, else the reason. */
export function firmwareCheck(data) {
  const b = toBytes(data);
  if (!isUf2(b)) return NOT_UF2;
  const kept = [];
  for (let at = 0; at < b.length; at += BLOCK) {
    const flags = u32(b, at + 8);
    if (flags & NOT_MAIN_FLASH) continue;
    if (!(flags & FAMILY_PRESENT) || u32(b, at + 28) !== RP2040) return NOT_RP2040;
    const address = u32(b, at + 12);
    const size = u32(b, at + 16);
    if (address < FLASH_START || size > MAX_PAYLOAD || address + size > FLASH_END) return OUTSIDE_FLASH;
    kept.push({ address, data: b.subarray(at + 32, at + 32 + size) });
  }
  // Array sort is stable, as the desktop check's ordering.
  kept.sort((x, y) => x.address - y.address);
  return indexOf(concat(kept.map((k) => k.data)), utf8(MODEL)) >= 0 ? null : NOT_KORVEN;
}
