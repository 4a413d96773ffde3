/*
 * Carries out one console or scenario line at a time: process_control trims it, picks the verb and
 * either steps the virtual clock or calls a helper. Verbs that act as a host go through request,
 * which encodes a packet, hands it to the unit and decodes the answer without using the socket;
 * others read the unit's state directly. Results come out as log lines, and the two picture verbs
 * also send their picture to the client. Only "quit" tells the caller to stop.
 */
#include "verbs.h"

#include <stdio.h>
#include <string.h>

#include "imgout.h"
#include "kc_config.h"
#include "kp_packet.h"

#define CONFIG_FILE_MAX 0x1FF00
/* A chunk request carries 4 offset bytes, 1 count byte and the text: 4 + 1 + 55 fills the 60
   payload bytes of a report. */
#define CHUNK 55

/* "hid" and "diag" move the counter on; the requests of a config-write share one number. */
static uint8_t next_seq(sim_world* w, int advance) {
  uint8_t s = w->hid_seq;
  /* 254 is followed by 1, so counting gives neither 0 nor 255. */
  if (advance) w->hid_seq = w->hid_seq >= 254 ? 1 : (uint8_t)(w->hid_seq + 1);
  return s;
}

/* A request from inside the harness goes the way a host report goes; its reply stays
 * here. */
static int request(sim_world* w, uint8_t cmd, const uint8_t* payload, size_t n, kp_packet* reply,
                   int advance) {
  kp_packet req;
  memset(&req, 0, sizeof req);
  /* Cleared first so that a caller can log the status even when no reply came. */
  memset(reply, 0, sizeof *reply);
  req.cmd = cmd;
  req.seq = next_seq(w, advance);
  kp_put_bytes(&req, payload, n);
  uint8_t in[64], out[64];
  kp_encode(&req, in);
  if (!unit_hid_request(&w->unit, in, out)) return 0;
  return kp_decode(out, reply);
}

static void verb_hid(sim_world* w, const char* args) {
  /* Room for the command byte and 60 payload bytes: "hid 27 00" asks what verb_diag asks. An empty
     or malformed line sends nothing and logs nothing. */
  uint8_t b[61];
  size_t n;
  if (!hex_scan(args, b, sizeof b, &n) || n == 0) return;
  kp_packet rsp;
  if (!request(w, b[0], b + 1, n - 1, &rsp, 1)) return;
  uint8_t raw[64];
  kp_encode(&rsp, raw);
  char hex[3 * 64 + 1];
  logline(&w->clock, "hid cmd=%02X status=%02X rsp %s", b[0], rsp.status, hex_bytes(hex, raw, 4u + rsp.len));
}

static void verb_diag(sim_world* w) {
  uint8_t zero = 0;
  kp_packet rsp;
  if (!request(w, 0x27, &zero, 1, &rsp, 1) || rsp.status != KP_OK) {
    logline(&w->clock, "diag status=%02X", rsp.status);
    return;
  }
  uint16_t jump_max = 0, gap_max = 0;
  uint32_t jumps = 0, erases = 0, rest = 0;
  /* The first four fields lie back to back: 5 + 4 = 9, 9 + 2 = 11, 11 + 2 = 13. The last one
     stands apart at 29. */
  kp_get_u32(&rsp, 5, &jumps);
  kp_get_u16(&rsp, 9, &jump_max);
  kp_get_u16(&rsp, 11, &gap_max);
  kp_get_u32(&rsp, 13, &erases);
  kp_get_u32(&rsp, 29, &rest);
  logline(&w->clock, "diag now_jumps=%lu now_jump_max_ms=%u frame_gap_max_ms=%u erase_n=%lu rest_waits=%lu",
          (unsigned long)jumps, jump_max, gap_max, (unsigned long)erases, (unsigned long)rest);
}

/* Writes the text in as the host would: begin, chunks, commit. */
static void write_config(sim_world* w, const uint8_t* text, size_t len) {
  uint8_t b[CHUNK + 5];
  uint32_t crc = kp_crc32(text, len);
  /* Length and checksum go low byte first: a length of 300 is sent as 2C 01 00 00. */
  for (int i = 0; i < 4; i++) {
    b[i] = (uint8_t)(len >> (8 * i));
    b[4 + i] = (uint8_t)(crc >> (8 * i));
  }
  kp_packet rsp;
  if (!request(w, 0x12, b, 8, &rsp, 0) || rsp.status != KP_OK) {
    logline(&w->clock, "config-write: WRITE_BEGIN status=%02X", rsp.status);
    return;
  }
  /* 120 bytes go as 55, 55 and 10 at offsets 0, 55 and 110. The first refused chunk ends the write
     without a commit. */
  for (size_t off = 0; off < len; off += CHUNK) {
    size_t n = len - off < CHUNK ? len - off : CHUNK;
    for (int i = 0; i < 4; i++) b[i] = (uint8_t)(off >> (8 * i));
    b[4] = (uint8_t)n;
    memcpy(b + 5, text + off, n);
    if (!request(w, 0x13, b, 5 + n, &rsp, 0) || rsp.status != KP_OK) {
      logline(&w->clock, "config-write: chunk %zu status=%02X", off, rsp.status);
      return;
    }
  }
  request(w, 0x14, NULL, 0, &rsp, 0);
  char hex[3 * 60 + 1];
  logline(&w->clock, "config-write %zu bytes: COMMIT status=%02X payload %s", len, rsp.status,
          hex_bytes(hex, rsp.payload, rsp.len));
  /* Logs and sends what the write caused now, without waiting for the next drain. */
  output_drain(&w->out);
}

