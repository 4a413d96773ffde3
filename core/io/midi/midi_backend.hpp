#pragma once
// The system's MIDI service as the app reaches it. Port lists come back as the service reports the names, in
// its order; a name it cannot report is empty.
#include <string>
#include <vector>

#include "midi/midi_error.hpp"
#include "util/result.hpp"

namespace korven::midi {

class MidiBackend {
 public:
  virtual ~MidiBackend() = default;
  // Each call opens a client named "KORVEN Host" for the purpose; failing that, MidiError::Unavailable.
  virtual Result<std::vector<std::string>, MidiError> input_port_names() = 0;
  virtual Result<std::vector<std::string>, MidiError> output_port_names() = 0;
};

// A backend for builds without a MIDI service: every call fails with Unavailable.
MidiBackend& unavailable_backend();

// The backend the app uses; unavailable_backend() until start-up chooses another.
MidiBackend& backend();
void set_backend(MidiBackend& chosen);

}  // namespace korven::midi
