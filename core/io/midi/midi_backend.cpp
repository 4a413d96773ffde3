/*
 * Keeps the process-wide choice of MIDI backend in one atomic pointer, next to a fallback that
 * refuses every client with a stored reason. While the pointer is null, backend() hands out the
 * fallback, so callers need no null check. The pointer owns nothing: set_backend stores only an
 * address.
 */
#include "midi/midi_backend.hpp"

#include <atomic>

namespace korven::midi {
namespace {

class Unavailable final : public MidiBackend {
 public:
  explicit Unavailable(std::string reason) : reason_(std::move(reason)) {}
  Result<std::unique_ptr<MidiInClient>, MidiError> input_client() override {
    return Err{MidiError::unavailable(reason_)};
  }
  Result<std::unique_ptr<MidiOutClient>, MidiError> output_client() override {
    return Err{MidiError::unavailable(reason_)};
  }
  bool virtual_supported() override { return false; }

 private:
  std::string reason_;
};

MidiBackend& built_without_midi() {
  // Built on first use, so a call during static initialisation elsewhere still finds it
  // constructed.
  static Unavailable instance("this build has no MIDI support");
  return instance;
}

std::atomic<MidiBackend*> chosen_backend{nullptr};

}  // namespace

std::unique_ptr<MidiBackend> unavailable_backend(std::string reason) {
  return std::make_unique<Unavailable>(std::move(reason));
}

MidiBackend& backend() {
  MidiBackend* b = chosen_backend.load();
  return b ? *b : built_without_midi();
}

void set_backend(MidiBackend& chosen) {
  chosen_backend.store(&chosen);
}

void reset_backend() {
  chosen_backend.store(nullptr);
}

}  // namespace korven::midi
