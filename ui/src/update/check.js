// The update check: the feed, the offers told once, What's new, and the firmware offer's hooks.
import { backend, isDesktop, releasePlugin } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { offerOnce, setReleaseHooks, store, requestRender } from '../store/index.js';
import { readStored, writeStored } from '../storage.js';
import { compareVersions } from '../widgets/late.js';
import { providePlaces } from '../frame/places.js';
import { PAGE_VERSION, checkFeed, desktopFeedAddress, firmwareOffer, newestFirmware, rememberOnce } from './feed.js';
import { RELEASE_NOTES } from './notes.js';
import { registerUnwrittenCheck, runSelfUpdate } from './selfUpdate.js';

export const DOWNLOAD_URL = 'https://tobrin.ostrelwerk.app/';
export const UPDATES_KEY = 'korven-tobrin.updates';
export const TOLD_KEY = 'korven-tobrin.updates-told';
export const OPENED_KEY = 'korven-tobrin.opened-version';
export const OFFERED_KEY = 'korven.firmwareOffered';
export const CHECK_EVERY_MS = 3600000;

const known = { feed: null, checkedAt: null, updatesItself: false, carried: undefined };

export function updatesOn() {
  return readStored(UPDATES_KEY) !== 'false';
}

export function setUpdatesOn(on) {
  writeStored(UPDATES_KEY, on ? 'true' : 'false');
  if (!on) known.feed = null;
}

function storedList(key) {
  try {
    const v = JSON.parse(readStored(key) ?? '[]');
    return Array.isArray(v) ? v.filter((t) => typeof t === 'string') : [];
  } catch {
    return [];
  }
}

function onceIn(key, max, text) {
  const { first, list } = rememberOnce(storedList(key), text, max);
  if (first) writeStored(key, JSON.stringify(list));
  return first;
}

// The firmware image carried with the page. No image built for the unit ships yet, so none is
// offered: flashing a made-up image would leave a unit without working firmware.
async function carriedFirmware() {
  if (known.carried === undefined) known.carried = null;
  return known.carried;
}

export function carriedKnown() {
  return known.carried ?? null;
}

export function newestKnownFirmware() {
  return newestFirmware(known.feed, carriedKnown());
}

export function knownFeed() {
  return known.feed;
}

async function fetchReleaseFeed(address, trust) {
  await carriedFirmware();
  if (!updatesOn()) {
    known.feed = null;
    return null;
  }
  // A test run of the desktop app names its own feed, or none: then nothing is fetched.
  const where = address === null || address === undefined ? desktopFeedAddress() : address;
  if (where === '') return null;
  const feed = await checkFeed(where, trust);
  known.checkedAt = Date.now();
  if (feed) known.feed = feed;
  return feed;
}

async function releasePluginState() {
  try {
    const state = await releasePlugin.state();
    known.updatesItself = Boolean(state && state.updatesItself);
  } catch {
    known.updatesItself = false;
  }
  return known.updatesItself;
}

function updateCheckDue(now) {
  return updatesOn() && (known.checkedAt === null || now - known.checkedAt >= CHECK_EVERY_MS);
}

/** The newer app (desktop) or web version of the feed, or null. */
export function newerAppRelease(desktop) {
  const r = desktop ? known.feed?.app : known.feed?.web;
  if (!r || compareVersions(r.version, PAGE_VERSION) !== 'current' || r.version === PAGE_VERSION) return null;
  return r;
}

function offerRecordedOnce(text) {
  return onceIn(TOLD_KEY, 20, text);
}

/** The version to tell about at start, once; records this version as opened. */
export function updatedSinceLastRun(storage = globalThis.localStorage) {
  const stored = readStored(OPENED_KEY);
  let usedBefore = false;
  try {
    for (let i = 0; storage && i < storage.length; i++) {
      const k = storage.key(i);
      if (k && k.startsWith('korven') && k !== OPENED_KEY) usedBefore = true;
    }
  } catch {
    usedBefore = false;
  }
  const newer = stored === null ? usedBefore : compareVersions(stored, PAGE_VERSION) === 'behind';
  if (stored === null || compareVersions(stored, PAGE_VERSION) === 'behind' || compareVersions(stored, PAGE_VERSION) === 'unknown') {
    writeStored(OPENED_KEY, PAGE_VERSION);
  }
  if (!newer || storedList(TOLD_KEY).includes(`tobrin ${PAGE_VERSION}`)) return null;
  return PAGE_VERSION;
}

function openDownloadPage() {
  if (isDesktop()) {
    backend.openDownload().catch((error) => {
      store.notice = { tone: 'error', text: String(error?.message ?? error) };
      requestRender();
    });
  } else {
    globalThis.open?.(DOWNLOAD_URL, '_blank', 'noopener');
  }
}

/** The action of an app offer: self-update, the download page, or a reload in the web version. */
export function appUpdateAction(version) {
  if (!isDesktop()) return { label: msg('tobrin.reload'), run: () => location.reload() };
  if (known.updatesItself) return { label: msg('tobrin.update'), run: () => runSelfUpdate(version, openDownloadPage) };
  return { label: msg('tobrin.download'), run: openDownloadPage };
}

/** One check as at start: the feed, then the app offer once per version. */
export async function checkForUpdatesNow() {
  const desktop = isDesktop();
  const trust = desktop
    ? (entry) => releasePlugin.firmwareTrusted(entry.version, entry.file, entry.sha256, entry.signature)
    : () => true;
  const [feed] = await Promise.all([fetchReleaseFeed(desktop ? null : 'latest.json', trust), desktop ? releasePluginState() : null]);
  if (!feed) return null;
  const release = newerAppRelease(desktop);
  if (release && offerRecordedOnce(`tobrin ${release.version}`)) {
    offerOnce({ title: msg('tobrin.available', { latest: release.version }), notes: release.notes, action: appUpdateAction(release.version) }, () => true);
  }
  return feed;
}

setReleaseHooks({
  newerFirmware: (version) => firmwareOffer(newestKnownFirmware(), version),
  firmwareOfferedOnce: (serial, version) => onceIn(OFFERED_KEY, 50, `${serial} ${version}`),
});

providePlaces({
  fetchReleaseFeed,
  releasePluginState,
  updateCheckDue,
  newerAppRelease,
  offerRecordedOnce,
  updatedSinceLastRun: () => updatedSinceLastRun(),
  releaseNotes: RELEASE_NOTES,
  appUpdateAction,
  registerUnwrittenCheck,
});
