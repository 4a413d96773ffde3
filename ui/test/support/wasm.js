// The two WebAssembly modules for node suites: from KORVEN_WASM_DIR (ctest sets it), else the test build.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const wasmDir = process.env.KORVEN_WASM_DIR || fileURLToPath(new URL('../../../build/test/wasm', import.meta.url));

let loader = null;
/** The engine loader's loadEngine, bound to the built module. */
export async function engineLoader() {
  loader ??= await import(pathToFileURL(join(wasmDir, 'korven_engine.mjs')).href);
  return () => loader.loadEngine();
}

export const webCoreBytes = () => readFileSync(join(wasmDir, 'korven_web_core.wasm'));
