// A fresh korven-sim world for tests that drive its parts without the program: the unit boots on an
// empty flash journal in memory, and the log is kept.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include "../src/world.h"
}

namespace simtest {

struct Journal {
  std::vector<uint8_t> mem = std::vector<uint8_t>(KS_FLASH_SIZE, 0xFF);
  ks_flash flash{mem.data(), erase, program, this};
  static int erase(void* u, uint32_t off) {
    std::memset(&static_cast<Journal*>(u)->mem[off], 0xFF, KS_SECTOR_SIZE);
    return 1;
  }
  static int program(void* u, uint32_t off, const uint8_t* page) {
    auto* j = static_cast<Journal*>(u);
    for (uint32_t i = 0; i < KS_PAGE_SIZE; i++) j->mem[off + i] &= page[i];
    return 1;
  }
};

struct FreshWorld {
  Journal journal;
  sim_world* w = sim_world_new();
  char* log_text = nullptr;
  size_t log_size = 0;
  size_t seen = 0;

  FreshWorld() {
    w->clock.log = open_memstream(&log_text, &log_size);
    unit_attach_flash(&w->unit, &journal.flash);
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
