/*
 * Translates between OSC messages and the commands of a unit. parse_incoming strips the prefix,
 * splits the rest at slashes and picks a command by the number of parts and their words; the
 * argument readers then convert the values, and the first refusal is handed back unchanged.
 * split_unit handles addresses that name a unit, rewriting them into the plain form parse_incoming
 * reads, while names_unit decides whether that name fits a given unit. Numeric readers accept
 * several OSC types, but the same number can mean different things as an integer and as a float.
 */
#include "osc/address_space.hpp"

#include <algorithm>
#include <cmath>

#include "osc/number_text.hpp"
#include "util/saturate.hpp"
#include "util/str_cat.hpp"
#include "util/text.hpp"

namespace korven::osc {
namespace {

Err<IncomingError> bad_args(std::string text) {
  return Err{IncomingError{IncomingError::Kind::BadArgs, std::move(text)}};
}
Err<IncomingError> unknown(std::string_view address) {
  return Err{IncomingError{IncomingError::Kind::Unknown, std::string(address)}};
}

std::string not_a_number(std::string_view address, std::size_t index, const Arg& a) {
  return str_cat({address, " argument ", std::to_string(index), " is ", debug_text(a), ", not a number"});
}

// Integers are levels 0-255; floats are fractions of full brightness.
template <typename F>
std::uint8_t fraction_channel(F v) {
  // NaN has to be caught here, since std::clamp would pass it through to the rounding step.
  if (std::isnan(v)) return 0;
  // Clamping before scaling keeps the product within 0 to 255: 0.2 gives 51, and 7.5 gives 255.
  const F level = std::clamp(v, F(0), F(1)) * F(255);
  return static_cast<std::uint8_t>(std::clamp(saturating_round<int>(level), 0, 255));
}

// The argument's type sets the scale: integer 1 is level 1 of 255, while float 1.0 is full level.
// Out-of-range integers are clamped, so -5 becomes 0 and 300 becomes 255.
Result<std::uint8_t, IncomingError> channel(const Arg& a, std::size_t index, std::string_view address) {
  if (const auto* v = a.get<std::int32_t>())
    return static_cast<std::uint8_t>(std::clamp<std::int32_t>(*v, 0, 255));
  if (const auto* v = a.get<std::int64_t>())
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(*v, 0, 255));
  if (const auto* v = a.get<float>()) return fraction_channel(*v);
  if (const auto* v = a.get<double>()) return fraction_channel(*v);
  return bad_args(not_a_number(address, index, a));
}

// The colour of the three arguments from `first`; refusals count the index within the three.
Result<Rgb, IncomingError> color_at(const std::vector<Arg>& args, std::size_t first,
                                    std::string_view address) {
  // Callers must make sure that args holds at least first + 3 entries; nothing is checked here.
  std::uint8_t c[3];
  for (std::size_t k = 0; k < 3; ++k) {
    auto v = channel(args[first + k], k, address);
    if (!v) return Err{std::move(v).error()};
    c[k] = v.value();
  }
  return Rgb{c[0], c[1], c[2]};
}

// Leading slashes are dropped, but empty parts further on are kept: "/led/2/" gives "led", "2" and
// "". An empty rest gives one empty part, so the result is never empty. The views point into the
// caller's text.
std::vector<std::string_view> split_parts(std::string_view rest) {
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

// An unsigned 8-bit decimal number, as the OLED line and softkey parts are read.
std::optional<std::uint8_t> small_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps v from overflowing on long input: it never exceeds 2559
    // before the test. "256" is refused, while "007" reads as 7.
    if (v > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(v);
}

// Trimming comes before the replacement, otherwise outer spaces would turn into dashes: " Studio_B
// " becomes "studio-b". Only ASCII capitals are lowered; other bytes stay as they are.
std::string fold(std::string_view s) {
  std::string out(trim_unicode_space(s));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_' || c == ' ') c = '-';
  }
  return out;
}

Result<Incoming, IncomingError> preset_command(const Message& m) {
  // Tested before float_arg, which reads a missing argument as 1 and would silently choose preset
  // 1.
  if (m.args.empty()) return bad_args(str_cat({m.address, " needs a preset number, 1 to 8"}));
  auto v = float_arg(m.args, m.address);
  if (!v) return Err{std::move(v).error()};
  const std::int64_t n = saturating_round<std::int64_t>(v.value());
  // The two ends are treated differently: 0 and below are refused, while numbers above 8 are
  // capped, so 12 chooses preset 8.
  if (n <= 0) return bad_args(str_cat({m.address, " ", std::to_string(n), " chooses no preset (1 to 8)"}));
  return Incoming{Incoming::Preset{static_cast<std::uint8_t>(std::min<std::int64_t>(n, 8))}};
}

Result<Incoming, IncomingError> led_command(const Message& m, std::string_view a, std::string_view b) {
  // Address parts become a key id for KeyId::parse to judge: "fn", "1" gives "fn:1" and "2", "3"
  // gives "pad:2:3". An unfamiliar first word also takes the pad form, so its refusal is BadArgs
  // and not Unknown.
  std::string key_text = a == "fn"   ? str_cat({"fn:", b})
                         : a == "ch" ? str_cat({"ch:", b})
                                     : str_cat({"pad:", a, ":", b});
  auto key = config::KeyId::parse(key_text);
  if (!key)
    return bad_args(str_cat({"key id `", key_text, "` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`"}));
  auto color = color_args(m.args, m.address);
  if (!color) return Err{std::move(color).error()};
  return Incoming{Incoming::Led{key.value(), color.value()}};
}

}  // namespace

