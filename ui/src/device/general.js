// The General category: names, channel, USB and what happens on a preset or shift change.
import { msg } from '../messages/index.js';
import { store } from '../store/index.js';
import { el, field, intField, layerSwitch, selectMenu, selectMixed, MIXED, onOffSwitch, validatedText, actionButton } from '../widgets/index.js';
import { countOwnChannels, editFader, editPot, editPreset, FADERS, POTS, PRESETS, oneTo, setAllChannels } from '../editor/defaults.js';
import { queueConfigEdit } from '../frame/queue.js';
import { unitsSharingUsbName, usbNamesOnBus, connectedDevices } from '../frame/devices.js';
import {
  DEFAULT_NAME,
  DEVICE_NAME_MAX,
  PORT_NAME_MAX,
  commonPickup,
  layoutOffered,
  pageChangeSummary,
  portNameProblem,
  portNameValue,
  sharedNameOffer,
} from './rules.js';
import { summarySection } from './section.js';

const section = (c) => c ?? {};

function setUsbName(config, name) {
  config.usb = section(config.usb);
  if (name === null) delete config.usb.name;
  else config.usb.name = name;
}

function namesSection() {
  const config = store.config;
  const device = section(config.device);
  const usb = section(config.usb);
  return summarySection('general', msg('device.category.general'), '', (body) => {
    body.append(
      field(msg('device.name'), [
        validatedText(device.name === DEFAULT_NAME ? '' : device.name ?? '', (text) =>
          queueConfigEdit((c) => {
            c.device = section(c.device);
            const t = text.trim();
            if (t === '' || t === DEFAULT_NAME) delete c.device.name;
            else c.device.name = t;
          }),
        { placeholder: DEFAULT_NAME, maxLength: DEVICE_NAME_MAX },
        ),
      ]),
      field(msg('device.usb.nameField'), [
        validatedText(usb.name ?? '', (text) => queueConfigEdit((c) => setUsbName(c, portNameValue(text))), {
          placeholder: DEFAULT_NAME,
          maxLength: PORT_NAME_MAX,
          validate: (t) => (portNameProblem(t) ? msg('valid.usbName') : null),
        }),
      ]),
    );
    const serial = store.connection?.version?.serial;
    const unit = connectedDevices().find((u) => u.selected);
    const offer = sharedNameOffer({ shared: unitsSharingUsbName(serial), portName: usb.name, tag: unit?.tag, namesOnBus: usbNamesOnBus() });
    if (offer) {
      body.append(
        el('div', { class: 'note shared-name' }, [
          el('span', { text: msg('device.usb.shared', { n: offer.count, name: offer.current }) }),
          actionButton(msg('device.usb.rename', { name: offer.name }), () => queueConfigEdit((c) => setUsbName(c, offer.name))),
        ]),
      );
    }
    body.append(
      field(msg('presets.midiChannel'), [
        intField(device.midi_channel ?? 1, 1, 16, (n) =>
          queueConfigEdit((c) => {
            c.device = section(c.device);
            c.device.midi_channel = n;
          }),
        ),
      ]),
    );
    const p = store.editingPreset;
    const own = countOwnChannels(config, p);
    if (own > 0) {
      body.append(
        el('div', { class: 'note channel-caution' }, [
          el('span', { text: own === 1 ? msg('device.channel.ownOne', { p }) : msg('device.channel.own', { n: own, p }) }),
          actionButton(msg('device.channel.follow', { p }), () => queueConfigEdit((c) => setAllChannels(c, p, 0))),
        ]),
      );
    }
  });
}

function usbSection() {
  const config = store.config;
  const usb = section(config.usb);
  const parts = [];
  if (usb.name && usb.name !== DEFAULT_NAME) parts.push(usb.name);
  if (usb.keyboard_enabled) parts.push(msg('device.usb.keyboardCheck'));
  const summary = parts.length ? parts.join(', ') : msg('device.lock.none');
  return summarySection('usb', msg('device.usb'), summary, (body) => {
    body.append(
      field(
        msg('device.usb.keyboardField'),
        [
          onOffSwitch(Boolean(usb.keyboard_enabled), (on) =>
            queueConfigEdit((c) => {
              c.usb = section(c.usb);
              c.usb.keyboard_enabled = on;
            }),
          ),
        ],
        msg('device.usb.keyboardRestart'),
      ),
    );
    if (layoutOffered(config, store.connection?.version?.firmware)) {
      body.append(
        field(msg('device.usb.layout'), [
          layerSwitch(
            usb.keyboard_layout === 'jis' ? 'jis' : 'us',
            [
              ['us', msg('device.usb.layout.us')],
              ['jis', msg('device.usb.layout.jis')],
            ],
            (v) =>
              queueConfigEdit((c) => {
                c.usb = section(c.usb);
                if (v === 'us') delete c.usb.keyboard_layout;
                else c.usb.keyboard_layout = v;
              }),
          ),
        ]),
      );
    }
  });
}

const PICKUPS = () => [
  ['jump', msg('pickup.jump')],
  ['pickup', msg('pickup.pickup')],
  ['scale', msg('pickup.scale')],
];

function setEveryPickup(config, pickup) {
  for (const n of oneTo(PRESETS)) {
    const preset = editPreset(config, n);
    for (const i of oneTo(FADERS)) editFader(preset, i).pickup = pickup;
    for (const i of oneTo(POTS)) editPot(preset, i).pickup = pickup;
  }
}

function pageChangeSection() {
  const config = store.config;
  const device = section(config.device);
  const summary = pageChangeSummary(device)
    .map(([key, mode]) => (mode ? `${msg(key)} ${msg(`pickup.${mode}`)}` : msg(key)))
    .join(', ');
  const pickup = commonPickup(config);
  const setDevice = (key, value, dflt) =>
    queueConfigEdit((c) => {
      c.device = section(c.device);
      if (value === dflt) delete c.device[key];
      else c.device[key] = value;
    });
  return summarySection('pageChange', msg('device.pageChange'), summary, (body) => {
    body.append(
      field(msg('device.held'), [
        layerSwitch(
          device.held_keys ?? 'keep',
          [
            ['keep', msg('device.held.keep')],
            ['follow', msg('device.held.follow')],
          ],
          (v) => setDevice('held_keys', v, 'keep'),
        ),
      ]),
      field(msg('device.latched'), [
        layerSwitch(
          device.latched_toggles ?? 'keep',
          [
            ['keep', msg('device.latched.keep')],
            ['off', msg('device.latched.off')],
          ],
          (v) => setDevice('latched_toggles', v, 'keep'),
        ),
      ]),
      field(msg('device.presetPickup'), [
        selectMixed(pickup ?? MIXED, PICKUPS(), (v) => queueConfigEdit((c) => setEveryPickup(c, v)), msg('device.presetPickup.mixed'), false),
      ]),
      field(msg('device.shiftPickup'), [
        selectMenu(
          device.shift_pickup ?? 'control',
          [['control', msg('device.shiftPickup.control')], ...PICKUPS()],
          (v) => setDevice('shift_pickup', v, 'control'),
          false,
        ),
      ]),
    );
  });
}

export function buildGeneral(pane) {
  pane.append(namesSection(), usbSection(), pageChangeSection());
}
