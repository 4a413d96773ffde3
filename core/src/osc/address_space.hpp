#pragma once
// The fixed OSC address space of a unit: host commands under the prefix ("{prefix}/led/2/3",
// "{prefix}/to/studio-b/preset", ...), the argument readers with their refusal sentences, the two fixed
// outgoing messages, and the argument text of the traffic log. Pure: no state, no input or output.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/color.hpp"
#include "config/key_id.hpp"
#include "osc/packet.hpp"
#include "util/result.hpp"

namespace korven::osc {

using config::Rgb;

// One host command for a unit.
struct Incoming {
  struct Led {
    config::KeyId key;
    Rgb color;
    bool operator==(const Led&) const = default;
  };
  struct LedAll {
    Rgb color;
    bool operator==(const LedAll&) const = default;
  };
  struct LedFrame {
    std::vector<Rgb> colors;  // 1 to 24, LED index 0 first
    bool operator==(const LedFrame&) const = default;
  };
  struct LedRelease {
    bool operator==(const LedRelease&) const = default;
  };
  struct Brightness {
    float level = 1.0f;  // 0.0 to 1.0, or NaN as received
    bool operator==(const Brightness&) const = default;
  };
  struct OledLine {
    std::uint8_t line = 0;
    std::string text;
    bool operator==(const OledLine&) const = default;
  };
  struct OledSoftkey {
    std::uint8_t softkey = 1;
    std::string text;
    bool operator==(const OledSoftkey&) const = default;
  };
  struct OledRelease {
    bool operator==(const OledRelease&) const = default;
  };
  struct Preset {
    std::uint8_t preset = 1;
    bool operator==(const Preset&) const = default;
  };
  struct Ping {
    bool operator==(const Ping&) const = default;
  };

  std::variant<Led, LedAll, LedFrame, LedRelease, Brightness, OledLine, OledSoftkey, OledRelease, Preset,
               Ping>
      command;
  bool operator==(const Incoming&) const = default;
};

// Why a message is not a host command.
struct IncomingError {
  enum class Kind : std::uint8_t {
    OutsidePrefix,  // text: the address
    Unknown,        // text: the address
    BadArgs,        // text: the sentence
  };
  Kind kind = Kind::Unknown;
  std::string text;
  bool operator==(const IncomingError&) const = default;
};

// A fixed message of a unit: "{prefix}/panic" i 1, "{prefix}/connected" i up.
struct Outgoing {
  struct Panic {
    bool operator==(const Panic&) const = default;
  };
  struct Connected {
    std::uint8_t up = 1;
    bool operator==(const Connected&) const = default;
  };
  std::variant<Panic, Connected> kind;

  std::vector<Message> to_messages(std::string_view prefix) const;
  bool operator==(const Outgoing&) const = default;
};

Result<Incoming, IncomingError> parse_incoming(const Message& m, std::string_view prefix);

// "{prefix}/to/{unit}/{rest}" gives the unit text and the message readdressed to "{prefix}/{rest}".
std::optional<std::pair<std::string, Message>> split_unit(const Message& m, std::string_view prefix);

// Whether `wanted` names the unit: compared trimmed, ASCII lower-case, with "_" and " " as "-".
bool names_unit(std::string_view wanted, std::string_view name, std::string_view serial);

// The argument readers; a refusal is always IncomingError::BadArgs.
Result<float, IncomingError> float_arg(const std::vector<Arg>& args, std::string_view address);
Result<Rgb, IncomingError> color_args(const std::vector<Arg>& args, std::string_view address);
Result<std::vector<Rgb>, IncomingError> frame_args(const std::vector<Arg>& args, std::string_view address);
Result<std::string, IncomingError> string_arg(const std::vector<Arg>& args, std::string_view address);

// The arguments for the traffic log: `i 1  f 0.5  s "x"  b 3 bytes  T`.
std::string describe_args(const std::vector<Arg>& args);

}  // namespace korven::osc