std::vector<Message> Outgoing::to_messages(std::string_view prefix) const {
  if (const auto* c = std::get_if<Connected>(&kind))
    return {Message{str_cat({prefix, "/connected"}), {Arg::int32(c->up)}}};
  // The variant has two alternatives, so whatever is not Connected is Panic.
  return {Message{str_cat({prefix, "/panic"}), {Arg::int32(1)}}};
}

Result<Incoming, IncomingError> parse_incoming(const Message& m, std::string_view prefix) {
  const std::string_view address = m.address;
  // The prefix must end at a slash or at the end of the address: with prefix "/desk",
  // "/desk2/ping" is outside it. An address equal to the prefix passes here and ends as Unknown.
  // An empty prefix lets every address through.
  if (address.substr(0, prefix.size()) != prefix ||
      (!prefix.empty() && address.size() > prefix.size() && address[prefix.size()] != '/'))
    return Err{IncomingError{IncomingError::Kind::OutsidePrefix, m.address}};
  const auto parts = split_parts(address.substr(prefix.size()));

  if (parts.size() == 1) {
    if (parts[0] == "ping") return Incoming{Incoming::Ping{}};
    if (parts[0] == "preset") return preset_command(m);
    if (parts[0] == "brightness") {
      auto v = float_arg(m.args, m.address);
      if (!v) return Err{std::move(v).error()};
      // NaN is passed on explicitly, while other levels are clamped. A message without arguments
      // arrives as 1.0, full brightness.
      const float level = std::isnan(v.value()) ? v.value() : std::clamp(v.value(), 0.0f, 1.0f);
      return Incoming{Incoming::Brightness{level}};
    }
  } else if (parts.size() == 2) {
    if (parts[0] == "oled" && parts[1] == "release") return Incoming{Incoming::OledRelease{}};
    if (parts[0] == "led") {
      if (parts[1] == "all") {
        auto color = color_args(m.args, m.address);
        if (!color) return Err{std::move(color).error()};
        return Incoming{Incoming::LedAll{color.value()}};
      }
      if (parts[1] == "frame") {
        auto colors = frame_args(m.args, m.address);
        if (!colors) return Err{std::move(colors).error()};
        return Incoming{Incoming::LedFrame{std::move(colors).value()}};
      }
      if (parts[1] == "release") return Incoming{Incoming::LedRelease{}};
    }
  } else if (parts.size() == 3) {
    if (parts[0] == "oled" && (parts[1] == "softkey" || parts[1] == "line")) {
      const bool softkey = parts[1] == "softkey";
      const auto n = small_number(parts[2]);
      if (!n || (softkey ? (*n != 1 && *n != 2) : *n > 7)) return unknown(address);
      auto text = string_arg(m.args, m.address);
      if (!text) return Err{std::move(text).error()};
      if (softkey) return Incoming{Incoming::OledSoftkey{*n, std::move(text).value()}};
      return Incoming{Incoming::OledLine{*n, std::move(text).value()}};
    }
    // Comes after the two-part words "all", "frame" and "release", which cannot reach this branch
    // because it needs three parts.
    if (parts[0] == "led") return led_command(m, parts[1], parts[2]);
  }
  return unknown(address);
}

// With prefix "/desk", "/desk/to/studio-b/led/2/3" gives "studio-b" and "/desk/led/2/3". Only the
// first slash after the unit splits, so the remainder may hold more. An empty unit or nothing
// after it gives nullopt. The arguments are copied and m is left alone.
std::optional<std::pair<std::string, Message>> split_unit(const Message& m, std::string_view prefix) {
  const std::string_view address = m.address;
  const std::string lead = str_cat({prefix, "/to/"});
  if (address.substr(0, lead.size()) != lead) return std::nullopt;
  const std::size_t slash = address.find('/', lead.size());
  if (slash == std::string_view::npos || slash == lead.size() || slash + 1 == address.size())
    return std::nullopt;
  Message rewritten{str_cat({prefix, "/", address.substr(slash + 1)}), m.args};
  return std::pair{std::string(address.substr(lead.size(), slash - lead.size())), std::move(rewritten)};
}

