export * from './store.js';
export { deepEqual, mergeThreeWay } from './merge.js';
export { errorText, errorDetail, errorNotice, isTransportError } from './errors.js';
