// Names in and out of preset documents and the file names proposed for them.

const PRESET_HEADER = /^\[\[preset\]\][ \t]*$/;
const NAME_LINE = /^[ \t]*name[ \t]*=[ \t]*"((?:[^"\\\r\n]|\\.)*)"/;

export function isPresetDocument(text) {
  return String(text ?? '')
    .split('\n')
    .some((line) => PRESET_HEADER.test(line.replace(/\r$/, '')));
}

// The first name line after the first preset header; null when there is none.
export function presetNameOf(text) {
  const lines = String(text ?? '').split('\n').map((line) => line.replace(/\r$/, ''));
  const start = lines.findIndex((line) => PRESET_HEADER.test(line));
  if (start < 0) return null;
  for (const line of lines.slice(start + 1)) {
    const m = NAME_LINE.exec(line);
    if (m) return m[1].replace(/\\(.)/g, '$1');
  }
  return null;
}

const RESERVED = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;

// A name every file system takes: no characters they refuse, no reserved device name.
export function presetFileName(name) {
  let base = String(name ?? '')
    // eslint-disable-next-line no-control-regex
    .replace(/[<>:"/\\|?*\u0000-\u001f\u007f\s]+/g, '-')
    .replace(/-{2,}/g, '-')
    .replace(/^[-.]+|[-.]+$/g, '');
  if (base === '') base = 'preset';
  if (RESERVED.test(base)) base += '-preset';
  return `${base}.toml`;
}

// A file's name without a final ".toml", whatever its case.
export function fileStem(path) {
  const name = shownPath(path).split(/[/\\]/).pop();
  return name.replace(/\.toml$/i, '');
}

// A file that went through the browser is named as the user knows it: the web version's file ids carry a
// prefix the user never chose, and the loopback app keeps an upload or a download in a folder of its run
// ("korven-files-" and six characters, then the dialog's number) that the user never sees.
const THROUGH_BROWSER = /^web-(?:file:\d+\/|save:)|^.*\/korven-files-[A-Za-z0-9]{6}\/\d+\/(?=[^/]+$)/;

export function shownPath(path) {
  return String(path ?? '').replace(THROUGH_BROWSER, '');
}
