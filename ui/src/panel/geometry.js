// From panel units (x from the centre line, y upward) to the drawing's user units
// (x from the left edge, y downward) with the empty bands of the plate squeezed.

export const DRAWING_WIDTH = 112;
export const DRAWING_HEIGHT = 277.12;

// Panel y, drawing y: band by band from the top edge, each kept at its share.
const STOPS = (() => {
  const bands = [
    [152.5, 142, 0.4],
    [142, -33, 1],
    [-33, -49, 0.62],
    [-49, -104, 1],
    [-104, -120, 0.5],
    [-120, -140, 1],
    [-140, -152.5, 0.4],
  ];
  const stops = [[152.5, 0]];
  let at = 0;
  for (const [top, bottom, keep] of bands) {
    at += (top - bottom) * keep;
    stops.push([bottom, Math.round(at * 1e6) / 1e6]);
  }
  return stops;
})();

export function drawingX(x) {
  return x + 56;
}

export function panelX(dx) {
  return dx - 56;
}

export function drawingY(y) {
  if (y >= STOPS[0][0]) return STOPS[0][1] - (y - STOPS[0][0]);
  for (let i = 1; i < STOPS.length; i++) {
    const [top, dTop] = STOPS[i - 1];
    const [bottom, dBottom] = STOPS[i];
    if (y >= bottom) return dTop + ((top - y) / (top - bottom)) * (dBottom - dTop);
  }
  const [last, dLast] = STOPS[STOPS.length - 1];
  return dLast + (last - y);
}

export function panelY(dy) {
  if (dy <= STOPS[0][1]) return STOPS[0][0] - (dy - STOPS[0][1]);
  for (let i = 1; i < STOPS.length; i++) {
    const [top, dTop] = STOPS[i - 1];
    const [bottom, dBottom] = STOPS[i];
    if (dy <= dBottom) return top - ((dy - dTop) / (dBottom - dTop)) * (top - bottom);
  }
  const [last, dLast] = STOPS[STOPS.length - 1];
  return last - (dy - dLast);
}

export const FADER_CENTRE = -77.6;
export const FADER_TRAVEL = 45;

// A fader's position for a pointer at panel y.
export function faderValueAt(y) {
  const v = (y - FADER_CENTRE) / FADER_TRAVEL + 0.5;
  return v < 0 ? 0 : v > 1 ? 1 : v;
}

// A knob turned by a vertical drag: 40 units of travel cover the whole turn.
export function knobValueAfter(start, travelUp) {
  let v = start - travelUp / 40;
  if (Math.abs(v - 0.5) <= 0.03) v = 0.5;
  return v < 0 ? 0 : v > 1 ? 1 : v;
}
