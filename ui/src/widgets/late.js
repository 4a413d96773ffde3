// Answers that arrive after the unit they belong to was let go of are dropped.
export class Generation {
  constructor() {
    this.n = 0;
  }
  get current() {
    return this.n;
  }
  bump() {
    this.n += 1;
    return this.n;
  }
  isCurrent(value) {
    return value === this.n;
  }
}

export function singleFlight(task) {
  let running = false;
  return async (...args) => {
    if (running) return false;
    running = true;
    try {
      await task(...args);
      return true;
    } finally {
      running = false;
    }
  };
}

export async function unlessStale(generation, stillWanted, fetch) {
  const at = generation.current;
  const value = await fetch();
  if (!generation.isCurrent(at) || !stillWanted()) return 'stale';
  return value;
}

export const MIN_PROTOCOL = 2;

export function protocolTooOld(version) {
  return Boolean(version) && Number(version.protocol_version) < MIN_PROTOCOL;
}

const VERSION = /^([0-9]+)\.([0-9]+)\.([0-9]+)$/;

export function compareVersions(a, b) {
  const ma = VERSION.exec(String(a));
  const mb = VERSION.exec(String(b));
  if (!ma || !mb) return 'unknown';
  for (let i = 1; i <= 3; i++) {
    const x = Number(ma[i]);
    const y = Number(mb[i]);
    if (x !== y) return x > y ? 'current' : 'behind';
  }
  return 'current';
}
