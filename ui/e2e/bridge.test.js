// The loopback bridge in a real browser: the page's door to the app, and nothing for other pages.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, openApp, startApp, waitFor } from './app.js';

let app;
let browser;

before(async () => {
  // MIDI off, so the error answer below does not depend on this machine's MIDI.
  app = await startApp({ testHooks: true, args: ['--midi', 'none'] });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  const { code } = (await app?.stop()) ?? {};
  assert.equal(code, 0, 'korven-app ends cleanly on SIGTERM');
});

test('the first load leaves no token in the address bar and sets no cookie; a reload keeps the session', async () => {
  const { context, page } = await openApp(browser, app);
  assert.equal(page.url(), app.origin + '/');
  assert.deepEqual(await context.cookies(), []);
  // The page reaches the app through the bridge.
  await page.locator('.header-title').waitFor();
  const library = () => page.evaluate(() => window.korvenHost.invoke('preset_library_list', {}));
  assert.equal((await library()).length, 5);
  await page.screenshot({ path: join(tmpdir(), 'korven-e2e-page.png') });
  // A reload works on the tab's session storage alone.
  await page.reload();
  await page.locator('.header-title').waitFor();
  assert.equal((await library()).length, 5);
  await context.close();
});

test('another local server opened in the same browser never receives the session', async () => {
  const seen = [];
  const other = http.createServer((req, res) => {
    seen.push(JSON.stringify({ url: req.url, headers: req.headers }));
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>other</title><img src="/pixel.png"><script src="/script.js"></script>');
  });
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  try {
    const { context, page } = await openApp(browser, app);
    // The app's page has opened its event stream and made a call, so every way of carrying the session is in use.
    await page.evaluate(() => window.korvenHost.listen('test-ping', () => {}));
    assert.equal((await page.evaluate(() => window.korvenHost.invoke('preset_library_list', {}))).length, 5);
    const otherPage = await context.newPage();
    await otherPage.goto(`http://127.0.0.1:${other.address().port}/`);
    await otherPage.goto(`http://localhost:${other.address().port}/again`);
    await waitFor(() => seen.length >= 4);
    assert.ok(!seen.some((line) => line.includes(app.token)), 'the other server saw the token: ' + seen.join('\n'));
    assert.equal(await otherPage.evaluate(() => sessionStorage.length), 0);
    await context.close();
  } finally {
    other.close();
  }
});

test('korvenHost.invoke resolves results and rejects with error views or plain texts', async () => {
  const { context, page } = await openApp(browser, app);
  const got = await page.evaluate(async () => {
    const host = window.korvenHost;
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
    let replaced = true;
    try {
      window.korvenHost = null;
    } catch {
      /* frozen */
    }
    replaced = window.korvenHost !== host;
    return {
      frozen: Object.isFrozen(host),
      replaced,
      library: await settle(host.invoke('preset_library_list', {})),
      midi: await settle(host.invoke('midi_ports')),
      unknown: await settle(host.invoke('Reboot', {})),
      badArgs: await settle(host.invoke('edit_pending', { pending: 1 })),
      // Cleared, not set: with edits pending the app would ask the page before it quits.
      pending: await settle(host.invoke('edit_pending', { pending: false })),
    };
  });
  assert.equal(got.frozen, true);
  assert.equal(got.replaced, false);
  assert.deepEqual(
    got.library.value.map((e) => e.id),
    ['learn', 'chromatic', 'osc-only', 'banks', 'sequencer'],
  );
  assert.equal(got.midi.error.code, 'midi_unavailable');
  assert.equal(got.unknown.error, 'Command Reboot not found');
  assert.match(got.badArgs.error, /^invalid args `pending` for command `edit_pending`: /);
  assert.deepEqual(got.pending, { value: null });
  await context.close();
});

