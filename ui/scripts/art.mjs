// Draws the page's artwork from simple geometric letters and the panel layout:
// src/art/paths.js (wordmarks and maker's mark), public/favicon.svg and, with
// --png, the PNG icons and the social card (rendered by Debian's chromium).
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { PANEL_LAYOUT } from '../src/widgets/geometry.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const r1 = (v) => Math.round(v * 10) / 10;

// Shapes are lists of contours; a contour is a list of commands in upright
// coordinates (y down). Solids run clockwise, holes counter-clockwise.
function poly(points) {
  return points.map(([x, y], i) => (i === 0 ? ['M', x, y] : ['L', x, y])).concat([['Z']]);
}
function rect(x, y, w, h) {
  return poly([[x, y], [x + w, y], [x + w, y + h], [x, y + h]]);
}
function reverse(contour) {
  const pts = contour.filter((c) => c[0] !== 'Z').map((c) => [c[1], c[2]]);
  return poly(pts.reverse());
}
// Rounded rectangle with radii [tl, tr, br, bl]; hole=true runs it the other way.
function roundRect(x, y, w, h, [tl, tr, br, bl], hole = false) {
  const c = [['M', x + tl, y], ['L', x + w - tr, y]];
  if (tr) c.push(['A', tr, x + w, y + tr]);
  c.push(['L', x + w, y + h - br]);
  if (br) c.push(['A', br, x + w - br, y + h]);
  c.push(['L', x + bl, y + h]);
  if (bl) c.push(['A', bl, x, y + h - bl]);
  c.push(['L', x, y + tl]);
  if (tl) c.push(['A', tl, x + tl, y]);
  c.push(['Z']);
  return hole ? reverseRound(c) : c;
}
function reverseRound(c) {
  const body = c.filter((k) => k[0] !== 'Z');
  const out = [['M', body[body.length - 1][body[body.length - 1].length - 2], body[body.length - 1][body[body.length - 1].length - 1]]];
  for (let i = body.length - 1; i > 0; i--) {
    const prev = body[i - 1];
    const px = prev[prev.length - 2];
    const py = prev[prev.length - 1];
    out.push(body[i][0] === 'A' ? ['a-', body[i][1], px, py] : ['L', px, py]);
  }
  out.push(['Z']);
  return out;
}
// A slanted stroke with level ends: bottom edge at yb from xb, top edge at yt from xt.
function slant(xt, yt, xb, yb, t) {
  return poly([[xt, yt], [xt + t, yt], [xb + t, yb], [xb, yb]]);
}
function circle(cx, cy, r, hole = false) {
  const c = [['M', cx - r, cy], ['A', r, cx + r, cy], ['A', r, cx - r, cy], ['Z']];
  return hole ? [['M', cx - r, cy], ['a-', r, cx + r, cy], ['a-', r, cx - r, cy], ['Z']] : c;
}

