// Little-endian fields, the IEEE CRC-32 and UTF-8 helpers shared by the unit link.

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

export const u16 = (b, at) => b[at] | (b[at + 1] << 8);
export const u32 = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
export const le16 = (v) => [v & 0xff, (v >>> 8) & 0xff];
export const le32 = (v) => [v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff];

/** Two upper-case hexadecimal digits. */
export const hex2 = (v) => (v & 0xff).toString(16).toUpperCase().padStart(2, '0');

const encoder = new TextEncoder();
export const utf8 = (text) => encoder.encode(String(text));

const lossy = new TextDecoder('utf-8');
export const utf8Lossy = (bytes) => lossy.decode(bytes);

/** Strict decoding: invalid bytes throw the platform's own error. */
export const utf8Strict = (bytes) => new TextDecoder('utf-8', { fatal: true }).decode(bytes);

/** A byte array from a Uint8Array, ArrayBuffer, DataView or plain array of numbers. */
export function toBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return Uint8Array.from(data ?? []);
}
