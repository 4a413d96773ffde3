/*
 * Attaches an output client to an existing port or a new virtual one and sends through it. When a
 * step of opening fails, the local client is destroyed on return, which closes whatever it had
 * opened. Single messages are checked here before sending; USB packets are first turned into
 * messages by usb_packet_messages.
 */
#include "midi/midi_out.hpp"

#include "midi/channel_message.hpp"
#include "midi/midi_ports.hpp"
#include "midi/usb_packets.hpp"

namespace korven::midi {

Result<MidiOut, MidiError> MidiOut::open(const std::string& label, MidiBackend& via) {
  auto client = via.output_client();
  if (!client) return Err{std::move(client).error()};
  // The index holds for the list this same client just returned, which is the one connect() looks
  // it up in.
  auto index = find_port((*client)->port_names(), label);
  if (!index) return Err{MidiError::output_missing(label)};
  if (auto connected = (*client)->connect(*index, kClientName); !connected)
    return Err{std::move(connected).error()};
  return MidiOut(label, std::move(client).value());
}

Result<MidiOut, MidiError> MidiOut::create_virtual(const std::string& port_name, MidiBackend& via) {
  auto client = via.output_client();
  if (!client) return Err{std::move(client).error()};
  if (auto made = (*client)->create_virtual(port_name); !made) return Err{std::move(made).error()};
  return MidiOut(port_name, std::move(client).value());
}

Status<MidiError> MidiOut::send_message(ByteView bytes) {
  if (auto checked = check_channel_message(bytes); !checked)
    return Err{MidiError::message(std::move(checked).error())};
  return client_->send(bytes);
}

Result<std::size_t, MidiError> MidiOut::send_usb_packets(ByteView packets) {
  std::size_t sent = 0;
  for (const Bytes& message : usb_packet_messages(packets)) {
    // A failure returns the error alone, so the caller does not learn how many messages went
    // before.
    if (auto done = client_->send(message); !done) return Err{std::move(done).error()};
    ++sent;
  }
  return sent;
}

}  // namespace korven::midi
