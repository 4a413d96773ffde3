#pragma once
// The control a binding listens to, always carried as its text: "fader:N", "pot:N", "softkey:N", "key:<id>".
#include <cstdint>
#include <string>
#include <string_view>

#include "config/key_id.hpp"
#include "util/result.hpp"

namespace korven::osc {

struct Source {
  enum class Kind : std::uint8_t { Key, Fader, Pot, Softkey };
  Kind kind = Kind::Fader;
  std::uint8_t number = 1;  // faders and pots 1-4, softkeys 1-2
  config::KeyId key;        // keys only

  static Source fader(std::uint8_t n) { return Source{Kind::Fader, n, {}}; }
  static Source pot(std::uint8_t n) { return Source{Kind::Pot, n, {}}; }
  static Source softkey(std::uint8_t n) { return Source{Kind::Softkey, n, {}}; }
  static Source of_key(config::KeyId k) { return Source{Kind::Key, 0, k}; }

  // The whole text, letters compared exactly; the error is the English refusal.
  static Result<Source, std::string> parse(std::string_view text);
  std::string text() const;

  bool is_key_like() const { return kind == Kind::Key || kind == Kind::Softkey; }

  bool operator==(const Source& o) const {
    return kind == o.kind && (kind == Kind::Key ? key == o.key : number == o.number);
  }
};

// A control number: an optional "+" and decimal digits up to 255, then 1 to `max`.
Result<std::uint8_t, std::string> index(std::string_view text, std::uint8_t max);

}  // namespace korven::osc
