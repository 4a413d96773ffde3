// Hostile input against a running korven-app over its loopback bridge: after each attack, how long the
// page's next call takes and the app's resident memory. Goal: every call within 1 s, RSS under 300 MB.
//
// Then slow clients and bursts, each for a while (--seconds, 20 by default) with the page asking all along,
// from a thread of its own: a call with the session every 250 ms over one kept connection (as the page's
// polls go) and GET / without it every 500 ms on a new connection (as a new tab loads). Goal: all answered, p99 within 100 ms, and the
// resident memory flat (within 20 MB of where it started).
//
//   node bench/hostile_input.mjs [path/to/korven-app] [--header-mb N] [--seconds N] [--only-slow] [--only REGEX]
// --only runs just the slow-client attacks whose names match.
//
// Every connection goes to 127.0.0.1 and every attack is bounded in size and time.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { Worker } from 'node:worker_threads';
import { availableParallelism, tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { gzipSync } from 'node:zlib';

const argv = process.argv.slice(2);
const program = argv.find((a, i) => !a.startsWith('--') && !argv[i - 1]?.match(/^--(header-mb|seconds|only)$/)) || process.env.KORVEN_APP || 'build/release/app/korven-app';
const headerMb = Number(argv[argv.indexOf('--header-mb') + 1]) || (argv.includes('--header-mb') ? 0 : 2048);
const seconds = argv.includes('--seconds') ? Number(argv[argv.indexOf('--seconds') + 1]) : 20;
const only = argv.includes('--only') ? new RegExp(argv[argv.indexOf('--only') + 1]) : null;
const onlySlow = argv.includes('--only-slow') || only !== null;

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

if (!onlySlow) {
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
}

// Slow clients and bursts: the page keeps asking while each lasts.

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The page, on a thread of its own (the attacks keep this thread's event loop busy; the page's figures must
// not wait on the attacker): a call with the session every 250 ms over one kept connection, GET / without it
// every 500 ms, each on a new connection. `warm`: the kept connection stands before the asking begins. Each
// figure is the milliseconds to the whole answer, or Infinity when it was not a 200 within 10 s.
function pageThread() {
  const { parentPort, workerData } = require('node:worker_threads');
  const http = require('node:http');
  const { port, session, warm } = workerData;
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const timed = (options, body) =>
    new Promise((resolve) => {
      const start = performance.now();
      const req = http.request({ host: '127.0.0.1', port, timeout: 10000, ...options }, (res) => {
        res.on('data', () => {});
        res.on('end', () => resolve(res.statusCode === 200 ? performance.now() - start : Infinity));
        res.on('error', () => resolve(Infinity));
      });
      req.on('timeout', () => req.destroy(new Error('timed out')));
      req.on('error', () => resolve(Infinity));
      req.end(body);
    });
  const headers = { ...session, 'Content-Type': 'application/json' };
  const call = () => timed({ method: 'POST', path: '/invoke/bridge_log', agent, headers }, '{}');
  const load = () => timed({ path: '/', agent: false });
  const calls = [];
  const loads = [];
  let asking = true;
  const loop = async (list, ask, every) => {
    while (asking) {
      list.push(await ask());
      await sleep(every);
    }
  };
  (async () => {
    if (warm) await call();
    const loops = [loop(calls, call, 250), loop(loads, load, 500)];
    parentPort.once('message', async () => {
      asking = false;
      await Promise.all(loops);
      parentPort.postMessage({ calls, loads });
    });
    parentPort.postMessage('asking');
  })();
}

// Starts the page asking; answers, once it asks, the function that stops it and answers its figures.
async function pageAsking(app, warm) {
  const worker = new Worker(`(${pageThread})()`, {
    eval: true,
    workerData: { port: app.port, session: app.session, warm },
  });
  await new Promise((resolve) => worker.once('message', resolve));
  return async () => {
    worker.postMessage('stop');
    const figures = await new Promise((resolve) => worker.once('message', resolve));
    await worker.terminate();
    return figures;
  };
}

// Keeps `count` connections open, each begun by `begin(socket)`; one the app closes is opened again at once.
function keepOpen(app, count, begin) {
  let stopped = false;
  let opened = 0;
  let closed = 0;
  const live = new Set();
  const open = () => {
    if (stopped) return;
    const s = net.connect(app.port, '127.0.0.1');
    opened += 1;
    live.add(s);
    s.on('error', () => {});
    s.once('connect', () => begin(s));
    s.once('close', () => {
      live.delete(s);
      clearInterval(s.trickle);
      if (stopped) return;
      closed += 1;
      setImmediate(open);
    });
  };
  for (let i = 0; i < count; i += 1) open();
  return () => {
    stopped = true;
    for (const s of live) {
      clearInterval(s.trickle);
      s.destroy();
    }
    return `${opened} connections opened, ${closed} closed by the app`;
  };
}

// One share of a burst, on a thread of its own: `count` calls at once, each on its own connection; posts
// how many were answered 200.
function burstThread() {
  const { parentPort, workerData } = require('node:worker_threads');
  const net = require('node:net');
  const { port, request, count } = workerData;
  const one = () =>
    new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1');
      let answer = '';
      const timer = setTimeout(() => s.destroy(), 60000);
      s.on('error', () => {});
      s.once('connect', () => s.write(request));
      s.on('data', (d) => (answer += d));
      s.once('close', () => {
        clearTimeout(timer);
        resolve(answer.startsWith('HTTP/1.1 200') ? 1 : 0);
      });
    });
  Promise.all(Array.from({ length: count }, one)).then((r) => parentPort.postMessage(r.reduce((a, b) => a + b, 0)));
}

