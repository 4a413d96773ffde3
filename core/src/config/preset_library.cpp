#include "config/preset_library.hpp"

namespace korven::config {
namespace {

struct Row {
  std::string_view id;
  std::string_view name;
  std::string_view description;
};

constexpr Row kRows[] = {
    {"learn", "Numbered CCs",
     "Every control sends its own CC on one channel, so nothing plays while you map it."},
    {"chromatic", "Chromatic pads",
     "The pads and Ch keys play notes upwards from C1. Faders and knobs send CC."},
    {"osc-only", "OSC only", "Sends no MIDI. Tobrin sends the standard OSC addresses."},
    {"banks", "Four banks", "Hold Fn 1 to Fn 4 to play presets 2 to 5 on the whole panel."},
    {"sequencer", "Sequencer",
     "Every key sends its note and lights from the note sent back, for a step sequencer on the computer."},
};

}  // namespace

std::vector<LibraryEntry> library_entries() {
  std::vector<LibraryEntry> out;
  out.reserve(std::size(kRows));
  for (const Row& r : kRows)
    out.push_back({std::string(r.id), std::string(r.name), std::string(r.description)});
  return out;
}

}  // namespace korven::config