bool names_unit(std::string_view wanted, std::string_view name, std::string_view serial) {
  const std::string w = fold(wanted);
  if (!name.empty() && fold(name) == w) return true;
  const std::string s = fold(serial);
  // A serial that folds to nothing matches no wanted text, not even a blank one.
  return !s.empty() && s == w;
}

Result<float, IncomingError> float_arg(const std::vector<Arg>& args, std::string_view address) {
  // A bare address counts as 1. Further arguments after the first are ignored.
  if (args.empty()) return 1.0f;
  const Arg& a = args[0];
  if (const auto* v = a.get<std::int32_t>()) return static_cast<float>(*v);
  if (const auto* v = a.get<float>()) return *v;
  if (const auto* v = a.get<std::int64_t>()) return static_cast<float>(*v);
  if (const auto* v = a.get<double>()) return static_cast<float>(*v);
  return bad_args(not_a_number(address, 0, a));
}

Result<Rgb, IncomingError> color_args(const std::vector<Arg>& args, std::string_view address) {
  if (args.size() < 3) return bad_args(str_cat({address, " needs three colour arguments"}));
  return color_at(args, 0, address);
}

Result<std::vector<Rgb>, IncomingError> frame_args(const std::vector<Arg>& args, std::string_view address) {
  constexpr std::size_t kKeys = config::KeyId::kCount;
  std::vector<Rgb> colors;
  // One blob is the compact form: its bytes are used directly as levels, without the scaling that
  // float arguments get.
  if (args.size() == 1 && args[0].get<Blob>()) {
    const auto& bytes = args[0].get<Blob>()->bytes;
    if (bytes.size() < 3) return bad_args(str_cat({address, " needs 3 bytes a key"}));
    // Whole triples only, capped at the key count: 7 bytes colour 2 keys and the last byte is
    // dropped.
    for (std::size_t i = 0; i < std::min(bytes.size() / 3, kKeys); ++i)
      colors.push_back(Rgb{bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]});
    return colors;
  }
  if (args.size() < 3) return bad_args(str_cat({address, " needs three numbers a key, or one blob"}));
  // The same rule as for the blob, counted in arguments. One bad value refuses the whole frame,
  // including the colours already read.
  for (std::size_t i = 0; i < std::min(args.size() / 3, kKeys); ++i) {
    auto c = color_at(args, 3 * i, address);
    if (!c) return Err{std::move(c).error()};
    colors.push_back(c.value());
  }
  return colors;
}

Result<std::string, IncomingError> string_arg(const std::vector<Arg>& args, std::string_view address) {
  // No argument reads as empty text, not as a refusal. Of the number types only 32-bit integers
  // and 32-bit floats are turned into text; the wider ones are refused below.
  if (args.empty()) return std::string();
  const Arg& a = args[0];
  if (const auto* v = a.get<std::int32_t>()) return std::to_string(*v);
  if (const auto* v = a.get<float>()) return plain_decimal(*v);
  if (const auto* v = a.get<std::string>()) return *v;
  return bad_args(str_cat({address, " argument 0 is ", debug_text(a), ", not text"}));
}

std::string describe_args(const std::vector<Arg>& args) {
  std::string out;
  for (const Arg& a : args) {
    // Relies on what has been written so far, so the first argument gets no separator. String
    // contents are inserted as they are, without escaping quotes.
    if (!out.empty()) out += "  ";
    if (const auto* v = a.get<std::int32_t>())
      out += "i " + std::to_string(*v);
    else if (const auto* v = a.get<float>())
      out += "f " + plain_decimal(*v);
    else if (const auto* v = a.get<std::string>())
      out += str_cat({"s \"", *v, "\""});
    else if (const auto* v = a.get<Blob>())
      out += "b " + std::to_string(v->bytes.size()) + " bytes";
    else if (const auto* v = a.get<std::int64_t>())
      out += "h " + std::to_string(*v);
    else if (const auto* v = a.get<double>())
      out += "d " + plain_decimal(*v);
    else if (const auto* v = a.get<bool>())
      out += *v ? "T" : "F";
    else if (a.get<Nil>())
      out += "N";
    else if (a.get<Inf>())
      out += "I";
    else
      out += debug_text(a);
  }
  return out;
}

}  // namespace korven::osc
