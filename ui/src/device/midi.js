// The MIDI category: routing between the computer, TRS in and TRS out, and the monitor's slot.
import { msg } from '../messages/index.js';
import { store } from '../store/index.js';
import { el, toggleButton } from '../widgets/index.js';
import { places } from '../frame/places.js';
import { queueConfigEdit } from '../frame/queue.js';
import { routing, routingCaution, routingSummary, routingWith } from './rules.js';
import { summarySection } from './section.js';

function routeSwitch(key, on, label) {
  const b = toggleButton('', on, (next) => queueConfigEdit((c) => (c.midi = routingWith(c, key, next))));
  b.setAttribute('aria-label', label);
  b.dataset.route = key;
  return b;
}

function routingSection() {
  const r = routing(store.config);
  const on = routingSummary(r).map((w) => msg(`device.routing.${w}`));
  const summary = on.length ? on.join(', ') : msg('device.lock.none');
  return summarySection('routing', msg('device.routing'), summary, (body) => {
    const head = el('tr', {}, [
      el('th', { text: msg('device.routing.from') }),
      el('th', { text: msg('device.routing.toComputer') }),
      el('th', { text: msg('device.routing.toTrsOut') }),
    ]);
    const computer = el('tr', {}, [
      el('th', { text: msg('device.routing.computer') }),
      el('td', { class: 'muted', text: '—' }),
      el('td', {}, [routeSwitch('usb_to_trs', r.usb_to_trs, msg('device.routing.computerToTrs'))]),
    ]);
    const trs = el('tr', {}, [
      el('th', { text: msg('device.routing.trsIn') }),
      el('td', {}, [routeSwitch('trs_to_usb', r.trs_to_usb, msg('device.routing.trsToComputer'))]),
      el('td', {}, [routeSwitch('trs_thru', r.trs_thru, msg('device.routing.trsToTrs'))]),
    ]);
    body.append(el('table', { class: 'routing-table' }, [el('thead', {}, [head]), el('tbody', {}, [computer, trs])]));
    const caution = routingCaution(r);
    if (caution) body.append(el('p', { class: 'hint warn routing-caution', text: msg(`device.routing.${caution}`) }));
  });
}

// The monitor tells the section what it listens to.
function monitorSummary() {
  return places.midiMonitorSummary() ?? msg('device.midi.stopped');
}

export function buildMidi(pane) {
  pane.append(
    routingSection(),
    summarySection('midiMonitor', msg('device.midi'), monitorSummary(), (body) => places.renderMidiMonitor(body)),
  );
}
