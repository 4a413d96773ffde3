/*
 * Translates between enumerators and the words that stand for them in documents. A macro, applied
 * once per enumeration, builds an EnumWords specialisation with the word array and an overload of
 * enum_words; word_of indexes that array and enum_from_word searches it. Enumerator and word are
 * tied by position alone, so adding, removing or moving one means doing the same to the other. The
 * macro is undefined at the end, so a new enumeration must be registered above that point.
 */
#pragma once
// The enumerations of the configuration records. Each is held as the position of its word; the
// words, in declaration order, are what documents and JSON values carry.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korven::config {

// Specialised for every enumeration below: `name` (the type's name) and `words` (declaration order).
template <typename E>
struct EnumWords;

// False for a type without registered words, because the primary EnumWords is declared but has no
// definition to look into. Such a type is turned away at the call, not inside the function body.
template <typename E>
concept WordEnum = requires { EnumWords<E>::words; };

template <WordEnum E>
constexpr std::string_view word_of(E value) {
  auto i = static_cast<std::size_t>(value);
  // The check covers values cast from a raw number: Resolution 1 gives "14bit", while 2 is past
  // the end and gives an empty view.
  return i < EnumWords<E>::words.size() ? EnumWords<E>::words[i] : std::string_view{};
}

// Exact, case-sensitive match of the whole text.
template <WordEnum E>
constexpr std::optional<E> enum_from_word(std::string_view word) {
  const auto& words = EnumWords<E>::words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The position found is the enumerator's value: "scale" is third among the Pickup words, so it
    // yields 2, which is Pickup::Scale.
    if (words[i] == word) return static_cast<E>(i);
  }
  // No registered word is empty, so empty text ends here, as does "Scale" with its capital.
  return std::nullopt;
}

// Also declares `enum_words`, by which the encoding engine finds the words.
#define KORVEN_ENUM_WORDS(Type, ...)                                                    \
  template <>                                                                           \
  struct EnumWords<Type> {                                                              \
    static constexpr std::string_view name = #Type;                                     \
    static constexpr std::array words = std::to_array<std::string_view>({__VA_ARGS__}); \
  };                                                                                    \
  constexpr std::span<const std::string_view> enum_words(Type) { return EnumWords<Type>::words; }

// Device section.
enum class HeldKeys : std::uint8_t { Keep, Follow };
enum class LatchedToggles : std::uint8_t { Keep, Off };
// Control comes first, so the other three sit one higher than in Pickup: Jump is 1 here and 0
// there. Convert by name, not by casting the number.
enum class ShiftPickup : std::uint8_t { Control, Jump, Pickup, Scale };
// USB section.
enum class KeyboardLayout : std::uint8_t { Us, Jis };
// LED section.
enum class LocalPress : std::uint8_t { Flash, Hold, Off };
enum class PaletteBase : std::uint8_t { Korven, Apc, Launchpad, Rgb };
// Faders, pots and their extras.
enum class Resolution : std::uint8_t { Bit7, Bit14 };
enum class Pickup : std::uint8_t { Jump, Pickup, Scale };
enum class PotMode : std::uint8_t { Absolute, Bipolar, Split };
enum class ExtraKind : std::uint8_t { Follow, Zone };
enum class ZoneDirection : std::uint8_t { Both, Up, Down };
enum class ZoneMode : std::uint8_t { Note, Cc };
// Keys.
enum class KeyMode : std::uint8_t { Note, Cc, Program, Keyboard, Preset, Osc, None, Sysex, Shift };
enum class KeyBehavior : std::uint8_t { Momentary, Toggle };
// Shifted by one against EffectKind, because Preset takes 0: Ripple is 2 here and 1 there.
enum class KeyPressFx : std::uint8_t { Preset, None, Ripple, Cross, Afterglow };
enum class FeedbackSource : std::uint8_t { Auto, Note, Cc, Program, None };
enum class FeedbackMap : std::uint8_t { Fixed, Brightness, Palette };
enum class ExtraMode : std::uint8_t { Note, Cc, Program };
// Effects, ambient light and scenes.
enum class EffectKind : std::uint8_t { None, Ripple, Cross, Afterglow };
enum class AmbientKind : std::uint8_t {
  None, Breathe, Cycle, Rainbow, Wave, Solid, Scan, Sparkle, Comet, Showcase, Sequence, Code
};
// Up is 0 here but 1 in ZoneDirection, so the two do not convert by a cast.
enum class Direction : std::uint8_t { Up, Down, Left, Right, Out, In };

KORVEN_ENUM_WORDS(HeldKeys, "keep", "follow");
KORVEN_ENUM_WORDS(LatchedToggles, "keep", "off");
KORVEN_ENUM_WORDS(ShiftPickup, "control", "jump", "pickup", "scale");
KORVEN_ENUM_WORDS(KeyboardLayout, "us", "jis");
KORVEN_ENUM_WORDS(LocalPress, "flash", "hold", "off");
KORVEN_ENUM_WORDS(PaletteBase, "korven", "apc", "launchpad", "rgb");
// A C++ identifier cannot begin with a digit, hence Bit7 and Bit14 for these words.
KORVEN_ENUM_WORDS(Resolution, "7bit", "14bit");
KORVEN_ENUM_WORDS(Pickup, "jump", "pickup", "scale");
KORVEN_ENUM_WORDS(PotMode, "absolute", "bipolar", "split");
KORVEN_ENUM_WORDS(ExtraKind, "follow", "zone");
KORVEN_ENUM_WORDS(ZoneDirection, "both", "up", "down");
KORVEN_ENUM_WORDS(ZoneMode, "note", "cc");
// "none" is seventh, so a zero KeyMode means Note, not None. "shift" stays a valid word;
// strip_legacy rewrites it to "none" just for keys without a shift_preset.
KORVEN_ENUM_WORDS(KeyMode, "note", "cc", "program", "keyboard", "preset", "osc", "none", "sysex", "shift");
KORVEN_ENUM_WORDS(KeyBehavior, "momentary", "toggle");
KORVEN_ENUM_WORDS(KeyPressFx, "preset", "none", "ripple", "cross", "afterglow");
KORVEN_ENUM_WORDS(FeedbackSource, "auto", "note", "cc", "program", "none");
KORVEN_ENUM_WORDS(FeedbackMap, "fixed", "brightness", "palette");
KORVEN_ENUM_WORDS(ExtraMode, "note", "cc", "program");
KORVEN_ENUM_WORDS(EffectKind, "none", "ripple", "cross", "afterglow");
KORVEN_ENUM_WORDS(AmbientKind, "none", "breathe", "cycle", "rainbow", "wave", "solid", "scan", "sparkle", "comet",
                  "showcase", "sequence", "code");
KORVEN_ENUM_WORDS(Direction, "up", "down", "left", "right", "out", "in");

#undef KORVEN_ENUM_WORDS

}  // namespace korven::config
