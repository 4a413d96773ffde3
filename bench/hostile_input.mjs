// Hostile input against a running korven-app over its loopback bridge: after each attack, how long the
// page's next call takes and the app's resident memory. Goal: every call within 1 s, RSS under 300 MB.
//
//   node bench/hostile_input.mjs [path/to/korven-app] [--header-mb N]
//
// Every connection goes to 127.0.0.1 and every attack is bounded in size and time.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { gzipSync } from 'node:zlib';

const argv = process.argv.slice(2);
const program = argv.find((a) => !a.startsWith('--')) || process.env.KORVEN_APP || 'build/release/app/korven-app';
const headerMb = Number(argv[argv.indexOf('--header-mb') + 1]) || (argv.includes('--header-mb') ? 0 : 2048);

const deepKey = 'k' + '.k'.repeat(500_000) + ' = "x"\n';
// Made before any app runs: compressing blocks this process for seconds, and a kept connection of the
// client would go stale meanwhile.
const bomb = gzipSync(Buffer.alloc(1024 * 1024 * 1024, 0x20), { level: 9 });

async function startApp(files = {}) {
  const home = mkdtempSync(join(tmpdir(), 'korven-hostile-'));
  const data = join(home, 'app.ostrelwerk.korven-tobrin');
  mkdirSync(data, { recursive: true });
  for (const [name, text] of Object.entries(files)) writeFileSync(join(data, name), text);
  // MIDI off (a flag of the test hooks), so the figures do not depend on this machine's MIDI.
  const child = spawn(program, ['--loopback', '--port', '0', '--test-hooks', '--midi', 'none'], {
    env: { ...process.env, XDG_CONFIG_HOME: home },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const line = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no URL; stderr: ' + stderr)), 20000);
    createInterface({ input: child.stdout }).once('line', (l) => {
      clearTimeout(timer);
      resolve(l.trim());
    });
    child.once('exit', (code, signal) => reject(new Error(`korven-app ended (${code ?? signal}); stderr: ${stderr}`)));
  });
  const url = new URL(line);
  return {
    child,
    home,
    port: Number(url.port),
    origin: url.origin,
    session: { 'X-Korven-Session': url.searchParams.get('token') },
    stderr: () => stderr,
  };
}

function rssMb(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
    return m ? Number(m[1]) / 1024 : NaN;
  } catch {
    return NaN;
  }
}

// The page's next call: milliseconds to its answer, or Infinity after 10 s.
async function pageCall(app) {
  const start = performance.now();
  try {
    const res = await fetch(app.origin + '/invoke/bridge_log', {
      method: 'POST',
      headers: { ...app.session, 'Content-Type': 'application/json' },
      body: '{}',
      signal: AbortSignal.timeout(10000),
    });
    await res.text();
    return res.status === 200 ? performance.now() - start : Infinity;
  } catch {
    return Infinity;
  }
}

function connect(port) {
  return new Promise((resolve, reject) => {
    const s = net.connect(port, '127.0.0.1', () => resolve(s));
    s.once('error', reject);
  });
}

function report(name, app, ms, peak, note = '') {
  const alive = app.child.exitCode === null && app.child.signalCode === null;
  const ok = alive && ms <= 1000 && peak < 300;
  console.log(
    `${name.padEnd(34)} page call ${Number.isFinite(ms) ? ms.toFixed(1).padStart(8) + ' ms' : '   no answer'}` +
      `  peak RSS ${peak.toFixed(0).padStart(5)} MB  ${alive ? 'running' : 'ENDED'}  ${ok ? 'ok' : 'MISSED'}${note ? '  ' + note : ''}`,
  );
}

// Runs `attack` while sampling RSS; then the page's call.
async function measure(name, app, attack) {
  let peak = rssMb(app.child.pid);
  const sampler = setInterval(() => (peak = Math.max(peak, rssMb(app.child.pid) || 0)), 20);
  let note = '';
  let during = NaN;
  try {
    note = (await attack((ms) => (during = ms))) || '';
  } catch (e) {
    note = 'attack: ' + e.message + (e.cause?.code ? ` (${e.cause.code})` : '');
  }
  const ms = Number.isNaN(during) ? await pageCall(app) : Math.max(during, await pageCall(app));
  clearInterval(sampler);
  peak = Math.max(peak, rssMb(app.child.pid) || 0);
  report(name, app, ms, peak, note);
}

async function stop(app) {
  app.child.kill('SIGTERM');
  await new Promise((r) => (app.child.exitCode !== null || app.child.signalCode !== null ? r() : app.child.once('exit', r)));
  rmSync(app.home, { recursive: true, force: true });
}

async function post(app, body, headers = {}) {
  const res = await fetch(app.origin + '/invoke/edit_pending', {
    method: 'POST',
    headers: { ...app.session, 'Content-Type': 'application/json', ...headers },
    body,
    signal: AbortSignal.timeout(30000),
  });
  return `answered ${res.status} ${(await res.text()).slice(0, 60)}`;
}

