#pragma once
// OSC 1.0 values: messages, bundles and the argument kinds of the common type tags. Plain values; the byte
// form is in codec.hpp.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace korven::osc {

struct TimeTag {
  std::uint32_t seconds = 0;
  std::uint32_t fraction = 0;
  // The tag OSC reserves for "at once".
  static constexpr TimeTag immediately() { return TimeTag{0, 1}; }
  bool operator==(const TimeTag&) const = default;
};

struct Blob {
  std::vector<std::uint8_t> bytes;
  bool operator==(const Blob&) const = default;
};
struct Char {
  std::uint8_t code = 0;
  bool operator==(const Char&) const = default;
};
struct Color {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const Color&) const = default;
};
struct MidiMessage {
  std::uint8_t port = 0, status = 0, data1 = 0, data2 = 0;
  bool operator==(const MidiMessage&) const = default;
};
struct Nil {
  bool operator==(const Nil&) const = default;
};
struct Inf {
  bool operator==(const Inf&) const = default;
};

struct Arg;
struct Array {
  std::vector<Arg> items;
  bool operator==(const Array&) const;
};

// One argument. Floats compare by value, so a NaN argument is not equal to itself.
struct Arg {
  std::variant<std::int32_t, float, std::string, Blob, TimeTag, std::int64_t, double, Char, Color,
               MidiMessage, bool, Nil, Inf, Array>
      value;

  static Arg int32(std::int32_t v) { return Arg{v}; }
  static Arg float32(float v) { return Arg{v}; }
  static Arg string(std::string v) { return Arg{std::move(v)}; }
  static Arg blob(std::vector<std::uint8_t> v) { return Arg{Blob{std::move(v)}}; }
  static Arg time(TimeTag v) { return Arg{v}; }
  static Arg int64(std::int64_t v) { return Arg{v}; }
  static Arg float64(double v) { return Arg{v}; }
  static Arg character(std::uint8_t v) { return Arg{Char{v}}; }
  static Arg color(Color v) { return Arg{v}; }
  static Arg midi(MidiMessage v) { return Arg{v}; }
  static Arg boolean(bool v) { return Arg{v}; }
  static Arg nil() { return Arg{Nil{}}; }
  static Arg inf() { return Arg{Inf{}}; }
  static Arg array(std::vector<Arg> items) { return Arg{Array{std::move(items)}}; }

  template <typename T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const Arg&) const = default;
};

// Refusals quote an argument as its kind and value: Int(5), Float(0.5), String("red"), Blob([1, 2, 3]),
// Long(7), Double(0.25), Char('a'), Bool(true), Nil, Inf, Time(s, f), Color(r, g, b, a), Midi(p, s, d1, d2),
// Array([...]).
std::string debug_text(const Arg& a);

struct Message {
  std::string address;
  std::vector<Arg> args;
  bool operator==(const Message&) const = default;
};

struct Packet;
struct Bundle {
  TimeTag time;
  std::vector<Packet> content;
  bool operator==(const Bundle&) const;
};

struct Packet {
  std::variant<Message, Bundle> content;
  bool operator==(const Packet&) const = default;
};

// The messages of a packet in packet order, depth first; time tags are ignored.
std::vector<Message> flatten(const Packet& p);

}  // namespace korven::osc
