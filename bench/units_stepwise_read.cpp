// Reads a 100 KB stored document from korven-sim (started as the virtual unit) both ways the app can: with
// the stepwise read, which takes the state lock per report and pauses 0.1 ms between, and with
// Client::read_config straight through. Prints the time per read of each and their ratio. Goal: the stepwise
// read within 1.5x of the direct one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/stepwise.hpp"
#include "device/config_write.hpp"
#include "kc_write.h"
#include "state/app_state.hpp"
#include "units/virtual_device.hpp"

namespace {

using Steady = std::chrono::steady_clock;

std::string document_of(std::size_t size) {
  std::string t(200000, '\0');
  t.resize(kc_write_factory_text(t.data(), t.size()));
  while (t.size() + 64 < size) t += "# ............................................................\n";
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  using namespace korven;
  using namespace korven::app;
  setenv("KORVEN_SIM", KORVEN_SIM_PATH, 1);
  char tmpl[] = "/tmp/korven-bench-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);

  int rc = 0;
  {
    std::optional<std::string> set_aside;
    auto sim = virtual_device::spawn(dir, set_aside);
    if (!sim) {
      std::fprintf(stderr, "korven-sim did not start: %s\n", sim.error().view().message.c_str());
      return 1;
    }
    AppState state = AppState::make_default();
    if (!state.lock()->connect_socket(sim->socket().string())) {
      std::fprintf(stderr, "no connection to korven-sim\n");
      return 1;
    }

    const std::string doc = document_of(100 * 1024);
    {
      auto inner = state.lock();
      Client& client = *inner->client;
      auto write = ConfigWrite::begin(client, as_bytes(doc));
      bool done = false;
      while (write && !done) {
        auto step = write->step(client, *state.clock);
        if (!step) break;
        done = step->finished;
      }
      if (!done) {
        std::fprintf(stderr, "the document could not be written\n");
        return 1;
      }
    }

    const int rounds = 10;
    const UnitRef unit = *selected_unit(*state.lock());
    std::vector<double> direct, stepwise;
    for (int i = 0; i < rounds && rc == 0; ++i) {
      auto t0 = Steady::now();
      auto a = state.lock()->client->read_config();
      auto t1 = Steady::now();
      auto b = read_config_stepwise(state, unit);
      auto t2 = Steady::now();
      if (!a || !b || *a != doc || *b != doc) {
        std::fprintf(stderr, "a read failed or differed\n");
        rc = 1;
      }
      direct.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      stepwise.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    if (rc == 0) {
      const double d = median(direct), s = median(stepwise);
      std::printf("read of a %zu-byte document, median of %d:\n", doc.size(), rounds);
      std::printf("  Client::read_config:   %.1f ms\n", d);
      std::printf("  read_config_stepwise:  %.1f ms\n", s);
      std::printf("  ratio %.2f; goal within 1.5x: %s\n", s / d, s <= 1.5 * d ? "met" : "NOT met");
      // What the ratio is made of: the report round trip against the pause between steps as this machine
      // actually sleeps it.
      const double reports = static_cast<double>(doc.size() + 54) / 55.0 + 1.0;
      auto t0 = Steady::now();
      for (int i = 0; i < 1000; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
      const double pause_us = std::chrono::duration<double, std::micro>(Steady::now() - t0).count() / 1000.0;
      std::printf("  per report: round trip %.0f us, 0.1 ms pause as slept %.0f us\n", d * 1000.0 / reports,
                  pause_us);
    }
  }
  std::filesystem::remove_all(dir);
  return rc;
}
