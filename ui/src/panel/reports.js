// What the unit last reported about its controls, shared by the event poll and the
// panel: full scales, values held aside while a control moves on screen, the left
// half of split knobs and when each control was last moved on screen.

export const reports = {
  fullScales: new Map(), // 'fader:1' -> full scale
  deviceValues: new Map(), // 'fader:1' -> 0..1, the unit's value while the screen moves it
  splitLeft: new Map(), // knob number -> raw value of its left half
  screenMoves: new Map(), // 'fader:1' -> time of the last screen move (ms)
  playingPreset: null, // the preset the unit last said it plays
};

export function clearScales() {
  reports.fullScales.clear();
  reports.splitLeft.clear();
}

export const SCREEN_HOLD_MS = 400;

export function now() {
  return performance.now();
}
