#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/un.h>

#include "engine_verbs.h"
#include "sim.h"
#include "unit.h"

uint32_t vnow;
int jitter;
int shipping_image;
char oled_dir[SIM_PATH_MAX] = ".";
char scenario_dir[SIM_PATH_MAX] = ".";

static const char usage_text[] =
    "korven-sim [--flash FILE] [--scenario FILE] [--serve] [--host IP] [--port N] [--unix PATH]\n"
    "           [--oled-out DIR] [--log FILE] [--serial S] [--jitter N] [--shipping]\n"
    "  --flash     config flash image, the three 128 KB slots (created when missing). Default: "
    "korven-flash.bin\n"
    "  --scenario  run a scenario file, then exit unless --serve\n"
    "  --serve     accept a Tobrin connection (default 127.0.0.1:52490) and run in real time\n"
    "  --exit-with-parent  quit when the process that started this one goes away\n"
    "  --jitter    leave out a tick now and then, so now_ms jumps by 2 to N ms (core 1 held up)\n"
    "  --shipping  as a shipped image: INPUT_INJECT does not answer the panel's questions\n";

static void usage(void) {
  fputs(usage_text, stderr);
  exit(2);
}

void sim_exit(int code) {
  flash_file_close();
  if (log_out && log_out != stdout) fclose(log_out);
  exit(code);
}

static uint32_t lcg = 12345;
static unsigned skipped;

uint32_t sim_lcg_next(void) {
  lcg = lcg * 1103515245u + 12345u;
  return lcg;
}

void step_ms(void) {
  if (engine_core1_parked()) {
    engine_adc_stop();
    vnow++;
    return;
  }
  int leave_out = jitter >= 2 && skipped < (unsigned)(jitter - 1) && (sim_lcg_next() & 0x30000u) == 0;
  if (leave_out) {
    skipped++;
  } else {
    skipped = 0;
    unit_tick_1khz(vnow);
  }
  if (vnow % 5 == 0) unit_tick_ui(vnow);
  drain();
  vnow++;
}

static int parse_int(const char* s, long lo, long hi, int* out) {
  char* end;
  errno = 0;
  long v = strtol(s, &end, 10);
  if (errno || end == s || *end || v < lo || v > hi) return 0;
  *out = (int)v;
  return 1;
}

static int boot_app(const char* serial) {
  int loaded = unit_boot(serial);
  unit_set_panel_answer(!shipping_image);
  return loaded;
}

int main(int argc, char** argv) {
  const char* flash_path = "korven-flash.bin";
  const char* scenario = NULL;
  const char* host = "127.0.0.1";
  const char* unix_path = NULL;
  const char* log_path = NULL;
  const char* serial = SIM_DEFAULT_SERIAL;
  int serve = 0, port = 52490, exit_with_parent = 0;

  serve_note_parent();
  signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    int takes_value = !strcmp(a, "--flash") || !strcmp(a, "--scenario") || !strcmp(a, "--host") ||
                      !strcmp(a, "--port") || !strcmp(a, "--unix") || !strcmp(a, "--oled-out") ||
                      !strcmp(a, "--log") || !strcmp(a, "--serial") || !strcmp(a, "--jitter");
    if (takes_value && i + 1 >= argc) usage();
    const char* v = takes_value ? argv[++i] : NULL;
    if (!strcmp(a, "--flash"))
      flash_path = v;
    else if (!strcmp(a, "--scenario"))
      scenario = v;
    else if (!strcmp(a, "--host"))
      host = v;
    else if (!strcmp(a, "--port")) {
      if (!parse_int(v, 0, 65535, &port)) usage();
    } else if (!strcmp(a, "--unix"))
      unix_path = v;
    else if (!strcmp(a, "--oled-out")) {
      if (strlen(v) >= sizeof oled_dir) usage();
      strcpy(oled_dir, v);
    } else if (!strcmp(a, "--log"))
      log_path = v;
    else if (!strcmp(a, "--serial"))
      serial = v;
    else if (!strcmp(a, "--jitter")) {
      if (!parse_int(v, 0, 1000000, &jitter)) usage();
    } else if (!strcmp(a, "--serve"))
      serve = 1;
    else if (!strcmp(a, "--shipping"))
      shipping_image = 1;
    else if (!strcmp(a, "--exit-with-parent"))
      exit_with_parent = 1;
    else
      usage();
  }
  const size_t unix_max = sizeof(((struct sockaddr_un*)0)->sun_path) - 5;
  if (unix_path && strlen(unix_path) > unix_max) {
    fprintf(stderr, "--unix path too long (max %zu bytes)\n", unix_max);
    return 2;
  }

  log_out = stdout;
  if (log_path) {
    log_out = fopen(log_path, "w");
    if (!log_out) {
      perror("log");
      return 2;
    }
  }

  const ks_flash* flash = flash_file_open(flash_path);
  if (!flash) {
    fprintf(stderr, "flash image %s unusable\n", flash_path);
    return 2;
  }
  unit_attach_flash(flash);
  engine_power_start();
  char unit_serial[17];
  snprintf(unit_serial, sizeof unit_serial, "%s", serial);
  int loaded = boot_app(unit_serial);
  logline("boot: config %s (%zu bytes), keyboard=%d", loaded ? "loaded" : "factory default installed",
          unit_stored_length(), unit_keyboard_enabled());
  led_watch_baseline();

  if (scenario) {
    FILE* f = fopen(scenario, "r");
    if (!f) {
      fprintf(stderr, "cannot open scenario %s\n", scenario);
      sim_exit(2);
    }
    const char* slash = strrchr(scenario, '/');
    if (slash) {
      size_t n = (size_t)(slash - scenario);
      if (n > sizeof scenario_dir - 1) n = sizeof scenario_dir - 1;
      memcpy(scenario_dir, scenario, n);
      scenario_dir[n] = 0;
      if (n == 0) strcpy(scenario_dir, "/");
    }
    char line[512];
    while (fgets(line, sizeof line, f)) process_control(line);
    fclose(f);
    if (!serve) sim_exit(0);
  }
  if (!serve_listen(host, port, unix_path)) sim_exit(2);
  serve_run(exit_with_parent);
  return 0;
}
