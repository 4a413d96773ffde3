// The Device page: the unit's title over a list of categories. The Calibration and
// Files categories live here; the others come in through `places.deviceCategories()`.

import { msg } from '../messages/index.js';
import { store, requestRender } from '../store/index.js';
import { el } from '../widgets/dom.js';
import { categoryTabs } from '../widgets/categories.js';
import { places, providePlaces } from '../frame/places.js';
import { connectedDevices, virtualName } from '../frame/devices.js';
import { presetFilesSections } from '../presets/presetScreens.js';
import { calibrationScreen } from '../calibration/calibrationScreen.js';

export const CATEGORY_ORDER = ['general', 'lights', 'display', 'midi', 'calibration', 'firmware', 'files'];

// A user's name first; an unnamed virtual or simulated unit is the virtual one; then the serial.
export function deviceTitle(unit, connection, virtualWord) {
  if (unit && unit.name) return unit.name;
  const simulated = Boolean((unit && (unit.simulated || unit.id === 'virtual')) || connection?.description?.simulated);
  if (simulated) return virtualWord;
  const serial = (unit && unit.serial) || connection?.version?.serial;
  return serial || msg('device.identity');
}

// Categories in the page's order; one the order does not know goes last, as it came.
export function orderCategories(categories) {
  const rank = (c) => {
    const i = CATEGORY_ORDER.indexOf(c.id);
    return i < 0 ? CATEGORY_ORDER.length : i;
  };
  return categories
    .map((c, i) => ({ c, i }))
    .sort((a, b) => rank(a.c) - rank(b.c) || a.i - b.i)
    .map(({ c }) => c);
}

export function calibrationSummary(config) {
  const rows = config?.calibration?.fader;
  const n = Array.isArray(rows) ? rows.length : 0;
  return n > 0 ? msg('cal.stored', { n }) : msg('cal.notStored');
}

function ownCategories() {
  return [
    {
      id: 'calibration',
      label: msg('device.category.calibration'),
      summary: calibrationSummary(store.config),
      build: (pane) => calibrationScreen(pane, false),
    },
    {
      id: 'files',
      label: msg('device.category.file'),
      summary: null,
      build: (pane) => presetFilesSections(pane),
    },
  ];
}

export function renderDevicePage(container) {
  const unit = connectedDevices().find((u) => u.selected) ?? null;
  container.append(el('h1', { class: 'device-title', text: deviceTitle(unit, store.connection, virtualName()) }));
  const categories = orderCategories([...places.deviceCategories(), ...ownCategories()]);
  container.append(categoryTabs('device', categories, () => requestRender()));
}

providePlaces({ renderDevicePage });
