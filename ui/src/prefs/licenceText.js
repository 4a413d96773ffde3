// Reading the shipped licences file: sections split by a line of 78 "=", each a package with its
// licence id, source and text parts; grouped by licence, texts merged, packages merged by base name.

export const RULE = '='.repeat(78);
// Library kinds whose package names end in their version.
export const VERSIONED_KINDS = Object.freeze(['deb', 'npm']);

const COPYRIGHT = /^\s*(?:copyright\s*(?:\(c\)|©|\d)|\(c\)\s*\d|©)/i;
const TEMPLATE_YEAR = /\[yyyy\]|\{yyyy\}/i;

export function isCopyrightLine(line) {
  return COPYRIGHT.test(line) && !TEMPLATE_YEAR.test(line);
}

const squash = (t) => t.toLowerCase().replace(/\s+/g, ' ').trim();

function parseSection(lines) {
  const head = /^([a-z]+): (.+)$/.exec(lines[0] ?? '');
  if (!head) return null;
  const pkg = { kind: head[1], name: head[2].trim(), source: null, used: null, copyrights: [], texts: [] };
  let at = 1;
  for (; at < lines.length; at++) {
    const l = lines[at];
    if (/^--- .+ ---$/.test(l)) break;
    const used = /^used: (.+)$/.exec(l);
    const source = /^source: (.+)$/.exec(l);
    if (used) pkg.used = used[1].trim();
    else if (source) pkg.source = source[1].trim();
  }
  if (!pkg.used) return null;
  let part = null;
  const finish = () => {
    if (!part) return;
    const text = part.join('\n').replace(/\n{3,}/g, '\n\n').trim();
    if (text) pkg.texts.push(text);
  };
  for (; at < lines.length; at++) {
    const l = lines[at];
    if (/^--- .+ ---$/.test(l)) {
      finish();
      part = [];
    } else if (part) {
      if (isCopyrightLine(l)) {
        const c = l.trim();
        if (!pkg.copyrights.includes(c)) pkg.copyrights.push(c);
      } else part.push(l);
    }
  }
  finish();
  return pkg;
}

/** Base name and version of a package row. */
export function splitName(kind, name) {
  const words = name.split(/\s+/);
  if (VERSIONED_KINDS.includes(kind)) {
    if (words.length < 2) return { base: name, version: '' };
    return { base: words.slice(0, -1).join(' '), version: words[words.length - 1] };
  }
  let cut = words.findIndex((w) => /^[0-9]/.test(w));
  const lucide = name.indexOf('lucide-static');
  if (lucide >= 0) {
    const before = name.slice(0, lucide).trim();
    return { base: before || name, version: name.slice(lucide).trim() };
  }
  if (cut <= 0) return { base: name, version: '' };
  return { base: words.slice(0, cut).join(' '), version: words.slice(cut).join(' ') };
}

export function copyrightCell(notice) {
  return notice.replace(/^\s*(?:copyright|\(c\)|©)\s*/i, '').replace(/^(?:\(c\)|©)\s*/i, '').trim();
}

export function parseLicences(text) {
  const sections = [];
  let current = null;
  for (const line of String(text ?? '').split(/\r?\n/)) {
    if (line === RULE) {
      if (current) sections.push(current);
      current = [];
    } else if (current) current.push(line);
  }
  if (current) sections.push(current);

  const groups = new Map();
  for (const lines of sections) {
    const pkg = parseSection(lines);
    if (!pkg) continue;
    if (!groups.has(pkg.used)) groups.set(pkg.used, { id: pkg.used, packages: [], texts: [] });
    const g = groups.get(pkg.used);
    g.packages.push({ kind: pkg.kind, name: pkg.name, source: pkg.source, copyrights: pkg.copyrights });
    for (const t of pkg.texts) {
      const key = squash(t);
      const same = g.texts.find((x) => x.key === key);
      if (same) {
        if (!same.names.includes(pkg.name)) same.names.push(pkg.name);
      } else g.texts.push({ key, text: t, names: [pkg.name] });
    }
  }

  const licences = [...groups.values()].map((g) => {
    const rows = new Map();
    for (const p of g.packages) {
      const { base, version } = splitName(p.kind, p.name);
      if (!rows.has(base)) rows.set(base, { base, versions: [], copyrights: [], source: p.source });
      const row = rows.get(base);
      if (version && !row.versions.includes(version)) row.versions.push(version);
      for (const c of p.copyrights) if (!row.copyrights.includes(c)) row.copyrights.push(c);
    }
    const sortedRows = [...rows.values()].sort((a, b) => (a.base < b.base ? -1 : a.base > b.base ? 1 : 0));
    const texts = g.texts
      .map(({ text, names }) => ({ text, names }))
      .sort((a, b) => b.names.length - a.names.length);
    return { id: g.id, packages: g.packages, rows: sortedRows, texts };
  });
  licences.sort((a, b) => b.packages.length - a.packages.length || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return licences;
}

/** The licence categories a search leaves: rows whose base name holds the text. */
export function searchLicences(licences, query) {
  const q = String(query ?? '').trim().toLowerCase();
  if (!q) return licences;
  return licences
    .map((l) => ({ ...l, rows: l.rows.filter((r) => r.base.toLowerCase().includes(q)) }))
    .filter((l) => l.rows.length > 0);
}

export function textTitleNames(names) {
  if (names.length <= 3) return names.join(', ');
  return `${names.slice(0, 3).join(', ')} +${names.length - 3}`;
}
