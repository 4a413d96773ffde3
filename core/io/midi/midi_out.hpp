#pragma once
// An output: a connection to a named port, or a virtual port of the app's own.
#include <cstddef>
#include <memory>
#include <string>

#include "midi/midi_backend.hpp"

namespace korven::midi {

class MidiOut {
 public:
  // Unavailable, OutputMissing (the label) or Busy.
  static Result<MidiOut, MidiError> open(const std::string& label, MidiBackend& via = backend());
  // A port other software reads from, gone when this is dropped. Unavailable or Busy.
  static Result<MidiOut, MidiError> create_virtual(const std::string& port_name,
                                                   MidiBackend& via = backend());

  // One channel message: Message when check_channel_message refuses it, Busy when the send fails.
  Status<MidiError> send_message(ByteView bytes);
  // The messages of 4-byte USB-MIDI event packets, in order; how many were sent. The first failed send ends
  // it with Busy, and what went before stays sent.
  Result<std::size_t, MidiError> send_usb_packets(ByteView packets);

  const std::string& name() const { return name_; }

 private:
  MidiOut(std::string name, std::unique_ptr<MidiOutClient> client)
      : name_(std::move(name)), client_(std::move(client)) {}

  std::string name_;
  std::unique_ptr<MidiOutClient> client_;
};

}  // namespace korven::midi
