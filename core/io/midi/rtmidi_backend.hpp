#pragma once
// The system's MIDI service through RtMidi: the ALSA sequencer when it can be opened, else JACK while a
// server runs. RtMidi throws and reports through an error callback; both are caught here and become
// MidiError texts.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "midi/midi_backend.hpp"

namespace korven::midi {

enum class MidiApi : std::uint8_t { Auto, Alsa, Jack };

// One run of a JACK server, as a client of ours without ports watches it.
struct JackLife;

class RtMidiBackend final : public MidiBackend {
 public:
  explicit RtMidiBackend(MidiApi api = MidiApi::Auto) : api_(api) {}
  ~RtMidiBackend() override;
  RtMidiBackend(const RtMidiBackend&) = delete;
  RtMidiBackend& operator=(const RtMidiBackend&) = delete;

  Result<std::unique_ptr<MidiInClient>, MidiError> input_client() override;
  Result<std::unique_ptr<MidiOutClient>, MidiError> output_client() override;
  bool virtual_supported() override;

 private:
  // The ALSA sequencer (no life), or the JACK server's current life.
  struct Pick {
    std::shared_ptr<JackLife> jack;
  };
  Result<Pick, MidiError> pick();

  MidiApi api_;
  std::mutex mu_;
  // ALSA is tried once: a machine without the sequencer device does not grow one, and every failed open
  // writes lines to standard error.
  bool alsa_tried_ = false;
  std::optional<std::string> alsa_error_;
  std::shared_ptr<JackLife> jack_;
};

}  // namespace korven::midi
