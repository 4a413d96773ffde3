import assert from 'node:assert/strict';
import { test } from 'node:test';

import { TransportFailure } from '../src/web/protocol.js';
import { WebHidTransport, grantedUnits, isKorvenDevice, productLabel, requestUnits, webHid } from '../src/web/webhid.js';
import { FakeHidDevice, ManualTimers, eventReport, flush, report } from './support/fakeHid.js';

const request = (cmd, seq) => report(cmd, seq, 0, []);

async function opened(options = {}) {
  const timers = new ManualTimers();
  const device = new FakeHidDevice(options);
  const t = await WebHidTransport.open(device, 'hid-1', { timers });
  return { timers, device, t };
}

test('units are told by product name and the vendor collection, not by ids', async () => {
  const unit = new FakeHidDevice();
  const other = new FakeHidDevice({ productName: 'Keyboard' });
  const wrongUsage = new FakeHidDevice();
  wrongUsage.collections = [{ usagePage: 0xff60, usage: 0x62 }];
  const wrongPage = new FakeHidDevice();
  wrongPage.collections = [{ usagePage: 0xff00, usage: 0x61 }];
  const vendorSecond = new FakeHidDevice();
  vendorSecond.collections = [{ usagePage: 0x01, usage: 0x06 }, { usagePage: 0xff60, usage: 0x61 }];
  assert.deepEqual([unit, other, wrongUsage, wrongPage, vendorSecond].map(isKorvenDevice), [true, false, false, false, true]);

  const hid = {
    getDevices: async () => [unit, other, wrongUsage],
    requestDevice: async (options) => {
      assert.deepEqual(options, { filters: [{ usagePage: 0xff60, usage: 0x61 }] });
      return [unit, other];
    },
  };
  assert.deepEqual(await grantedUnits(hid), [unit]);
  assert.equal(await requestUnits(hid), 1);
  assert.deepEqual(await grantedUnits(null), []);
  await assert.rejects(requestUnits(null), { message: 'This browser cannot reach USB devices. Use Chrome or Edge on a computer.' });

  assert.equal(webHid({ navigator: { hid }, isSecureContext: false }), null);
  assert.equal(webHid({ navigator: { hid }, isSecureContext: true }), hid);
  assert.equal(webHid({ navigator: {}, isSecureContext: true }), null);
  assert.equal(webHid({ isSecureContext: true }), null);

  assert.equal(productLabel(unit), 'KORVEN Tobrin');
  assert.equal(productLabel(new FakeHidDevice({ productName: '', vendorId: 0x2e8a, productId: 0xa })), '2E8A:000A');
});

test('open failures name the product and pass the browser error on', async () => {
  const device = new FakeHidDevice();
  device.openError = new Error('Failed to open the device.');
  await assert.rejects(WebHidTransport.open(device, 'hid-1'), (e) => {
    assert.ok(e instanceof TransportFailure);
    assert.equal(e.message, 'Could not open KORVEN Tobrin. Another app or tab may be using it. Failed to open the device.');
    return true;
  });
  device.productName = '';
  await assert.rejects(WebHidTransport.open(device, 'hid-1'), { message: /^Could not open the device\. / });
  // A device the page already has open is taken as it is.
  const open = new FakeHidDevice();
  open.opened = true;
  open.openError = new Error('already open');
  const t = await WebHidTransport.open(open, 'hid-2');
  assert.deepEqual([t.transport, t.simulated, t.product, t.path], ['webhid', false, 'KORVEN Tobrin', 'hid-2']);
  // Browsers may reject with a bare text or an object without a message.
  for (const [error, tail] of [['busy', 'busy'], [{ name: 'NotFoundError' }, '[object Object]']]) {
    device.openError = error;
    await assert.rejects(WebHidTransport.open(device, 'hid-1'), { message: `Could not open the device. Another app or tab may be using it. ${tail}` });
  }
});

test('a late reply to a timed-out attempt is taken as the reply of the retry', async () => {
  const { timers, device, t } = await opened();
  const answer = t.transact(request(1, 7), false);
  await flush();
  assert.equal(device.sent.length, 1);
  await timers.advance(200);
  assert.equal(device.sent.length, 2, 'resent after 200 ms');
  assert.deepEqual(device.sent[1], device.sent[0], 'same bytes, same sequence byte');
  device.input(report(1, 7, 0, [42]));
  const reply = await answer;
  assert.equal(reply[4], 42);
  await timers.advance(1000);
  assert.equal(device.sent.length, 2, 'nothing more after the reply');
});

