import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { headerPath, modulePath, renderProtocolCodes } from '../scripts/protocol-codes.mjs';
import { KP } from '../src/web/protocol-codes.js';
import { CMD, STATUS, TransportFailure, normalizeStatus } from '../src/web/protocol.js';

test('the page holds the numbers of the firmware protocol header as they are now', () => {
  const fresh = renderProtocolCodes(readFileSync(headerPath, 'utf8'));
  assert.equal(readFileSync(modulePath, 'utf8'), fresh, 'src/web/protocol-codes.js is stale: run node scripts/protocol-codes.mjs');
});

test('the generator reads every KP_ number and refuses what it cannot read', () => {
  const cases = [
    { header: '#define KP_PROTOCOL_H\n#define KP_CMD_PING 0x7F\n#define KP_OK 0\n', want: { CMD_PING: 0x7f, OK: 0 } },
    { header: '#define KP_X 12  \n/* #define KP_Y 3 */\n#define OTHER 5\n', want: { X: 12 } },
    { header: '#define KP_SUM (KP_A + 1)\n', error: /KP_SUM is not a plain number/ },
    { header: '/* nothing */\n', error: /no KP_ numbers/ },
  ];
  for (const c of cases) {
    if (c.error) {
      assert.throws(() => renderProtocolCodes(c.header), c.error);
      continue;
    }
    const text = renderProtocolCodes(c.header);
    const got = Function(`${text.replace('export const KP =', 'return')}`)();
    assert.deepEqual(got, c.want, c.header);
  }
});

test('every status the header names has a text, and codes past the last read as UnknownCmd', () => {
  assert.equal(STATUS.length, KP.STATUS_LAST + 1);
  assert.equal(STATUS[KP.RATE_LIMITED][0], 'RateLimited');
  assert.equal(normalizeStatus(KP.STATUS_LAST), KP.STATUS_LAST);
  assert.equal(normalizeStatus(KP.STATUS_LAST + 1), KP.UNKNOWN_CMD);
  assert.equal(normalizeStatus(0), 0);
  assert.equal(normalizeStatus(255), KP.UNKNOWN_CMD);
  // Each status reads as its own name and text.
  for (const column of [0, 1]) assert.equal(new Set(STATUS.map((s) => s[column]).filter(Boolean)).size, STATUS.length, `column ${column}`);
  // Screens show refusals of the link as any refusal of the browser backend.
  assert.equal(new TransportFailure('x').code, 'failed');
  assert.equal(CMD.CONFIG_WRITE_BEGIN, KP.CMD_CONFIG_WRITE_BEGIN);
});
