/*
 * Starts the simulator: options are read, the world is made, its flash image is opened and the
 * unit booted over it, then a scenario, the server or both run. The flash has to be attached
 * before the boot, because the stored settings are loaded from it. A scenario runs first; serving
 * follows when asked for and lasts until "quit" or the parent's end. Exit code 2 stands for a
 * setup that failed.
 */
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/un.h>
#include <unistd.h>

#include "server.h"
#include "verbs.h"
#include "world.h"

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

/* strtol reports overflow only through errno, which is why it is cleared first. "12x" stops at the
   x and "" converts nothing; both give 0, as does a value outside lo to hi, and *out then keeps
   its old value. */
static int parse_int(const char* s, long lo, long hi, int* out) {
  char* end;
  errno = 0;
  long v = strtol(s, &end, 10);
  if (errno || end == s || *end || v < lo || v > hi) return 0;
  *out = (int)v;
  return 1;
}

/* The strings point into argv or at literals, so nothing here is freed. */
typedef struct options {
  const char* flash_path;
  const char* scenario;
  const char* host;
  const char* unix_path;
  const char* log_path;
  const char* serial;
  const char* oled_dir;
  int serve, port, exit_with_parent, jitter, shipping;
} options;

static options parse_options(int argc, char** argv) {
  options o = {"korven-flash.bin", NULL, "127.0.0.1", NULL, NULL, SIM_DEFAULT_SERIAL, ".", 0, 52490, 0, 0, 0};
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    int takes_value = !strcmp(a, "--flash") || !strcmp(a, "--scenario") || !strcmp(a, "--host") ||
                      !strcmp(a, "--port") || !strcmp(a, "--unix") || !strcmp(a, "--oled-out") ||
                      !strcmp(a, "--log") || !strcmp(a, "--serial") || !strcmp(a, "--jitter");
    /* usage exits, so v is a real string for each option that takes one. The next word is taken as
       it is: "--flash --serve" names a file called "--serve". */
    if (takes_value && i + 1 >= argc) usage();
    const char* v = takes_value ? argv[++i] : NULL;
    if (!strcmp(a, "--flash"))
      o.flash_path = v;
    else if (!strcmp(a, "--scenario"))
      o.scenario = v;
    else if (!strcmp(a, "--host"))
      o.host = v;
    else if (!strcmp(a, "--port")) {
      if (!parse_int(v, 0, 65535, &o.port)) usage();
    } else if (!strcmp(a, "--unix"))
      o.unix_path = v;
    else if (!strcmp(a, "--oled-out")) {
      /* run copies this with strcpy into a field of SIM_PATH_MAX bytes, so a longer name has to be
         refused here. */
      if (strlen(v) >= SIM_PATH_MAX) usage();
      o.oled_dir = v;
    } else if (!strcmp(a, "--log"))
      o.log_path = v;
    else if (!strcmp(a, "--serial"))
      o.serial = v;
    else if (!strcmp(a, "--jitter")) {
      if (!parse_int(v, 0, 1000000, &o.jitter)) usage();
    } else if (!strcmp(a, "--serve"))
      o.serve = 1;
    else if (!strcmp(a, "--shipping"))
      o.shipping = 1;
    else if (!strcmp(a, "--exit-with-parent"))
      o.exit_with_parent = 1;
    else
      usage();
  }
  return o;
}

/* The scenario's lines in order; its folder is where its relative file names are. The program's exit
 * code when it ends here (2 when the file cannot be opened, 0 after "quit"), -1 when it goes on. */
static int run_scenario(sim_world* w, const char* scenario) {
  FILE* f = fopen(scenario, "r");
  if (!f) {
    fprintf(stderr, "cannot open scenario %s\n", scenario);
    return 2;
  }
  const char* slash = strrchr(scenario, '/');
  if (slash) {
    /* "tests/a.txt" gives n = 5 and the folder "tests"; "/a.txt" gives n = 0, which is turned into
       "/" below. */
    size_t n = (size_t)(slash - scenario);
    if (n > sizeof w->scenario_dir - 1) n = sizeof w->scenario_dir - 1;
    memcpy(w->scenario_dir, scenario, n);
    w->scenario_dir[n] = 0;
    if (n == 0) strcpy(w->scenario_dir, "/");
  }
  char line[512];
  int go_on = VERB_GO_ON;
  while (go_on == VERB_GO_ON && fgets(line, sizeof line, f)) go_on = process_control(w, line);
  fclose(f);
  return go_on == VERB_QUIT ? 0 : -1;
}

static int run(sim_world* w, const options* o, pid_t parent) {
  const size_t unix_max = sizeof(((struct sockaddr_un*)0)->sun_path) - 5;
  /* serve_listen copies the path into sun_path without a check of its own, so a long one must stop
     here. */
  if (o->unix_path && strlen(o->unix_path) > unix_max) {
    fprintf(stderr, "--unix path too long (max %zu bytes)\n", unix_max);
    return 2;
  }
  strcpy(w->oled_dir, o->oled_dir);
  w->jitter = o->jitter;
  w->shipping_image = o->shipping;
  w->clock.log = stdout;
  if (o->log_path) {
    w->clock.log = fopen(o->log_path, "w");
    if (!w->clock.log) {
      perror("log");
      return 2;
    }
  }

  const ks_flash* flash = flash_file_open(&w->flash, o->flash_path);
  if (!flash) {
    fprintf(stderr, "flash image %s unusable\n", o->flash_path);
    return 2;
  }
  unit_attach_flash(&w->unit, flash);
  /* A serial longer than 16 characters is cut to fit. */
  char unit_serial[17];
  snprintf(unit_serial, sizeof unit_serial, "%s", o->serial);
  int loaded = engine_boot(w, unit_serial);
  logline(&w->clock, "boot: config %s (%zu bytes), keyboard=%d",
          loaded ? "loaded" : "factory default installed", unit_stored_length(&w->unit),
          unit_keyboard_enabled(&w->unit));
  output_led_baseline(&w->out);

  if (o->scenario) {
    int code = run_scenario(w, o->scenario);
    /* A "quit" or a scenario that cannot be opened ends the program even with --serve. Without a
       scenario the server starts whether or not --serve was given. */
    if (code >= 0) return code;
    if (!o->serve) return 0;
  }
  sim_server server;
  if (!serve_listen(&server, w, o->host, o->port, o->unix_path)) return 2;
  serve_run(&server, w, parent);
  return 0;
}

int main(int argc, char** argv) {
  /* The parent is noted first thing, before it has a chance to go away. */
  pid_t parent = getppid();
  /* A write to a closed pipe or socket then fails with an error instead of ending the process. */
  signal(SIGPIPE, SIG_IGN);
  options o = parse_options(argc, argv);
  sim_world* w = sim_world_new();
  if (!w) {
    perror("korven-sim");
    return 2;
  }
  /* 0 switches off serve_run's check for the parent. */
  int code = run(w, &o, o.exit_with_parent ? parent : 0);
  sim_world_free(w);
  return code;
}
