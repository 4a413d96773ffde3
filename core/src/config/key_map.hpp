#pragma once
// What one key of a preset does, how it lights and what incoming MIDI lights it. Texts (the key
// id, colours, keystrokes, macros, SysEx) are held as written; validation judges them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/enums.hpp"

namespace korven::config {

struct KeyLed {
  std::optional<std::string> idle{};
  std::optional<std::string> pressed{};
  std::optional<std::string> host{};
  std::optional<KeyPressFx> press{};

  bool operator==(const KeyLed&) const = default;
};

struct KeyFeedback {
  FeedbackSource source = FeedbackSource::Auto;
  std::uint8_t channel = 0;  // 0: the device channel
  bool omni = false;
  std::optional<std::uint8_t> note{};
  std::optional<std::uint8_t> cc{};
  std::optional<std::uint8_t> program{};
  FeedbackMap map = FeedbackMap::Fixed;
  std::optional<std::string> color{};
  std::optional<std::uint8_t> threshold{};

  bool operator==(const KeyFeedback&) const = default;
};

struct KeyExtra {
  ExtraMode mode = ExtraMode::Note;
  std::uint8_t channel = 0;
  std::optional<std::uint8_t> note{};
  std::optional<std::uint8_t> velocity{};
  std::optional<std::uint8_t> cc{};
  std::optional<std::uint8_t> cc_on{};
  std::optional<std::uint8_t> cc_off{};
  std::optional<std::uint8_t> program{};

  bool operator==(const KeyExtra&) const = default;
};

struct KeyMap {
  std::string id{};  // KeyId text form, held unparsed
  KeyMode mode = KeyMode::Note;
  std::uint8_t channel = 0;  // 0: the device channel
  KeyBehavior behavior = KeyBehavior::Momentary;
  std::optional<std::uint8_t> note{};
  std::optional<std::uint8_t> velocity{};
  std::optional<std::uint8_t> cc{};
  std::optional<std::uint8_t> cc_on{};
  std::optional<std::uint8_t> cc_off{};
  std::optional<std::uint8_t> program{};
  std::optional<std::string> keystroke{};
  std::optional<std::string> text{};
  std::optional<std::string> macro{};
  std::optional<std::string> sysex{};
  std::optional<std::uint8_t> preset{};
  std::optional<std::uint8_t> shift_preset{};
  // Bit masks: bit i is the key with LED index i, or fader/pot i + 1. Absent: all of them.
  std::optional<std::uint32_t> shift_keys{};
  std::optional<std::uint32_t> shift_faders{};
  std::optional<std::uint32_t> shift_pots{};
  std::optional<KeyLed> led{};
  std::optional<KeyFeedback> feedback{};
  std::vector<KeyExtra> extra{};

  bool operator==(const KeyMap&) const = default;
};

}  // namespace korven::config
