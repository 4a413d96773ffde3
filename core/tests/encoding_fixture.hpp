/*
 * Pairs plain records with Describe specialisations that tie text keys to member pointers and say
 * how an absent key is treated: required, optional, defaulted or a list. Generic readers and
 * writers start at the root record and reach nested ones through their own descriptors. The order
 * of a fields tuple is the order of written keys and of positions when a record is given as an
 * array. Defaults stand both in the member initialisers and in the descriptors, and the two must
 * agree for a default constructed record to equal one read from an empty table.
 */
#pragma once
// Small records shaped like the configuration's, for the engine's tests.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "encoding/describe.hpp"

namespace demo {

enum class HeldKeys : std::uint8_t { Keep, Follow };
// Words stand in enumerator order: Follow has value 1 and is written with the word at index 1, so
// a new enumerator needs its word at the same position.
inline constexpr std::string_view kHeldKeysWords[] = {"keep", "follow"};
// The argument's value is unused. Its type selects the overload, and sharing the enum's namespace
// lets argument dependent lookup find it.
constexpr std::span<const std::string_view> enum_words(HeldKeys) { return kHeldKeysWords; }

enum class LocalPress : std::uint8_t { Flash, Hold, Off };
inline constexpr std::string_view kLocalPressWords[] = {"flash", "hold", "off"};
constexpr std::span<const std::string_view> enum_words(LocalPress) { return kLocalPressWords; }

struct Device {
  std::string name = "KORVEN";
  std::uint8_t midi_channel = 1;
  HeldKeys held_keys = HeldKeys::Keep;
  bool operator==(const Device&) const = default;
};

struct PaletteEntry {
  std::uint8_t index = 0;
  std::string color;
  bool operator==(const PaletteEntry&) const = default;
};

struct Led {
  std::uint8_t brightness = 60;
  std::uint8_t idle_brightness = 60;
  LocalPress local_press = LocalPress::Flash;
  bool demo = false;
  std::vector<PaletteEntry> palette;
  bool operator==(const Led&) const = default;
  // A missing [led] section, unlike an empty one, idles dimmer.
  static Led section_default() {
    Led l;
    l.idle_brightness = 20;
    return l;
  }
};

struct Fader {
  std::uint8_t index = 0;
  // Empty and 0 are different states: a cc of 0 is written, an empty one leaves no key.
  std::optional<std::uint8_t> cc;
  std::int32_t curve = 0;
  std::uint16_t raw_min = 0;
  std::uint32_t hold_ms = 0;
  std::optional<LocalPress> press;
  float gain = 1.0f;
  bool operator==(const Fader&) const = default;
};

struct Doc {
  std::uint32_t schema_version = 0;
  Device device;
  Led led;
  std::vector<Fader> fader;
  bool operator==(const Doc&) const = default;
};

}  // namespace demo

template <>
struct korven::encoding::Describe<demo::Device> {
  using R = demo::Device;
  static constexpr std::string_view name = "Device";
  static constexpr auto fields = std::tuple{
      with_default("name", &R::name, "KORVEN"),
      with_default("midi_channel", &R::midi_channel, 1),
      with_default("held_keys", &R::held_keys, demo::HeldKeys::Keep).omit_when_default(),
  };
};

template <>
struct korven::encoding::Describe<demo::PaletteEntry> {
  using R = demo::PaletteEntry;
  static constexpr std::string_view name = "PaletteEntry";
  static constexpr auto fields = std::tuple{required("index", &R::index), required("color", &R::color)};
};

template <>
struct korven::encoding::Describe<demo::Led> {
  using R = demo::Led;
  static constexpr std::string_view name = "Led";
  // Dropping demo when it is false loses nothing, because an absent key reads back as the same
  // false.
  static constexpr auto fields = std::tuple{
      with_default("brightness", &R::brightness, 60),
      with_default("idle_brightness", &R::idle_brightness, 60),
      with_default("local_press", &R::local_press, demo::LocalPress::Flash),
      with_default("demo", &R::demo, false).omit_when(false),
      list("palette", &R::palette),
  };
};

template <>
struct korven::encoding::Describe<demo::Fader> {
  using R = demo::Fader;
  static constexpr std::string_view name = "Fader";
  static constexpr auto fields = std::tuple{
      required("index", &R::index),
      optional("cc", &R::cc),
      with_default("curve", &R::curve, 0),
      with_default("raw_min", &R::raw_min, 0),
      with_default("hold_ms", &R::hold_ms, 0u).omit_if([](const std::uint32_t& v) { return v == 0; }),
      optional("press", &R::press),
      with_default("gain", &R::gain, 1.0f),
  };
};

template <>
struct korven::encoding::Describe<demo::Doc> {
  using R = demo::Doc;
  static constexpr std::string_view name = "Doc";
  // An absent led comes from section_default, so idle_brightness is 20; a present but empty one
  // takes the field default, 60. Only schema_version must be given.
  static constexpr auto fields = std::tuple{
      required("schema_version", &R::schema_version),
      default_from("device", &R::device, [] { return demo::Device{}; }),
      default_from("led", &R::led, &demo::Led::section_default),
      list("fader", &R::fader),
  };
};
