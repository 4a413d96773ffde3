#pragma once
// What the page is told about the output the pump plays virtual units' MIDI to.
#include <optional>
#include <string>
#include <tuple>

#include "encoding/describe.hpp"

namespace korven::app {

struct MidiOutState {
  std::string choice;               // the chosen output's label; empty: the app's virtual output
  std::optional<std::string> open;  // the port name of the open output
  bool virtual_supported = false;   // whether the MIDI service in use can make virtual ports
  bool plays_midi = false;          // the simulator program, the source of that MIDI, is present

  bool operator==(const MidiOutState&) const = default;
};

}  // namespace korven::app

namespace korven::encoding {

template <>
struct Describe<app::MidiOutState> {
  using R = app::MidiOutState;
  static constexpr std::string_view name = "MidiOutState";
  static constexpr auto fields = std::tuple{required("choice", &R::choice), nullable("open", &R::open),
                                            required("virtual_supported", &R::virtual_supported),
                                            required("plays_midi", &R::plays_midi)};
};

}  // namespace korven::encoding