test('listen hears the app’s events; channels carry messages to their callback', async () => {
  const { context, page } = await openApp(browser, app);
  const channelId = await page.evaluate(() => {
    window.heard = [];
    window.onChannel = [];
    // An event the page itself does not answer: on "quit-requested" it would confirm the quit.
    window.unlisten = window.korvenHost.listen('test-ping', (e) => window.heard.push(e));
    const ch = window.korvenHost.channel((m) => window.onChannel.push(m));
    return JSON.parse(JSON.stringify({ ch })).ch.korvenChannel;
  });
  // The event stream opens in the background: emit until the page has heard one.
  await waitFor(async () => {
    await app.hook('emit?event=test-ping', 'null');
    return page.evaluate(() => window.heard.length > 0);
  });
  assert.deepEqual(await page.evaluate(() => window.heard[0]), { event: 'test-ping', payload: null });

  await app.hook(`channel?id=${channelId}`, '{"event":"progress","received":10,"total":null}');
  await page.waitForFunction(() => window.onChannel.length === 1);
  assert.deepEqual(await page.evaluate(() => window.onChannel[0]), { event: 'progress', received: 10, total: null });

  // After unlisten nothing more arrives, though the stream stays open for the channel.
  await page.evaluate(() => window.unlisten());
  const before = await page.evaluate(() => window.heard.length);
  await app.hook('emit?event=test-ping', 'null');
  await app.hook(`channel?id=${channelId}`, '2');
  await page.waitForFunction(() => window.onChannel.length === 2);
  assert.equal(await page.evaluate(() => window.heard.length), before);
  await context.close();
});

test('a page from another local port reads no answer and runs nothing', async () => {
  assert.equal((await app.hook('log', 'marker line')).status, 200);
  const target = app.origin + '/invoke/bridge_log';
  const other = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<!doctype html><title>other</title><script>
      window.result = (async () => {
        const out = {};
        try {
          const r = await fetch(${JSON.stringify(target)}, { method: 'POST', credentials: 'include',
            headers: { 'Content-Type': 'application/json' }, body: '{}' });
          out.cors = 'answer ' + r.status + ' ' + (await r.text());
        } catch (e) { out.cors = 'refused ' + e.name; }
        try {
          const r = await fetch(${JSON.stringify(target)}, { method: 'POST', mode: 'no-cors',
            credentials: 'include', body: '{}' });
          out.noCors = 'type ' + r.type + ' status ' + r.status + ' body "' + (await r.text()) + '"';
        } catch (e) { out.noCors = 'refused ' + e.name; }
        return out;
      })();
    </script>`);
  });
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  try {
    // The same browser profile holds the app's page and its session.
    const { context, page } = await openApp(browser, app);
    const otherPage = await context.newPage();
    await otherPage.goto(`http://127.0.0.1:${other.address().port}/`);
    const result = await otherPage.evaluate(() => window.result);
    assert.equal(result.cors, 'refused TypeError');
    assert.equal(result.noCors, 'type opaque status 0 body ""');
    // The marker is still in the log: neither call ran. The app's own page opens the virtual unit.
    const log = await page.evaluate(() => window.korvenHost.invoke('bridge_log', {}));
    assert.deepEqual(log.filter((line) => !line.startsWith('virtual ')), ['marker line']);
    await context.close();
  } finally {
    other.close();
  }
});

test('the page’s policy runs the app’s own scripts and no inline script', async () => {
  const { context, page } = await openApp(browser, app);
  const policy = await page.evaluate(async () => (await fetch('/')).headers.get('content-security-policy'));
  assert.match(policy, /script-src 'self' 'sha256-[A-Za-z0-9+/]+=*'/);
  // An inline script runs as it is inserted, if at all; the refusal is reported as a policy violation.
  const got = await page.evaluate(async () => {
    window.inlineRan = false;
    const violation = new Promise((r) => document.addEventListener('securitypolicyviolation', (e) => r(e.violatedDirective), { once: true }));
    const s = document.createElement('script');
    s.textContent = 'window.inlineRan = true;';
    document.body.append(s);
    return { ran: window.inlineRan, directive: await violation };
  });
  assert.deepEqual(got, { ran: false, directive: 'script-src-elem' });
  await context.close();
});

test('the page’s policy refuses a fetch to an origin it does not name', async () => {
  // The other origin would answer anyone, so only the policy can stop the fetch.
  let reached = 0;
  const other = http.createServer((req, res) => {
    reached += 1;
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' });
    res.end('open');
  });
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  try {
    const { context, page } = await openApp(browser, app);
    const target = `http://127.0.0.1:${other.address().port}/`;
    const got = await page.evaluate(async (url) => {
      const violation = new Promise((r) => document.addEventListener('securitypolicyviolation', (e) => r(e.violatedDirective), { once: true }));
      let outcome;
      try {
        outcome = 'answered ' + (await (await fetch(url)).text());
      } catch (e) {
        outcome = 'refused ' + e.name;
      }
      return { outcome, directive: await violation };
    }, target);
    assert.deepEqual(got, { outcome: 'refused TypeError', directive: 'connect-src' });
    assert.equal(reached, 0);
    await context.close();
  } finally {
    other.close();
  }
});
