// Reading the release feed and downloading the offered firmware; no page state here.
import { compareVersions } from '../widgets/late.js';
import { containsText } from '../web/uf2.js';

export const PAGE_VERSION = '1.2.3';
export const CARRIED_FIRMWARE = '1.4.1';
export const NOTE_MAX = 240;
export const NOTES_KEPT = 8;
// The feed the desktop app reads (the app's own release feed setting).
export const RELEASE_FEED = 'https://tobrin.ostrelwerk.app/latest.json';

/** The desktop app's feed: the built-in one, unless the app's test run names its own (or none, ''). */
export function desktopFeedAddress() {
  const named = globalThis.korvenTestFeed;
  return typeof named === 'string' ? named : RELEASE_FEED;
}

const VERSION = /^[0-9]+\.[0-9]+\.[0-9]+$/;
const SHA256 = /^[0-9a-f]{64}$/;

export const isVersion = (v) => typeof v === 'string' && VERSION.test(v);
export const firmwareName = (version) => `KORVEN-firmware-${version}.uf2`;

function noteLine(text) {
  if (typeof text !== 'string' || text.length > NOTE_MAX || /[\r\n]/.test(text)) return null;
  const t = text.trim();
  return t === '' ? null : t;
}

/** Items (the first 8 that pass), else the single notes line. */
export function noteLines(items, notes) {
  if (Array.isArray(items)) return items.slice(0, NOTES_KEPT).map(noteLine).filter((l) => l !== null);
  const one = noteLine(notes);
  return one === null ? [] : [one];
}

function release(entry) {
  if (!entry || typeof entry !== 'object' || !isVersion(entry.version)) return null;
  return { version: entry.version, notes: { en: noteLines(entry.items, entry.notes), ja: noteLines(entry.items_ja, entry.notes_ja) } };
}

/** The feed as the page keeps it; `base` is the feed's own address (firmware addresses are relative to it). */
export function parseFeed(json, base) {
  const feed = { app: null, web: null, firmware: null };
  if (!json || typeof json !== 'object' || Array.isArray(json)) return feed;
  feed.app = release(json.app);
  feed.web = release(json.web);
  const f = json.firmware;
  if (f && typeof f === 'object' && isVersion(f.version) && typeof f.sha256 === 'string' && SHA256.test(f.sha256)) {
    const name = firmwareName(f.version);
    if (f.file === `firmware/${name}`) {
      let url = null;
      try {
        url = new URL(f.file, base).href;
      } catch {
        url = null;
      }
      if (url) {
        const notes = release(f).notes;
        feed.firmware = {
          version: f.version,
          name,
          url,
          sha256: f.sha256,
          signature: typeof f.signature === 'string' && f.signature.length <= 1024 ? f.signature : null,
          notes: notes.en,
          notesJa: notes.ja,
        };
      }
    }
  }
  return feed;
}

/** Fetches and reads the feed; a firmware entry the trust test refuses is dropped. null on any failure. */
export async function checkFeed(address, trust, fetchFn = globalThis.fetch) {
  let json;
  try {
    const answer = await fetchFn(address, { cache: 'no-store', credentials: 'omit' });
    if (!answer.ok) return null;
    json = await answer.json();
  } catch {
    return null;
  }
  const feed = parseFeed(json, new URL(address, globalThis.location?.href ?? undefined).href);
  if (feed.firmware) {
    let trusted = false;
    try {
      const f = feed.firmware;
      trusted = (await trust({ version: f.version, file: `firmware/${f.name}`, sha256: f.sha256, signature: f.signature })) === true;
    } catch {
      trusted = false;
    }
    if (!trusted) feed.firmware = null;
  }
  return feed;
}

/** The feed's firmware when newer than the carried one, else the carried one (null without one). */
export function newestFirmware(feed, carried) {
  const f = feed?.firmware;
  if (f && (!carried || (f.version !== carried.version && compareVersions(f.version, carried.version) === 'current'))) return f;
  return carried ?? f ?? null;
}

export function firmwareOffer(newest, unitVersion) {
  if (!newest) return null;
  return compareVersions(unitVersion, newest.version) === 'behind' ? newest : null;
}

/** Keeps `text` once in a list of at most `max` entries; answers whether it was new. */
export function rememberOnce(list, text, max) {
  if (list.includes(text)) return { first: false, list };
  return { first: true, list: [...list, text].slice(-max) };
}

export class DownloadFailure extends Error {
  constructor(message, fallback) {
    super(message);
    this.name = 'DownloadFailure';
    this.fallback = fallback ?? null;
  }
}

async function sha256Hex(bytes, digest) {
  const sum = new Uint8Array(await digest(bytes));
  return Array.from(sum, (b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * The offered image's bytes. A feed image (it has a SHA-256) must match its digest and carry its
 * version text; a failed feed download carries the other, carried image as fallback.
 */
export async function downloadFirmware(offer, { carried = null, fetchFn = globalThis.fetch, digest } = {}) {
  const fromFeed = Boolean(offer.sha256);
  const fallback = fromFeed && carried && carried.version !== offer.version ? carried : null;
  let answer;
  try {
    answer = await fetchFn(offer.url, { cache: 'no-store', credentials: 'omit' });
  } catch {
    answer = null;
  }
  if (!answer || !answer.ok) {
    if (!fromFeed) throw new DownloadFailure(`Firmware ${offer.version} could not be read from Tobrin.`);
    const status = answer ? ` (${answer.status})` : '';
    throw new DownloadFailure(`Firmware ${offer.version} could not be downloaded from the KORVEN site${status}.`, fallback);
  }
  const bytes = new Uint8Array(await answer.arrayBuffer());
  if (fromFeed) {
    const hash = digest ?? ((b) => globalThis.crypto.subtle.digest('SHA-256', b));
    const intact = (await sha256Hex(bytes, hash)) === offer.sha256 && containsText(bytes, offer.version);
    if (!intact) throw new DownloadFailure(`Firmware ${offer.version} did not download intact. Try again.`);
  }
  return bytes;
}
