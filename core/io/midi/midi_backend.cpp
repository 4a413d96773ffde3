#include "midi/midi_backend.hpp"

#include <atomic>

namespace korven::midi {
namespace {

class Unavailable final : public MidiBackend {
 public:
  Result<std::vector<std::string>, MidiError> input_port_names() override { return Err{reason()}; }
  Result<std::vector<std::string>, MidiError> output_port_names() override { return Err{reason()}; }

 private:
  static MidiError reason() { return MidiError::unavailable("this build has no MIDI support"); }
};

std::atomic<MidiBackend*> chosen_backend{nullptr};

}  // namespace

MidiBackend& unavailable_backend() {
  static Unavailable instance;
  return instance;
}

MidiBackend& backend() {
  MidiBackend* b = chosen_backend.load();
  return b ? *b : unavailable_backend();
}

void set_backend(MidiBackend& chosen) {
  chosen_backend.store(&chosen);
}

}  // namespace korven::midi
