// The Device section: the unit's facts and its reboots.
import { backend, isDesktop } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, dropConnection, requestRender } from '../store/index.js';
import { el, actionButton } from '../widgets/index.js';
import { hardwareRevisionText } from '../editor/defaults.js';
import { runBusy } from '../frame/busy.js';
import { confirmDiscard, hideUnitAsk, showUnitAsk } from '../frame/dialogs.js';
import { CAP_BOOTSEL, CAP_CONFIRM, capable, transportText } from './rules.js';
import { facts, summarySection } from './section.js';

const STATES = { Idle: 'idle', ConfigRead: 'reading', ConfigWrite: 'writing', Calibrating: 'calibrating' };
const LOCKS = { Hid: 'host', Msc: 'msc' };

export function unitFacts(connection) {
  const d = connection.description ?? {};
  const v = connection.version ?? {};
  const c = connection.capabilities ?? {};
  const s = connection.status ?? {};
  const main = [
    d.simulated ? null : [msg('device.product'), d.product || null],
    [msg('device.firmware'), v.firmware],
    [msg('device.serial'), v.serial],
    [msg('device.hardware'), v.hardware_revision === undefined ? null : hardwareRevisionText(v.hardware_revision)],
  ];
  const lock = LOCKS[s.lock_owner];
  const service = [
    [msg('device.transport'), transportText(d)],
    [msg('device.protocol'), v.protocol_version],
    [msg('device.adc'), c.adc_max],
    [msg('device.layout'), msg('device.layout.value', { faders: c.faders, pots: c.pots, keys: c.keys, presets: c.presets })],
    [msg('device.state'), msg(`device.state.${STATES[s.state] ?? 'idle'}`)],
    lock ? [msg('device.lock'), msg(`device.lock.${lock}`)] : null,
  ];
  return { main: main.filter(Boolean), service: service.filter(Boolean) };
}

async function reboot(bootsel) {
  const label = msg(bootsel ? 'device.reboot.bootsel' : 'device.reboot.normal');
  if (!(await confirmDiscard('all', label))) return;
  const asks = bootsel && capable(store.connection, CAP_CONFIRM);
  await runBusy(async () => {
    if (asks) showUnitAsk();
    try {
      await backend.reboot(bootsel);
    } finally {
      if (asks) hideUnitAsk();
    }
    dropConnection();
    if (bootsel) store.notice = { tone: 'info', text: msg('device.reboot.done') };
    requestRender();
  });
}

export function deviceSection() {
  const connection = store.connection;
  const v = connection.version ?? {};
  const summary = [v.firmware, v.serial].filter(Boolean).join(', ');
  return summarySection('unit', msg('device.identity'), summary, (body) => {
    const { main, service } = unitFacts(connection);
    body.append(facts(main), facts(service, 'facts service'));
    if (isDesktop() || !connection.description?.simulated) {
      body.append(
        el('div', { class: 'row reboot-actions' }, [
          actionButton(msg('device.reboot.normal'), () => reboot(false)),
          capable(connection, CAP_BOOTSEL) ? actionButton(msg('device.reboot.bootsel'), () => reboot(true)) : null,
        ]),
      );
    }
  });
}