static void verb_config_write(sim_world* w, const char* name) {
  char path[2 * SIM_PATH_MAX + 2];
  if (name[0] == '/')
    snprintf(path, sizeof path, "%s", name);
  else
    snprintf(path, sizeof path, "%s/%s", w->scenario_dir, name);
  FILE* f = fopen(path, "rb");
  if (!f) {
    logline(&w->clock, "config-write: cannot open %s", name);
    return;
  }
  uint8_t text[CONFIG_FILE_MAX];
  size_t len = fread(text, 1, sizeof text, f);
  fclose(f);
  write_config(w, text, len);
}

/* Names from a console line end up in file names: plain names only, so nothing is
 * written outside the image folder. */
static int plain_name(const char* name) {
  return name[0] && strchr(name, '/') == NULL && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

static void verb_oled_dump(sim_world* w, const char* name) {
  if (!plain_name(name)) {
    logline(&w->clock, "oled %s: not a plain file name", name);
    return;
  }
  if (!engine_oled_on(&w->engine)) {
    logline(&w->clock, "oled %s display off (panel dark)", name);
    return;
  }
  const uint8_t* fb = unit_oled(&w->unit);
  /* The longest case fits: a folder of 511, a slash, a name of 63, the extension and the end mark
     make 580 of 592 bytes. */
  char pbm[SIM_PATH_MAX + 80], png[SIM_PATH_MAX + 80];
  if (!sim_path_join(pbm, sizeof pbm, w->oled_dir, name, ".pbm") ||
      !sim_path_join(png, sizeof png, w->oled_dir, name, ".png")) {
    logline(&w->clock, "oled %s: file name too long", name);
    return;
  }
  if (!imgout_pbm(pbm, fb)) logline(&w->clock, "oled %s: cannot write %s", name, pbm);
  if (!imgout_png(png, fb)) logline(&w->clock, "oled %s: cannot write %s", name, png);
  logline(&w->clock, "oled %s crc=%08X", name, kp_crc32(fb, SIM_OLED_BYTES));
  for (int page = 0; page < 8; page++) {
    char row[22];
    /* A cell is 6 columns by 8 rows, 48 pixels: none lit is a dot, 1 to 39 a star, 40 or more a
       hash. The 21 cells cover columns 0 to 125; the last two columns are not drawn. */
    for (int k = 0; k < 21; k++) {
      int lit = 0;
      for (int x = 6 * k; x < 6 * k + 6; x++) lit += __builtin_popcount(fb[page * 128 + x]);
      row[k] = lit == 0 ? '.' : lit >= 40 ? '#' : '*';
    }
    row[21] = 0;
    logline(&w->clock, "oled %s row%d %s", name, page, row);
  }
  /* Sent even when the picture has not changed, unlike the mirroring in output_drain. */
  output_picture(&w->out, MSG_OLED, fb, SIM_OLED_BYTES);
}

static void verb_leds(sim_world* w) {
  if (!engine_led_supply_on(&w->engine)) {
    logline(&w->clock, "leds supply off (0 mA)");
    return;
  }
  const uint8_t* c = unit_leds(&w->unit);
  /* Six digits and a blank for each LED; the first has no blank, so 168 bytes are used with the
     end mark. */
  char text[24 * 7 + 1];
  char* p = text;
  for (int i = 0; i < 24; i++)
    p += sprintf(p, "%s%02X%02X%02X", i ? " " : "", c[3 * i], c[3 * i + 1], c[3 * i + 2]);
  logline(&w->clock, "leds %s (%u mA)", text, unit_led_ma(&w->unit));
  output_picture(&w->out, MSG_LEDS, c, SIM_LED_BYTES);
}

static void verb_config(sim_world* w) {
  sim_unit* u = &w->unit;
  unit_flush_pending(u);
  logline(&w->clock, "config %zu bytes crc=%08X preset=%u name=%s", unit_stored_length(u), unit_stored_crc(u),
          unit_active_preset(u), unit_device_name(u));
}

static void verb_config_grep(sim_world* w, const char* word) {
  unit_flush_pending(&w->unit);
  size_t len = 0;
  const uint8_t* t = unit_stored_text(&w->unit, &len);
  size_t at = 0;
  while (t && at < len) {
    size_t end = at;
    while (end < len && t[end] != '\n') end++;
    char line[128];
    /* Only the first 127 bytes of a line are searched and logged. */
    size_t n = end - at < 127 ? end - at : 127;
    memcpy(line, t + at, n);
    line[n] = 0;
    if (n && line[n - 1] == '\r') line[n - 1] = 0;
    if (strstr(line, word)) logline(&w->clock, "config-grep %s", line);
    /* Steps over the newline. A last line without one leaves at = len + 1, which ends the loop
       too. */
    at = end + 1;
  }
}

static void verb_config_bak(sim_world* w) {
  const ks_slots* s = unit_journal(&w->unit);
  /* The index is tested before it is used, as a negative one means there is no backup. */
  if (s->backup < 0 || s->length[s->backup] == 0) {
    logline(&w->clock, "config.bak absent");
    return;
  }
  size_t len = (size_t)s->length[s->backup];
  const uint8_t* text = s->flash.base + (size_t)s->backup * KS_SLOT_SIZE + KS_HEADER_SIZE;
  logline(&w->clock, "config.bak %zu bytes crc=%08X", len, kp_crc32(text, len));
}

static void verb_reload(sim_world* w) {
  int loaded = engine_boot(w, SIM_DEFAULT_SERIAL);
  logline(&w->clock, "reload: stored config %s, preset=%u name=%s",
          loaded ? "valid" : "invalid (factory default installed)", unit_active_preset(&w->unit),
          unit_device_name(&w->unit));
}

static void verb_led_watch(sim_world* w, const char* line, const char* which) {
  sim_output* o = &w->out;
  uint8_t led;
  if (strcmp(which, "all") == 0) {
    o->led_watch = 0xFFFFFF;
  } else if (strcmp(which, "none") == 0) {
    o->led_watch = 0;
  } else if (kc_key_id_parse(which, &led)) {
    o->led_watch |= 1u << led;
  } else {
    logline(&w->clock, "unknown command: %s", line);
    return;
  }
  output_led_baseline(o);
}

int process_control(sim_world* w, const char* raw) {
  while (*raw == ' ' || *raw == '\t') raw++;
  char line[512];
  snprintf(line, sizeof line, "%s", raw);
  size_t n = strlen(line);
  while (n && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ')) line[--n] = 0;
  if (n == 0 || line[0] == '#') return VERB_GO_ON;

  int a;
  char w1[64];
  /* "at 500" at millisecond 200 makes 300 steps, and none when the time has passed; "wait 500"
     adds 500 from wherever the clock stands. */
  if (sscanf(line, "at %d", &a) == 1) {
    while ((int32_t)w->clock.now < a) engine_step_ms(w);
  } else if (sscanf(line, "wait %d", &a) == 1) {
    for (int i = 0; i < a; i++) engine_step_ms(w);
  } else if (strcmp(line, "diag") == 0) {
    verb_diag(w);
  } else if (strncmp(line, "hid", 3) == 0 && (line[3] == ' ' || line[3] == '\t' || line[3] == 0)) {
    /* The test above also looks at the character after the word, so a longer word beginning with
       hid is left for the later branches. */
    verb_hid(w, line + 3);
  } else if (sscanf(line, "config-write %63s", w1) == 1) {
    verb_config_write(w, w1);
  } else if (sscanf(line, "oled dump %63s", w1) == 1) {
    verb_oled_dump(w, w1);
  } else if (strcmp(line, "leds") == 0) {
    verb_leds(w);
  } else if (sscanf(line, "led-watch %63s", w1) == 1) {
    verb_led_watch(w, line, w1);
  } else if (sscanf(line, "events %63s", w1) == 1) {
    /* A word other than "on" switches events off, in the log and in the unit together. */
    w->out.watch_events = strcmp(w1, "on") == 0;
    unit_set_control_events(&w->unit, w->out.watch_events);
  } else if (strcmp(line, "config") == 0) {
    verb_config(w);
  } else if (sscanf(line, "config-grep %63s", w1) == 1) {
    verb_config_grep(w, w1);
  } else if (strcmp(line, "config-bak") == 0) {
    verb_config_bak(w);
  } else if (strcmp(line, "reload") == 0) {
    verb_reload(w);
  } else if (strncmp(line, "echo ", 5) == 0) {
    logline(&w->clock, "echo %s", line + 5);
  } else if (strcmp(line, "quit") == 0) {
    return VERB_QUIT;
  } else if (!engine_verb(w, line)) {
    /* engine_verb is asked last, so the names above win over its own. */
    logline(&w->clock, "unknown command: %s", line);
  }
  return VERB_GO_ON;
}
