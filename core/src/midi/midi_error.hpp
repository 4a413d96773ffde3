#pragma once
// The error of the MIDI layer: each variant holds one text, the layer's reason or the port label.
#include <cstdint>
#include <string>

namespace korven::midi {

struct MidiError {
  enum class Kind : std::uint8_t { Unavailable, InputMissing, OutputMissing, Busy, Message };

  Kind kind = Kind::Unavailable;
  std::string text;

  static MidiError unavailable(std::string reason) { return {Kind::Unavailable, std::move(reason)}; }
  static MidiError input_missing(std::string label) { return {Kind::InputMissing, std::move(label)}; }
  static MidiError output_missing(std::string label) { return {Kind::OutputMissing, std::move(label)}; }
  static MidiError busy(std::string reason) { return {Kind::Busy, std::move(reason)}; }
  static MidiError message(std::string reason) { return {Kind::Message, std::move(reason)}; }

  std::string display() const;
  bool operator==(const MidiError&) const = default;
};

}  // namespace korven::midi
