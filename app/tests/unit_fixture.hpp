#pragma once
// A fresh app state on a clock that moves only when told, into which tests put scripted units.
#include <memory>
#include <string>

#include "units/session_commands.hpp"
#include "units_support.hpp"

namespace korven::app::testing {

struct UnitFixture {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  AppState state = make();

  AppState make() {
    AppState s = AppState::make_default();
    s.clock = clock;
    return s;
  }

  // A scripted unit, selected, with its configuration taken up as connecting does.
  ScriptedUnit* open_scripted(std::string id = "usb:a", std::string serial = "SIM0000000000099") {
    auto unit = std::make_unique<ScriptedUnit>(serial);
    ScriptedUnit* raw = unit.get();
    {
      auto inner = state.lock();
      (void)inner->park_selected();
      inner->client.emplace(std::move(unit));
      inner->selected_id = id;
      inner->serial = serial;
      inner->capabilities = *inner->client->capabilities();
      inner->window_takes_selected();
    }
    const std::optional<UnitRef> opened = selected_unit(*state.lock());
    EXPECT_TRUE(reread_selected(state, opened));
    raw->log()->clear();
    return raw;
  }

  Inner& raw_inner() { return *state.lock().operator->(); }
};

}  // namespace korven::app::testing