// `count` calls at once, each on its own connection, from as many threads as there are cores (one thread
// alone makes its clients wait on each other for seconds): how many were answered 200.
async function burst(app, count) {
  const request =
    `POST /invoke/bridge_log HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nX-Korven-Session: ${app.session['X-Korven-Session']}\r\n` +
    'Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}';
  const threads = Math.max(1, Math.min(4, availableParallelism()));
  const started = performance.now();
  const shares = Array.from({ length: threads }, (_, i) => {
    const share = Math.floor(count / threads) + (i < count % threads ? 1 : 0);
    const worker = new Worker(`(${burstThread})()`, { eval: true, workerData: { port: app.port, request, count: share } });
    return new Promise((resolve) => worker.once('message', resolve)).finally(() => worker.terminate());
  });
  const answered = (await Promise.all(shares)).reduce((a, b) => a + b, 0);
  return `${answered} of ${count} answered in ${((performance.now() - started) / 1000).toFixed(1)} s`;
}

function series(name, list) {
  const answered = list.filter(Number.isFinite);
  const sorted = [...list].sort((a, b) => a - b);
  const p99 = sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.99))] : NaN;
  const text = `${name} ${String(answered.length).padStart(3)}/${String(list.length).padEnd(3)} p99 ${
    Number.isFinite(p99) ? p99.toFixed(1).padStart(7) + ' ms' : '   none   '
  }`;
  return { text, ok: list.length > 0 && answered.length === list.length && p99 <= 100 };
}

// Runs `attack` (which answers a function that ends it and says what happened) for the set time while the
// page asks; `lasts`: the attack ends by itself, and the page asks until it has.
async function slow(name, attack, { lasts = false } = {}) {
  if (only && !only.test(name)) return;
  const app = await startApp();
  // As in use: the virtual unit connected.
  const unit = await fetch(app.origin + '/invoke/connect', {
    method: 'POST',
    headers: { ...app.session, 'Content-Type': 'application/json' },
    body: JSON.stringify({ target: 'simulator' }),
  }).then((r) => r.status, () => 0);
  await sleep(500);
  const start = rssMb(app.child.pid);
  let peak = start;
  const sampler = setInterval(() => (peak = Math.max(peak, rssMb(app.child.pid) || 0)), 100);
  let note;
  let stopAsking;
  try {
    if (lasts) {
      // The page is open before a burst comes: its kept connection already stands.
      stopAsking = await pageAsking(app, true);
      note = await attack(app);
    } else {
      const end = attack(app);
      await sleep(1000);
      stopAsking = await pageAsking(app, false);
      await sleep(seconds * 1000);
      note = end();
    }
  } catch (e) {
    note = 'attack: ' + e.message;
  }
  const { calls, loads } = await stopAsking();
  clearInterval(sampler);
  peak = Math.max(peak, rssMb(app.child.pid) || 0);
  const alive = app.child.exitCode === null && app.child.signalCode === null;
  const c = series('page calls', calls);
  const l = series('GET /', loads);
  const flat = peak - start <= 20;
  console.log(
    `${name.padEnd(50)} ${c.text}  ${l.text}  RSS ${start.toFixed(0).padStart(4)} -> ${peak.toFixed(0).padStart(4)} MB` +
      `  ${alive ? '' : 'ENDED '}${alive && c.ok && l.ok && flat ? 'ok' : 'MISSED'}  ${note}${unit === 200 ? '' : ' (no virtual unit)'}`,
  );
  await stop(app);
}

const script = async (app) => {
  const page = await (await fetch(app.origin + '/')).text();
  return page.match(/<script[^>]* src="(\/[^"]+\.js)"/g).map((m) => m.match(/src="([^"]+)"/)[1]).filter((p) => p !== '/korven-bridge.js')[0];
};

console.log(`slow clients and bursts, ${seconds} s each`);
await slow('520 GET / with a chunked body, a byte per 5 s', (app) =>
  keepOpen(app, 520, (s) => {
    s.resume();
    s.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n`);
    s.trickle = setInterval(() => s.write('X'), 5000);
  }),
);
await slow('600 calls with the session, a body byte per 5 s', (app) =>
  keepOpen(app, 600, (s) => {
    s.resume();
    s.write(
      `POST /invoke/bridge_log HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nX-Korven-Session: ${app.session['X-Korven-Session']}\r\n` +
        'Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n',
    );
    s.trickle = setInterval(() => s.write(' '), 5000);
  }),
);
await slow('600 reading the page script 2 KB per 4 s', (app) => {
  let stopped = false;
  let end = () => '';
  script(app).then((path) => {
    if (stopped) return;
    end = keepOpen(app, 600, (s) => {
      s.write(`GET ${path} HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\n\r\n`);
      s.trickle = setInterval(() => s.read(2048), 4000);
    });
  });
  return () => {
    stopped = true;
    return end();
  };
});
await slow('600 refused requests held open and reopened', (app) =>
  keepOpen(app, 600, (s) => {
    s.resume();
    s.write(`POST /invoke/bridge_log HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nContent-Length: 2\r\n\r\n{}`);
  }),
);
await slow('a burst of 600 calls with the session', (app) => burst(app, 600), { lasts: true });
await slow('a burst of 10,000 calls with the session', (app) => burst(app, 10000), { lasts: true });