function glyph(ch, H, s, wf = 1) {
  const t = s * 1.18;
  switch (ch) {
    case 'K': {
      const w = 0.76 * H * wf;
      return { w, c: [rect(0, 0, s, H), slant(w - t, 0, s * 0.55, 0.64 * H, t), slant(s * 0.95, 0.4 * H, w - t, H, t)] };
    }
    case 'O': {
      const w = 0.9 * H * wf;
      const r = Math.min(0.42 * w, 0.3 * H);
      return { w, c: [roundRect(0, 0, w, H, [r, r, r, r]), roundRect(s, s * 0.9, w - 2 * s, H - 1.8 * s, [r - s, r - s, r - s, r - s], true)] };
    }
    case 'R': {
      const w = 0.76 * H * wf;
      const b = 0.58 * H;
      const r = Math.min(0.26 * H, 0.48 * w);
      return {
        w,
        c: [
          rect(0, 0, s, H),
          roundRect(0, 0, w, b, [0, r, r, 0]),
          roundRect(s, s * 0.85, w - 2 * s, b - 1.7 * s, [0, r - s, r - s, 0], true),
          slant(w * 0.42, b - s * 0.85, w - t, H, t),
        ],
      };
    }
    case 'B': {
      const w = 0.74 * H * wf;
      const m = 0.48 * H;
      const r = Math.min(0.22 * H, 0.45 * w);
      return {
        w,
        c: [
          rect(0, 0, s, H),
          roundRect(0, 0, w * 0.94, m + s * 0.5, [0, r, r, 0]),
          roundRect(s, s * 0.85, w * 0.94 - 2 * s, m - s * 1.35, [0, r - s, r - s, 0], true),
          roundRect(0, m - s * 0.5, w, H - m + s * 0.5, [0, r, r, 0]),
          roundRect(s, m + s * 0.5, w - 2 * s, H - m - s * 1.35, [0, r - s, r - s, 0], true),
        ],
      };
    }
    case 'V': {
      const w = 0.84 * H * wf;
      return { w, c: [slant(0, 0, w / 2 - t / 2, H, t), slant(w - t, 0, w / 2 - t / 2, H, t)] };
    }
    case 'W': {
      const w = 1.2 * H * wf;
      const q = w / 4;
      return {
        w,
        c: [slant(0, 0, q - t / 2, H, t), slant(2 * q - t / 2, 0.2 * H, q - t / 2, H, t), slant(2 * q - t / 2, 0.2 * H, 3 * q - t / 2, H, t), slant(w - t, 0, 3 * q - t / 2, H, t)],
      };
    }
    case 'E': {
      const w = 0.62 * H * wf;
      const b = s * 0.9;
      return { w, c: [rect(0, 0, s, H), rect(0, 0, w, b), rect(0, H / 2 - b / 2, w * 0.88, b), rect(0, H - b, w, b)] };
    }
    case 'N': {
      const w = 0.8 * H * wf;
      return { w, c: [rect(0, 0, s, H), rect(w - s, 0, s, H), slant(0, 0, w - t, H, t)] };
    }
    case 'T': {
      const w = 0.7 * H * wf;
      return { w, c: [rect(0, 0, w, s * 0.9), rect(w / 2 - s / 2, 0, s, H)] };
    }
    case 'I':
      return { w: s, c: [rect(0, 0, s, H)] };
    case 'L': {
      const w = 0.6 * H * wf;
      return { w, c: [rect(0, 0, s, H), rect(0, H - s * 0.9, w, s * 0.9)] };
    }
    case 'S': {
      const w = 0.7 * H * wf;
      const b = s * 0.9;
      const r = 0.2 * H;
      return {
        w,
        c: [
          roundRect(0, 0, w, b, [r * 0.5, 0, 0, 0]),
          rect(0, 0, s, H / 2),
          rect(0, H / 2 - b / 2, w, b),
          rect(w - s, H / 2, s, H / 2),
          roundRect(0, H - b, w, b, [0, 0, r * 0.5, 0]),
        ],
      };
    }
    default:
      throw new Error(`no glyph ${ch}`);
  }
}

// Letters spaced to fill the given width exactly.
function word(text, width, H, s, wf = 1) {
  const gs = [...text].map((ch) => glyph(ch, H, s, wf));
  const total = gs.reduce((a, g) => a + g.w, 0);
  const gap = (width - total) / (gs.length - 1);
  let x = 0;
  return gs.map((g) => {
    const placed = g.c.map((contour) => contour.map((k) => move(k, x, 0)));
    x += g.w + gap;
    return placed;
  });
}
function move(k, dx, dy) {
  if (k[0] === 'Z') return k;
  const n = [...k];
  n[n.length - 2] += dx;
  n[n.length - 1] += dy;
  return n;
}

// Serialises contours through a point map; a flip reverses every arc's sweep.
function pathData(contours, map = (x, y) => [x, y], flipped = false) {
  let d = '';
  for (const contour of contours) {
    for (const k of contour) {
      if (k[0] === 'Z') {
        d += 'Z';
        continue;
      }
      const [x, y] = map(k[k.length - 2], k[k.length - 1]);
      if (k[0] === 'M' || k[0] === 'L') d += `${k[0]}${r1(x)} ${r1(y)}`;
      else {
        const sweep = (k[0] === 'A') !== flipped ? 1 : 0;
        d += `A${r1(k[1])} ${r1(k[1])} 0 0 ${sweep} ${r1(x)} ${r1(y)}`;
      }
    }
  }
  return d;
}

