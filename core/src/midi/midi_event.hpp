#pragma once
// One incoming MIDI message as the page's monitor and MIDI learn read it.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "encoding/describe.hpp"
#include "protocol/bytes.hpp"

namespace korven::midi {

struct MidiEvent {
  std::uint64_t timestamp_ms = 0;       // wall clock when decoded; decode() leaves it 0
  std::optional<std::uint8_t> channel;  // 1 to 16, for a first byte below 0xF0
  std::string kind;
  std::string summary;
  std::vector<std::uint8_t> raw;
  std::string port;  // the monitor's label; decode() leaves it empty

  bool operator==(const MidiEvent&) const = default;
};

// Kind word, summary and channel of one message; bytes a message lacks read as 0.
MidiEvent decode(ByteView message);

// "C3 (60)": name, octave (note / 12 - 2) and number.
std::string note_label(std::uint8_t note);

}  // namespace korven::midi

namespace korven::encoding {

template <>
struct Describe<midi::MidiEvent> {
  using R = midi::MidiEvent;
  static constexpr std::string_view name = "MidiEvent";
  static constexpr auto fields = std::tuple{required("timestamp_ms", &R::timestamp_ms),
                                            nullable("channel", &R::channel),
                                            required("kind", &R::kind),
                                            required("summary", &R::summary),
                                            list("raw", &R::raw).write_always(),
                                            required("port", &R::port)};
};

}  // namespace korven::encoding
