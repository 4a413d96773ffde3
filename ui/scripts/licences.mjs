// licenses.txt, next to the page: the notices of what the app and the page ship, taken from the
// Debian copyright files of the libraries korven-app links and the licence files of shipped npm
// packages. One section per package, each opened by a line of 78 "=".
import { existsSync, readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

const RULE = '='.repeat(78);

// Linked or compiled into korven-app.
export const DEBIAN_PACKAGES = [
  'libwebkit2gtk-4.1-0',
  'libgtk-3-0',
  'libcurl4',
  'libsodium23',
  'libarchive13',
  'libhidapi-hidraw0',
  'librtmidi6',
  'libbrotli1',
  'nlohmann-json3-dev',
  'libtomlplusplus-dev',
  'libcli11-dev',
  'libasio-dev',
];

// Shipped inside the page.
export const NPM_PACKAGES = ['@fontsource-variable/instrument-sans'];

function debianVersion(name) {
  try {
    return execFileSync('dpkg-query', ['-W', '-f=${Version}', name], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return null;
  }
}

/** The licence of the "Files: *" paragraph of a machine-readable copyright file, else its first. */
export function debianLicence(text) {
  const paragraphs = text.split(/\n\s*\n/);
  const all = paragraphs.find((p) => /^Files:\s*\*\s*$/m.test(p) && /^License:/m.test(p));
  const m = /^License:\s*(.+)$/m.exec(all ?? text);
  return m ? m[1].trim() : 'See the text';
}

/** "Copyright:" fields of a machine-readable file, written as plain notices the sheet lifts out. */
export function plainNotices(text) {
  const out = [];
  let inField = false;
  for (const line of text.split('\n')) {
    const field = /^Copyright:\s*(.*)$/.exec(line);
    if (field) {
      inField = true;
      if (field[1].trim()) out.push(noticeOf(field[1]));
      continue;
    }
    if (inField && /^\s+\S/.test(line)) {
      out.push(noticeOf(line));
      continue;
    }
    inField = false;
    out.push(line);
  }
  return out.join('\n');
}

function noticeOf(text) {
  const t = text.trim();
  return /^(copyright|\(c\)|©)/i.test(t) ? t : `Copyright ${/^[0-9]/.test(t) ? '' : '© '}${t}`;
}

function section(head, used, source, parts) {
  const lines = [RULE, head, `used: ${used}`];
  if (source) lines.push(`source: ${source}`);
  for (const [file, text] of parts) lines.push(`--- ${file} ---`, text.trimEnd());
  return lines.join('\n');
}

export function licencesText(uiRoot, version) {
  const sections = [`KORVEN Tobrin ${version}: software shipped with the app, its page and the web version.`, ''];
  for (const name of DEBIAN_PACKAGES) {
    const file = `/usr/share/doc/${name}/copyright`;
    const v = debianVersion(name);
    if (!v || !existsSync(file)) continue;
    const text = readFileSync(file, 'utf8');
    sections.push(section(`deb: ${name} ${v}`, debianLicence(text), `https://packages.debian.org/source/bookworm/${name}`, [['copyright', plainNotices(text)]]));
  }
  for (const name of NPM_PACKAGES) {
    const dir = join(uiRoot, 'node_modules', name);
    if (!existsSync(join(dir, 'package.json'))) continue;
    const pkg = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8'));
    const files = ['LICENSE', 'LICENSE.md', 'LICENSE.txt', 'OFL.txt'].filter((f) => existsSync(join(dir, f)));
    const parts = files.map((f) => [f, readFileSync(join(dir, f), 'utf8')]);
    const source = typeof pkg.repository === 'string' ? pkg.repository : pkg.repository?.url;
    sections.push(section(`npm: ${name} ${pkg.version}`, pkg.license ?? 'See the text', source ?? null, parts));
  }
  return sections.join('\n') + '\n';
}
