// The OLED settings block of the Device page: contrast, sleep and dim times, the MIDI
// activity line, a picture of the user's own and the display test.
import { msg } from '../messages/index.js';
import { actionButton, el, field, onOffSwitch, section, selectMenu, unitField } from '../widgets/index.js';
import { HEIGHT, WIDTH, frameFromPicture } from './oled.js';
import { framePicture } from './oledPicture.js';
import {
  PICTURE_TYPES,
  PICTURE_UNREADABLE,
  contrastFromPercent,
  contrastPercent,
  dimAfterShown,
  pictureBitmapOffered,
  pictureNote,
  pictureSizeProblem,
  runDisplayTest,
  showPicture,
} from './oledSettingsRules.js';

// The chosen picture and whether the unit shows it live as long as the page.
const picture = { name: null, frame: null, url: '', error: null, gray: 0, shown: false };

const waitMs = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function decodePicture(file) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    return { error: PICTURE_UNREADABLE };
  }
  try {
    const problem = pictureSizeProblem(bitmap.width, bitmap.height);
    if (problem) return { error: problem };
    const canvas = document.createElement('canvas');
    canvas.width = WIDTH;
    canvas.height = HEIGHT;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (!ctx) return { error: PICTURE_UNREADABLE };
    ctx.drawImage(bitmap, 0, 0);
    return frameFromPicture(ctx.getImageData(0, 0, WIDTH, HEIGHT).data);
  } catch {
    return { error: PICTURE_UNREADABLE };
  } finally {
    bitmap.close?.();
  }
}

/** Reads a chosen file into the block's picture; the size refusal wins over a decode. */
export async function takePicture(file) {
  const got = await decodePicture(file);
  const frame = got.frame ?? null;
  Object.assign(picture, {
    name: file.name,
    frame,
    url: frame ? framePicture(frame) : '',
    error: got.error ?? null,
    gray: got.gray ?? 0,
  });
}

// The chooser opens straight from the click (browsers want the user's gesture); only the
// decoding runs as a busy action, so a dismissed chooser never leaves the page busy.
function chooseFile(onFile) {
  const input = el('input', { type: 'file', accept: PICTURE_TYPES, hidden: true });
  input.addEventListener('change', () => {
    input.remove();
    const file = input.files?.[0];
    if (file) onFile(file);
  });
  input.addEventListener('cancel', () => input.remove());
  document.body.append(input);
  input.click();
}

function pictureRow(ctx, redraw) {
  const note = pictureNote(picture);
  const choose = actionButton(msg('oled.picture.choose'), () =>
    chooseFile((file) =>
      ctx.runBusy(async () => {
        await takePicture(file);
        redraw();
      }),
    ),
  );
  const show = actionButton(
    msg('oled.picture.show'),
    () =>
      ctx.runBusy(async () => {
        if (!picture.frame) return;
        await showPicture(ctx.invoke, picture.frame);
        picture.shown = true;
        redraw();
      }),
    { disabled: !picture.frame },
  );
  const release = actionButton(
    msg('oled.picture.release'),
    () =>
      ctx.runBusy(async () => {
        await ctx.invoke('oled_release', {});
        picture.shown = false;
        redraw();
      }),
    { disabled: !picture.shown },
  );
  const image = picture.url
    ? el('img', { class: 'oled-picture', src: picture.url, alt: picture.name ?? '', width: 2 * WIDTH, height: 2 * HEIGHT })
    : null;
  const row = field(msg('oled.picture'), [choose, show, release], note.text);
  const hint = row.querySelector('.hint');
  hint.classList.toggle('warn', note.warning);
  if (image) row.insertBefore(el('div', { class: 'oled-picture-box' }, [image]), hint);
  return row;
}

/**
 * The block. `ctx` holds what the Device page hands in: `oled()` (the configuration's
 * section as it stands, read only), `firmware` (the unit's version text or null), `flags` (its
 * capability flags), `queueEdit(change)` that applies change(oled) through the edit
 * queue, `runBusy(action)` and `invoke(command, args)`.
 */
export function oledSettings(ctx) {
  const host = el('div', { class: 'oled-settings' });
  const redraw = () => host.replaceChildren(...body());
  const edit = (apply) => ctx.queueEdit((oled) => apply(oled));
  const wait = ctx.wait ?? waitMs;

  function body() {
    const oled = ctx.oled() ?? {};
    const rows = [];
    rows.push(
      field(msg('oled.contrast'), [
        unitField(contrastPercent(oled.contrast ?? 128), 0, 100, '%', (p) =>
          edit((o) => {
            o.contrast = contrastFromPercent(p);
          }),
        ),
      ]),
    );
    const sleep = oled.timeout_s ?? 0;
    rows.push(
      field(
        msg('oled.sleep'),
        [unitField(sleep, 0, 3600, 's', (v) => edit((o) => ((o.timeout_s = v), redrawLater())))],
        sleep === 0 ? msg('oled.sleep.never') : null,
      ),
    );
    if (dimAfterShown(ctx.firmware)) {
      const dim = oled.dim_after_s ?? 600;
      rows.push(
        field(
          msg('oled.dim'),
          [unitField(dim, 0, 3600, 's', (v) => edit((o) => ((o.dim_after_s = v), redrawLater())))],
          dim === 0 ? msg('oled.dim.never') : null,
        ),
      );
    }
    const midiOn = Boolean(oled.show_midi_in);
    const channels = [['0', msg('oled.midiIn.every')]];
    for (let n = 1; n <= 16; n++) channels.push([String(n), msg('oled.midiIn.channel', { n })]);
    const channelList = selectMenu(String(oled.midi_in_channel ?? 0), channels, (v) =>
      edit((o) => {
        o.midi_in_channel = Number(v);
      }),
    );
    if (!midiOn) {
      channelList.classList.add('fields-off');
      channelList.inert = true;
      channelList.querySelector('button')?.setAttribute('disabled', '');
    }
    rows.push(
      field(msg('oled.midiIn'), [
        onOffSwitch(midiOn, (on) => edit((o) => ((o.show_midi_in = on), redrawLater()))),
        channelList,
      ]),
    );
    if (pictureBitmapOffered(ctx.flags)) rows.push(pictureRow(ctx, redraw));
    rows.push(
      field('', [
        actionButton(msg('oled.test.action'), () =>
          ctx.runBusy(async () => {
            await runDisplayTest(ctx.invoke, wait);
            picture.shown = false;
            redraw();
          }),
        ),
      ]),
    );
    return rows;
  }

  // Notes that follow a value ("Always on", "Never", the channel list) are redrawn once
  // the edit has been taken into the section the block reads.
  function redrawLater() {
    queueMicrotask(redraw);
  }

  redraw();
  return section('oled', msg('oled.display'), (b) => b.append(host));
}
