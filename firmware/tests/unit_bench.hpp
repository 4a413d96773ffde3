// A unit record over a flash journal in memory, for tests that drive the whole engine.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ka_app.h"
#include "ks_slots.h"

namespace unittest {

struct RamFlash {
  std::vector<uint8_t> mem = std::vector<uint8_t>(KS_FLASH_SIZE, 0xFF);
  static int erase(void* u, uint32_t off) {
    std::memset(&static_cast<RamFlash*>(u)->mem[off], 0xFF, KS_SECTOR_SIZE);
    return 1;
  }
  static int program(void* u, uint32_t off, const uint8_t* page) {
    auto* f = static_cast<RamFlash*>(u);
    for (uint32_t i = 0; i < KS_PAGE_SIZE; i++) f->mem[off + i] &= page[i];
    return 1;
  }
};

// A host event report taken apart (kind KD_EV_*; the control fields for control_moved).
struct Event {
  uint8_t type = 0;
  uint8_t kind = 0, index = 0;
  uint16_t value = 0, full = 0;
  uint8_t channel = 0, flags = 0;
};

inline Event decode_event(const uint8_t r[64]) {
  Event e;
  e.type = r[4];
  if (e.type == KD_EV_CONTROL_MOVED) {
    e.kind = r[5];
    e.index = r[6];
    e.value = (uint16_t)(r[7] | r[8] << 8);
    e.full = (uint16_t)(r[9] | r[10] << 8);
    e.channel = r[11];
    e.flags = r[12];
  } else if (e.type == KD_EV_PRESET_CHANGED) {
    e.value = r[5];
  }
  return e;
}

// The record is some hundreds of kilobytes: it lives on the heap.
struct Unit {
  RamFlash flash;
  ks_flash backend{};
  ks_slots slots{};
  std::unique_ptr<ka_app> owned = std::make_unique<ka_app>();
  ka_app& app = *owned;

  // With load, the unit boots as from an empty flash (the factory text); without, it runs the
  // built-in defaults.
  explicit Unit(bool load = true) {
    backend = ks_flash{flash.mem.data(), RamFlash::erase, RamFlash::program, &flash};
    ks_slots_init(&slots, &backend);
    ka_init(&app, nullptr, nullptr, &ks_slots_store, &slots, 0);
    if (load) ka_load(&app);
    app.link.queue.control_on = app.link.queue.flagged_on = 1;
  }
  // A new live model, as a written document makes it; the keyboard counts as enumerated with it.
  void set_model(const kc_config& m) {
    app.link.live = m;
    app.link.generation++;
    app.link.keyboard_enabled = m.keyboard_enabled;
  }
  std::vector<Event> take_events() {
    std::vector<Event> out;
    uint8_t r[64];
    while (ka_hid_event(&app, r)) out.push_back(decode_event(r));
    return out;
  }
};

}  // namespace unittest
