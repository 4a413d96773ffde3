// Where the published page keeps its two WebAssembly modules. The page build fills in the hashed names;
// tests and the fixture pages hand their own sources to the loaders instead.
/* global KORVEN_WEB_ASSETS */
const built = typeof KORVEN_WEB_ASSETS === 'object' && KORVEN_WEB_ASSETS ? KORVEN_WEB_ASSETS : {};

export const webAssets = Object.freeze({
  engineLoader: built.engineLoader ?? '/assets/korven_engine.mjs',
  webCore: built.webCore ?? '/assets/korven_web_core.wasm',
});
