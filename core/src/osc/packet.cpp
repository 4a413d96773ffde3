/*
 * Gives arguments a readable form for messages and unpacks nested bundles into a plain list.
 * debug_text picks one overload per argument kind and calls itself for array items, while flatten
 * hands one output vector down the bundle tree. Both recurse once per level of nesting.
 */
#include "osc/packet.hpp"

#include <cstdio>

#include "encoding/text_forms.hpp"
#include "osc/number_text.hpp"

namespace korven::osc {
namespace {

// Debug form of a float: the digits of number texts, with ".0" on whole values so a float never reads as an
// integer.
template <typename F>
std::string float_debug(F v) {
  std::string t = plain_decimal(v);
  // Only a text made of digits and a minus sign gets the suffix: "1" becomes "1.0" and "-0"
  // becomes "-0.0", while "0.25", "NaN" and "inf" stay as they are.
  if (t.find_first_not_of("-0123456789") == std::string::npos) t += ".0";
  return t;
}

std::string char_debug(std::uint8_t c) {
  if (c == '\'') return "'\\''";
  if (c == '\\') return "'\\\\'";
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  char buf[16];
  std::snprintf(buf, sizeof buf, "'\\u{%x}'", static_cast<unsigned>(c));
  return buf;
}

// The comma fold runs left to right and `out` is empty only before the first number, so 1, 2, 3
// gives "1, 2, 3" with no stray separator.
template <typename... N>
std::string numbers(N... n) {
  std::string out;
  ((out += (out.empty() ? "" : ", ") + std::to_string(n)), ...);
  return out;
}

// Messages are copied, leaving the packet untouched; an empty bundle adds nothing.
void flatten_into(const Packet& p, std::vector<Message>& out) {
  if (const auto* m = std::get_if<Message>(&p.content)) {
    out.push_back(*m);
    return;
  }
  for (const Packet& inner : std::get<Bundle>(p.content).content) flatten_into(inner, out);
}

}  // namespace

// Defined here because Arg is still incomplete where Array is declared, and comparing the vectors
// needs the whole type. Bundle has the same need for Packet.
bool Array::operator==(const Array& o) const {
  return items == o.items;
}
bool Bundle::operator==(const Bundle& o) const {
  return time == o.time && content == o.content;
}

std::string debug_text(const Arg& a) {
  struct Visit {
    std::string operator()(std::int32_t v) const { return "Int(" + std::to_string(v) + ")"; }
    std::string operator()(float v) const { return "Float(" + float_debug(v) + ")"; }
    std::string operator()(const std::string& v) const { return "String(" + encoding::debug_string(v) + ")"; }
    std::string operator()(const Blob& v) const {
      std::string out = "Blob([";
      for (std::size_t i = 0; i < v.bytes.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(v.bytes[i]);
      }
      return out + "])";
    }
    std::string operator()(const TimeTag& v) const { return "Time(" + numbers(v.seconds, v.fraction) + ")"; }
    std::string operator()(std::int64_t v) const { return "Long(" + std::to_string(v) + ")"; }
    std::string operator()(double v) const { return "Double(" + float_debug(v) + ")"; }
    std::string operator()(const Char& v) const { return "Char(" + char_debug(v.code) + ")"; }
    std::string operator()(const Color& v) const {
      return "Color(" + numbers(+v.red, +v.green, +v.blue, +v.alpha) + ")";
    }
    std::string operator()(const MidiMessage& v) const {
      return "Midi(" + numbers(+v.port, +v.status, +v.data1, +v.data2) + ")";
    }
    std::string operator()(bool v) const { return v ? "Bool(true)" : "Bool(false)"; }
    std::string operator()(const Nil&) const { return "Nil"; }
    std::string operator()(const Inf&) const { return "Inf"; }
    // Items go back through debug_text and keep their kind names, as in Array([Int(1), Nil]).
    std::string operator()(const Array& v) const {
      std::string out = "Array([";
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ", ";
        out += debug_text(v.items[i]);
      }
      return out + "])";
    }
  };
  return std::visit(Visit{}, a.value);
}

std::vector<Message> flatten(const Packet& p) {
  std::vector<Message> out;
  flatten_into(p, out);
  return out;
}

}  // namespace korven::osc
