export function calibrationScreen(_container, _title = true) {}
