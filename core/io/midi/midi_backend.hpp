#pragma once
// The system's MIDI service as the app reaches it: a client for inputs, a client for outputs. A client is
// one connection to the service; destroying it closes whatever it opened. Port names come back as the
// service reports them, in its order; a name it cannot report is "".
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "midi/midi_error.hpp"
#include "protocol/bytes.hpp"
#include "util/result.hpp"

namespace korven::midi {

// Every client the app opens carries this name, and so does an output's connection to a port.
inline constexpr const char* kClientName = "KORVEN Host";

// Called on the service's own thread, once per message, until the client that connected it is destroyed.
using Deliver = std::function<void(ByteView message)>;

class MidiInClient {
 public:
  virtual ~MidiInClient() = default;
  // The sources other software offers.
  virtual std::vector<std::string> port_names() = 0;
  // Connects to the port at `index` of the last port_names(); no message type is filtered out. Once per
  // client: `deliver` may be called from the service's thread from then on.
  virtual Status<MidiError> connect(std::size_t index, const std::string& connection_name,
                                    Deliver deliver) = 0;
};

class MidiOutClient {
 public:
  virtual ~MidiOutClient() = default;
  // The destinations other software offers.
  virtual std::vector<std::string> port_names() = 0;
  virtual Status<MidiError> connect(std::size_t index, const std::string& connection_name) = 0;
  // A new port others see as a source; it lives as long as the client.
  virtual Status<MidiError> create_virtual(const std::string& port_name) = 0;
  // One message to the connected or virtual port.
  virtual Status<MidiError> send(ByteView message) = 0;
};

class MidiBackend {
 public:
  virtual ~MidiBackend() = default;
  // A client named kClientName, or MidiError::Unavailable with the reasons.
  virtual Result<std::unique_ptr<MidiInClient>, MidiError> input_client() = 0;
  virtual Result<std::unique_ptr<MidiOutClient>, MidiError> output_client() = 0;
  // Whether virtual ports can be made now; false whenever MIDI is unavailable.
  virtual bool virtual_supported() = 0;
};

// A backend without a MIDI service: every client fails with Unavailable and this reason.
std::unique_ptr<MidiBackend> unavailable_backend(std::string reason);

// The backend the app uses; one without MIDI ("this build has no MIDI support") until start-up sets one.
// The chosen backend must outlive every client opened through it.
MidiBackend& backend();
void set_backend(MidiBackend& chosen);
// Back to the backend without MIDI.
void reset_backend();

}  // namespace korven::midi
