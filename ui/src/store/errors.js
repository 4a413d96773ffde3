import { CommandError } from '../backend/desktop.js';

export function errorText(error) {
  if (error && typeof error === 'object' && typeof error.message === 'string') return error.message;
  return String(error);
}

export function errorDetail(error) {
  return error instanceof CommandError && error.detail ? error.detail : undefined;
}

export function errorNotice(error) {
  const notice = { tone: 'error', text: errorText(error) };
  const detail = errorDetail(error);
  if (detail) {
    notice.detail = detail;
    console.warn(detail);
  }
  return notice;
}

const TRANSPORT = ['transporterror', 'disconnected', 'transport failed', 'did not answer in time', 'notallowederror', 'notfounderror'];

export function isTransportError(error) {
  const name = error && typeof error === 'object' && error.name ? String(error.name) : '';
  const text = error && typeof error === 'object' && typeof error.message === 'string' ? error.message : String(error);
  const hay = `${name} ${text}`.toLowerCase();
  return TRANSPORT.some((t) => hay.includes(t));
}
