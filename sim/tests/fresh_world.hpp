// A fresh korven-sim world for tests that drive its parts without the program: the unit boots on an
// empty flash journal in memory, and the log is kept.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../firmware/tests/unit_bench.hpp"

extern "C" {
#include "../src/world.h"
}

namespace simtest {

struct FreshWorld {
  unittest::RamFlash ram;
  ks_flash flash{ram.mem.data(), unittest::RamFlash::erase, unittest::RamFlash::program, &ram};
  sim_world* w = sim_world_new();
  char* log_text = nullptr;
  size_t log_size = 0;
  size_t seen = 0;

  FreshWorld() {
    w->clock.log = open_memstream(&log_text, &log_size);
    unit_attach_flash(&w->unit, &flash);
    engine_boot(w, SIM_DEFAULT_SERIAL);
    clear();
  }
  ~FreshWorld() {
    sim_world_free(w);  // closes the log
    std::free(log_text);
  }
  FreshWorld(const FreshWorld&) = delete;
  FreshWorld& operator=(const FreshWorld&) = delete;

  // The log's messages (without "t=N ") since the last clear.
  std::vector<std::string> lines() {
    std::fflush(w->clock.log);
    std::vector<std::string> v;
    std::string text(log_text + seen, log_size - seen);
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string l = text.substr(at, end - at);
      v.push_back(l.substr(l.find(' ') + 1));
    }
    return v;
  }
  void clear() {
    std::fflush(w->clock.log);
    seen = log_size;
  }
};

}  // namespace simtest
