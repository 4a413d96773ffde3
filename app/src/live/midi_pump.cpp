/*
 * Gathers the MIDI bytes of the selected unit and the parked ones into one buffer and plays it on
 * a single output. The output is opened on the first pass that has bytes, so while the units stay
 * silent no port is created.
 */
#include "live/midi_pump.hpp"

#include "util/str_cat.hpp"

namespace korven::app::pump {

void ensure_midi_out(Inner& inner) {
  // A failed attempt must block the next ones, since the pump comes by again every few
  // milliseconds and would otherwise retry and log each time.
  if (inner.midi_out || inner.midi_out_failed) return;
  auto opened = inner.midi_out_choice.empty() ? midi::MidiOut::create_virtual(kVirtualOutput)
                                              : midi::MidiOut::open(inner.midi_out_choice);
  if (!opened) {
    inner.midi_out_failed = true;
    inner.push_log(str_cat({"error     MIDI out: ", opened.error().display()}));
    return;
  }
  inner.midi_out.emplace(std::move(opened).value());
}

Result<std::optional<std::string>, AppError> forward_virtual_midi(Inner& inner) {
  Bytes bytes;
  auto take = [&bytes](Device& device) {
    Bytes more = device.take_midi();
    bytes.insert(bytes.end(), more.begin(), more.end());
  };
  if (inner.client) take(inner.client->device());
  for (ParkedDevice& unit : inner.parked) take(unit.client.device());
  if (bytes.empty()) return std::optional<std::string>();

  ensure_midi_out(inner);
  if (!inner.midi_out) return std::optional<std::string>();
  auto sent = inner.midi_out->send_usb_packets(bytes);
  if (!sent) return Err{AppError::midi(std::move(sent).error())};
  // Zero packets counts as nothing played, so the caller gets no line to log.
  if (*sent == 0) return std::optional<std::string>();
  return std::optional<std::string>(
      str_cat({"midi ", inner.midi_out->name(), " ", std::to_string(*sent), " packets"}));
}

}  // namespace korven::app::pump