// Product wordmark: stored upside down, turned upright by translate(-24 729) scale(1 -1).
const korven = word('KORVEN', 3957, 771, 150).flat();
const korvenPath = pathData(korven, (x, y) => [x + 24, 729 - y], true);
const tobrinPath = pathData(word('TOBRIN', 1766, 715, 104, 0.52).flat());
const makerLetters = word('OSTRELWERK', 1579.99 - 300, 248.07, 40, 0.6).map((g) => pathData(g, (x, y) => [x + 300, y]));
const makerEmblem = pathData([circle(124, 124.03, 120), circle(124, 124.03, 80, true), circle(124, 124.03, 34)]);

function panelContours(scale, ox, oy) {
  const X = (x) => ox + (x + 56) * scale;
  const Y = (y) => oy + (152.5 - y) * scale;
  const plate = roundRect(X(-56), Y(152.5), 112 * scale, 305 * scale, [6 * scale, 6 * scale, 6 * scale, 6 * scale]);
  const holes = [];
  for (const e of PANEL_LAYOUT) {
    if (e.kind === 'pot') holes.push(circle(X(e.x), Y(e.y), (e.w / 2) * scale, true));
    else if (e.kind === 'fader') holes.push(roundRect(X(e.x) - 1.5 * scale, Y(e.y) - 22.5 * scale, 3 * scale, 45 * scale, [scale, scale, scale, scale], true));
    else holes.push(roundRect(X(e.x - e.w / 2), Y(e.y + e.h / 2), e.w * scale, e.h * scale, [scale, scale, scale, scale], true));
  }
  holes.push(roundRect(X(-20), Y(138), 52 * scale, 20 * scale, [scale, scale, scale, scale], true));
  return [plate, ...holes];
}

const paths = `// Generated by scripts/art.mjs: our own geometric letters and emblem.
export const WORDMARK_VIEWBOX = '0 0 3957 771';
export const WORDMARK_PATH = '${korvenPath}';
export const SHORT_NAME_VIEWBOX = '0 0 1766 715';
export const SHORT_NAME_PATH = '${tobrinPath}';
export const MAKER_VIEWBOX = '0 0 1579.99 248.07';
export const MAKER_PATHS = [
  '${makerEmblem}',
${makerLetters.map((p) => `  '${p}',`).join('\n')}
];
`;
writeFileSync(join(root, 'src/art/paths.js'), paths);

const favicon = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024">
<clipPath id="sq"><rect width="1024" height="1024" rx="230"/></clipPath>
<rect width="1024" height="1024" rx="230" fill="#111214"/>
<path clip-path="url(#sq)" fill="#ffffff" fill-rule="evenodd" d="${pathData(panelContours(5, 232, 150))}"/>
</svg>
`;
writeFileSync(join(root, 'public/favicon.svg'), favicon);

function iconSvg(size) {
  const k = size / 1024;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 1024 1024">
<clipPath id="sq"><rect width="1024" height="1024" rx="230"/></clipPath>
<rect width="1024" height="1024" rx="230" fill="#111214"/>
<g transform="translate(192 150) scale(${640 / 3957})" fill="#ffffff"><path transform="translate(-24 729) scale(1 -1)" d="${korvenPath}"/></g>
<path clip-path="url(#sq)" fill="#ffffff" fill-rule="evenodd" d="${pathData(panelContours(3.6, 310, 330))}"/>
</svg>`.replace('width="' + size + '" height="' + size + '"', `width="${size}" height="${size}" data-k="${k}"`);
}

const og = `<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="630" viewBox="0 0 1200 630">
<rect width="1200" height="630" fill="#101113"/>
<g transform="translate(96 250) scale(${560 / 3957})" fill="#ffffff"><path transform="translate(-24 729) scale(1 -1)" d="${korvenPath}"/></g>
<g transform="translate(96 370) scale(${200 / 1766})" fill="#ffffff"><path d="${tobrinPath}"/></g>
<path fill="#ffffff" fill-rule="evenodd" d="${pathData(panelContours(1.8, 860, 40))}"/>
</svg>`;

if (process.argv.includes('--png')) {
  const { chromium } = await import('playwright-core');
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage();
  for (const [name, svg, w, h] of [
    ['icon-512.png', iconSvg(512), 512, 512],
    ['icon-180.png', iconSvg(180), 180, 180],
    ['og.png', og, 1200, 630],
  ]) {
    await page.setViewportSize({ width: w, height: h });
    await page.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
    await page.screenshot({ path: join(root, 'public', name), omitBackground: true, clip: { x: 0, y: 0, width: w, height: h } });
  }
  await browser.close();
}
console.log('art written');
