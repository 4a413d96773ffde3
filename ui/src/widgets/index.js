export { el, svgEl, listen, morph } from './dom.js';
export { icon } from './icons.js';
export { numericText, makeNumeric, markRefused, revertOnEscape } from './numeric.js';
export {
  MIXED,
  commonValue,
  field,
  controlRow,
  choiceHint,
  intField,
  intFieldMixed,
  unitField,
  decimalField,
  textField,
  validatedText,
  normaliseColour,
  colorField,
  toggleButton,
  toggleMixed,
  actionButton,
  section,
  partsLine,
  layerSwitch,
  onOffSwitch,
  removeButton,
} from './fields.js';
export {
  selectMenu,
  selectMixed,
  openPopup,
  placePopup,
  closeMenus,
  menuKeys,
  buildMenu,
  menuButton,
  openContextMenu,
  installPopupListeners,
} from './popup.js';
export { categoryTabs, saveCategory, shownCategory } from './categories.js';
export { holdInput, onInputReleased, inputHeld } from './hold.js';
export {
  PANEL_WIDTH,
  PANEL_HEIGHT,
  PANEL_LAYOUT,
  keyIds,
  ledIndex,
  keyOrdinal,
  keyNumber,
  keysByNumber,
  isPresent,
  controlIds,
  neighbourControl,
  controlsInBox,
} from './geometry.js';
export { Generation, singleFlight, unlessStale, MIN_PROTOCOL, protocolTooOld, compareVersions } from './late.js';
