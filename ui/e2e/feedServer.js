// A release server on 127.0.0.1 for the update suites: the release feed the page reads, the update list
// korven-app installs from, release archives and firmware images, each signed with the release tests'
// key (korven-app-testkey trusts it; a build that users receive never does).
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { machine, tmpdir } from 'node:os';
import { join } from 'node:path';
import { UI } from './harness.js';

const FIXTURES = join(UI, '../release/tests/fixtures');
export const TEST_SECRET_KEY = join(FIXTURES, 'test-only-release.key');
export const PLATFORM = `linux-${machine()}`;

function scratch(work) {
  const dir = mkdtempSync(join(tmpdir(), 'korven-feed-'));
  try {
    return work(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** The minisign signature file's text for `bytes`, with `comment` as its trusted comment. */
export function sign(bytes, comment, secretKey = TEST_SECRET_KEY) {
  return scratch((dir) => {
    writeFileSync(join(dir, 'm'), bytes);
    execFileSync('minisign', ['-S', '-s', secretKey, '-m', join(dir, 'm'), '-x', join(dir, 'm.minisig'), '-t', comment], { stdio: 'ignore' });
    return readFileSync(join(dir, 'm.minisig'), 'utf8');
  });
}

/** A key pair of the test's own, which korven-app does not trust. */
export function otherKey(dir) {
  const secret = join(dir, 'other.key');
  execFileSync('minisign', ['-G', '-W', '-f', '-p', join(dir, 'other.pub'), '-s', secret], { stdio: 'ignore' });
  return secret;
}

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

/** The signed firmware entry of a feed: the text korven-app's firmware_trusted checks. */
export function firmwareEntry(version, image, { secretKey = TEST_SECRET_KEY, hash = sha256(image) } = {}) {
  const file = `firmware/KORVEN-firmware-${version}.uf2`;
  const text = `KORVEN firmware list 1\nversion ${version}\nfile ${file}\nsha256 ${hash}\n`;
  return { version, file, sha256: hash, signature: sign(text, 'firmware', secretKey) };
}

/** A release archive (gzip tar) of `files`: { name: { text, mode } }. */
export function releaseArchive(files) {
  return scratch((dir) => {
    const names = Object.keys(files);
    for (const name of names) {
      writeFileSync(join(dir, name), files[name].text);
      chmodSync(join(dir, name), files[name].mode ?? 0o644);
    }
    return execFileSync('tar', ['-czf', '-', '-C', dir, ...names], { maxBuffer: 1 << 26 });
  });
}

export const releaseFile = (version) => `KORVEN-Tobrin-${version}-${machine()}.tar.gz`;
export const releaseComment = (version) => `timestamp:1700000000\tfile:${releaseFile(version)}`;

/**
 * The server. Every path answers 404 until `put` gives it a body; `requests` lists what was asked, in
 * order. `feedUrl` and `updateUrl` are the addresses korven-app's --feed and --update-endpoint take.
 */
export async function startFeedServer() {
  const routes = new Map();
  const holds = new Map();
  const requests = [];
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    requests.push(path);
    const route = routes.get(path);
    // The page fetches the feed across origins, as from the maker's site; korven-app's own fetches send no Origin.
    const headers = { 'access-control-allow-origin': '*', 'cache-control': 'no-store' };
    if (!route) {
      res.writeHead(404, { ...headers, 'content-type': 'text/plain' }).end('not here');
      return;
    }
    res.writeHead(route.status ?? 200, { ...headers, 'content-type': route.type, 'content-length': Buffer.byteLength(route.body) });
    const hold = holds.get(path);
    if (!hold) {
      res.end(route.body);
      return;
    }
    holds.delete(path);
    res.write(route.body.subarray(0, hold.first));
    hold.released.then(() => res.end(route.body.subarray(hold.first)));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    feedUrl: `${origin}/feed/latest.json`,
    updateUrl: `${origin}/app/update.json`,
    requests,
    put(path, body, { status = 200, type } = {}) {
      const json = typeof body === 'object' && !Buffer.isBuffer(body);
      routes.set(path, { status, body: json ? JSON.stringify(body) : body, type: type ?? (json ? 'application/json' : 'application/octet-stream') });
    },
    drop(path) {
      routes.delete(path);
    },
    /** The next answer for `path` sends its first `first` bytes, and the rest once the returned function is called. */
    holdBody(path, first) {
      let release;
      holds.set(path, { first, released: new Promise((r) => (release = r)) });
      return release;
    },
    /** The update list offering `version` with `archive` at /app/{name}, signed by `signature`. */
    offerRelease(version, archive, signature) {
      const name = releaseFile(version);
      this.put(`/app/${name}`, archive);
      this.put('/app/update.json', { version, platforms: { [PLATFORM]: { url: `${origin}/app/${name}`, signature } } });
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(resolve);
      }),
  };
}