console.log(`korven-app: ${program}`);

// Damaged data files at start: the app must start and serve.
for (const file of ['devices.toml', 'tobrin-session.toml', 'osc-mapping.toml']) {
  const started = performance.now();
  const app = await startApp({ [file]: deepKey });
  const ms = await pageCall(app);
  report(`1 MB dotted key in ${file}`, app, ms, rssMb(app.child.pid), `start ${(performance.now() - started).toFixed(0)} ms`);
  await stop(app);
}

const app = await startApp();
await measure('1,000,000-deep JSON argument', app, () => post(app, '{"pending":' + '['.repeat(1_000_000) + ']'.repeat(1_000_000) + '}'));
await measure('JSON with a NUL byte', app, () => post(app, '{"pending":true}\0garbage'));
await measure('gzip bomb (1 GB inflated)', app, () => post(app, bomb, { 'Content-Encoding': 'gzip' }));
await measure(`${headerMb} MB header without line end`, app, async (during) => {
  const s = await connect(app.port);
  s.on('error', () => {});
  let answer = '';
  s.on('data', (d) => (answer += d));
  const chunk = Buffer.alloc(1024 * 1024, 'a');
  s.write('GET / HTTP/1.1\r\nX-Long: ');
  let sent = 0;
  const deadline = Date.now() + 60000;
  while (sent < headerMb && Date.now() < deadline && !s.destroyed && !answer) {
    if (!s.write(chunk)) await new Promise((r) => s.once('drain', r).once('close', r));
    sent += 1;
  }
  during(await pageCall(app));
  s.destroy();
  return `${sent} MB sent, answered ${answer.slice(0, 12) || 'nothing'}`;
});
await measure('200 trickling connections', app, async (during) => {
  const socks = await Promise.all(Array.from({ length: 200 }, () => connect(app.port)));
  let dropped = 0;
  for (const s of socks) {
    s.on('error', () => {});
    s.once('close', () => (dropped += 1));
    s.resume(); // reads (and drops) the answer, so the app's close is seen
  }
  const trickle = setInterval(() => socks.forEach((s) => !s.destroyed && s.write('X')), 300);
  for (const s of socks) s.write('GET / HTTP/1.1\r\nX-Slow: ');
  // Past the time a head may take: the page is asked every second meanwhile, the slowest answer counts.
  let worst = 0;
  for (let i = 0; i < 7; i += 1) {
    await new Promise((r) => setTimeout(r, 1000));
    worst = Math.max(worst, await pageCall(app));
  }
  during(worst);
  clearInterval(trickle);
  socks.forEach((s) => s.destroy());
  return `${dropped} dropped by the app within 7 s`;
});
await measure('10,000 connections at once', app, async (during) => {
  const socks = [];
  let dropped = 0;
  for (let i = 0; i < 10000; i += 500) {
    const batch = await Promise.all(
      Array.from({ length: 500 }, () =>
        connect(app.port).then(
          (s) => s,
          () => null,
        ),
      ),
    );
    for (const s of batch) {
      if (!s) continue;
      s.on('error', () => {});
      s.once('close', () => (dropped += 1));
      socks.push(s);
    }
  }
  during(await pageCall(app));
  socks.forEach((s) => s.destroy());
  return `${socks.length} connected, ${dropped} dropped by the app`;
});
await measure('300 MB chunked body', app, async (during) => {
  const s = await connect(app.port);
  s.on('error', () => {});
  let answer = '';
  s.on('data', (d) => (answer += d));
  s.write(
    `POST /invoke/edit_pending HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nX-Korven-Session: ${app.session['X-Korven-Session']}\r\n` +
      'Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n',
  );
  const chunk = Buffer.concat([Buffer.from('100000\r\n'), Buffer.alloc(0x100000, '['), Buffer.from('\r\n')]);
  let sent = 0;
  const deadline = Date.now() + 60000;
  while (sent < 300 && Date.now() < deadline && !s.destroyed && !answer) {
    if (!s.write(chunk)) await new Promise((r) => s.once('drain', r).once('close', r));
    sent += 1;
  }
  during(await pageCall(app));
  s.destroy();
  return `${sent} MB sent, answered ${answer.slice(0, 12) || 'nothing'}`;
});
await measure('100 open event streams', app, async (during) => {
  const streams = Array.from({ length: 100 }, () => new AbortController());
  const opened = await Promise.all(
    streams.map((c) =>
      Promise.race([
        fetch(app.origin + '/events?session=' + app.session['X-Korven-Session'], { signal: c.signal })
          .then(() => 1)
          .catch(() => 0),
        new Promise((r) => setTimeout(() => r(0), 5000)),
      ]),
    ),
  );
  during(await pageCall(app));
  streams.forEach((c) => c.abort());
  return `${opened.reduce((a, b) => a + b, 0)} opened`;
});
await stop(app);
