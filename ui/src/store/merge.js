function missing(v) {
  return v === null || v === undefined;
}

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// Null and absent members are the same thing on both sides.
export function deepEqual(a, b) {
  if (missing(a) || missing(b)) return missing(a) && missing(b);
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((x, i) => deepEqual(x, b[i]));
  }
  if (isObject(a) || isObject(b)) {
    if (!isObject(a) || !isObject(b)) return false;
    const names = new Set([...Object.keys(a), ...Object.keys(b)]);
    for (const n of names) if (!deepEqual(a[n], b[n])) return false;
    return true;
  }
  return a === b;
}

function copy(v) {
  return missing(v) ? null : structuredClone(v);
}

export function mergeThreeWay(base, theirs, mine) {
  if (deepEqual(mine, base) || (missing(mine) && missing(theirs))) return copy(theirs);
  if (deepEqual(theirs, base) || deepEqual(theirs, mine)) return copy(mine);
  if (isObject(base) && isObject(theirs) && isObject(mine)) {
    const out = {};
    const names = new Set([...Object.keys(base), ...Object.keys(theirs), ...Object.keys(mine)]);
    for (const n of names) {
      const v = mergeThreeWay(base[n] ?? null, theirs[n] ?? null, mine[n] ?? null);
      if (!missing(v)) out[n] = v;
    }
    return out;
  }
  if (Array.isArray(base) && Array.isArray(theirs) && Array.isArray(mine) && base.length === theirs.length && theirs.length === mine.length) {
    return base.map((b, i) => mergeThreeWay(b, theirs[i], mine[i]));
  }
  return copy(mine);
}