test('three silent attempts end with the time-out; the next exchange still runs', async () => {
  const { timers, device, t } = await opened();
  const failed = t.transact(request(1, 1));
  const next = t.transact(request(2, 2), false);
  failed.catch(() => {});
  await timers.advance(200);
  await timers.advance(200);
  assert.equal(device.sent.length, 3);
  await timers.advance(200);
  await assert.rejects(failed, (e) => e instanceof TransportFailure && e.message === 'the device did not answer in time');
  await flush();
  assert.equal(device.sent.length, 4);
  assert.equal(device.sent[3][0], 2);
  device.input(report(2, 2, 0));
  assert.equal((await next)[0], 2);
});

test('a slow exchange waits 5000 ms once', async () => {
  const { timers, device, t } = await opened();
  const answer = t.transact(request(16, 3), true);
  answer.catch(() => {});
  await timers.advance(4999);
  assert.equal(device.sent.length, 1);
  await timers.advance(1);
  await assert.rejects(answer, { message: 'the device did not answer in time' });
  assert.equal(device.sent.length, 1);
});

test('events are queued during an exchange and other replies are dropped', async () => {
  const { device, t } = await opened();
  device.respond = (bytes, dev) => {
    dev.input(eventReport([3, 0, 1, 127, 0]));
    dev.input(report(bytes[0], bytes[1] + 1, 0)); // a stale sequence byte
    dev.input(new Uint8Array([1, bytes[1], 0])); // shorter than a header
    dev.input(report(bytes[0], bytes[1], 0, [9]));
  };
  const reply = await t.transact(request(3, 5), false);
  assert.equal(reply[4], 9);
  // A bare header is passed on: the client judges its length.
  device.respond = (bytes, dev) => dev.input(new Uint8Array([bytes[0], bytes[1], 0, 0]));
  assert.equal((await t.transact(request(3, 6), false)).length, 4);
  const events = t.takeEvents();
  assert.equal(events.length, 1);
  assert.equal(events[0][4], 3);
  assert.deepEqual(t.takeEvents(), []);
});

test('the event queue keeps the newest 512', async () => {
  const { device, t } = await opened();
  for (let i = 0; i < 515; i++) device.input(eventReport([2, i & 0xff]));
  const events = t.takeEvents();
  assert.equal(events.length, 512);
  assert.equal(events[0][5], 3);
  assert.equal(events[511][5], 514 & 0xff);
});

test('exchanges run one at a time in order', async () => {
  const { timers, device, t } = await opened();
  const a = t.transact(request(1, 1), false);
  const b = t.transact(request(2, 2), false);
  await flush();
  assert.deepEqual(device.sentCommands(), [1]);
  device.input(report(1, 1, 0));
  await a;
  await flush();
  assert.deepEqual(device.sentCommands(), [1, 2]);
  device.input(report(2, 2, 0));
  await b;
  assert.equal(timers.list.length, 0, 'no timer left behind');
});

test('send failures fail at once with the disconnect or transport text', async () => {
  const { device, t } = await opened();
  device.sendError = Object.assign(new Error('Failed to write the report.'), { name: 'NotAllowedError' });
  await assert.rejects(t.transact(request(1, 1), false), { message: 'KORVEN was disconnected. Plug it in again.' });
  device.sendError = new Error('Failed to write the report.');
  await assert.rejects(t.transact(request(1, 2), false), (e) => e instanceof TransportFailure && e.message === 'transport failed: Failed to write the report.');
  assert.equal(t.outstanding, null);
  device.sendError = null;
  device.respond = (bytes, dev) => dev.input(report(bytes[0], bytes[1], 0));
  await t.transact(request(1, 3), false);
});

test('close stops listening and ignores a failing close', async () => {
  const { device, t } = await opened();
  device.close = async () => {
    throw new Error('gone');
  };
  await t.close();
  assert.equal(device.listeners.size, 0);
  device.input(eventReport([1]));
  assert.deepEqual(t.takeEvents(), []);
});
