// Serves a built page folder on 127.0.0.1 and prints its address (`make web`).
// node scripts/serve.mjs FOLDER [PORT]   (PORT 0 picks a free one)
// The loopback address counts as a secure origin, so WebHID and WebMIDI work there as on the published site.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';

const [folderArg, portArg = '8090'] = process.argv.slice(2);
if (!folderArg) {
  console.error('usage: node serve.mjs FOLDER [PORT]');
  process.exit(2);
}
const folder = resolve(folderArg);
const port = Number(portArg);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`serve.mjs: no port: ${portArg}`);
  process.exit(2);
}
try {
  if (!(await stat(join(folder, 'index.html'))).isFile()) throw new Error();
} catch {
  console.error(`serve.mjs: ${folder} holds no built page (index.html)`);
  process.exit(1);
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.txt': 'text/plain; charset=utf-8',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.wasm': 'application/wasm',
  '.uf2': 'application/octet-stream',
};

const server = createServer(async (req, res) => {
  let path;
  try {
    path = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
  } catch {
    res.writeHead(400).end();
    return;
  }
  const file = normalize(join(folder, path.endsWith('/') ? `${path}index.html` : path));
  if (!file.startsWith(folder + sep)) {
    res.writeHead(403).end();
    return;
  }
  try {
    const body = await readFile(file);
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-cache' });
    res.end(req.method === 'HEAD' ? undefined : body);
  } catch {
    res.writeHead(404).end();
  }
});

server.on('error', (error) => {
  console.error(`serve.mjs: ${error.message}`);
  process.exit(1);
});
server.listen(port, '127.0.0.1', () => {
  console.log(`KORVEN Tobrin web version: http://127.0.0.1:${server.address().port}/ (Ctrl+C to stop)`);
});
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(0));
