/*
 * Ties the keys of a key mapping and its nested records to their members, for TOML and JSON alike,
 * since both go through the same descriptions. KeyMap is the outer record: it holds at most one
 * light and one feedback table, and a list of extra messages. The order of the entries is the
 * order in which keys are written, so moving one changes the output. Nothing here links one key to
 * another; rules across keys have to be checked elsewhere.
 */
#pragma once
// Key tables of the key mapping and its lights, feedback and extra messages.
#include <tuple>

#include "config/key_map.hpp"
#include "encoding/describe.hpp"

namespace korven::encoding {

// All four members are optional, so an empty table is a valid KeyLed and an unset light stays
// distinct from a set one.
template <>
struct Describe<config::KeyLed> {
  using R = config::KeyLed;
  static constexpr std::string_view name = "KeyLed";
  static constexpr auto fields = std::tuple{optional("idle", &R::idle), optional("pressed", &R::pressed),
                                            optional("host", &R::host), optional("press", &R::press)};
};

template <>
struct Describe<config::KeyFeedback> {
  using R = config::KeyFeedback;
  static constexpr std::string_view name = "KeyFeedback";
  // An empty feedback table reads as source Auto, channel 0, omni false and map Fixed. The other
  // members stay unset, so code that uses them has to handle their absence.
  static constexpr auto fields = std::tuple{with_default("source", &R::source, config::FeedbackSource::Auto),
                                            with_default("channel", &R::channel, std::uint8_t{0}),
                                            with_default("omni", &R::omni, false).omit_when(false),
                                            optional("note", &R::note),
                                            optional("cc", &R::cc),
                                            optional("program", &R::program),
                                            with_default("map", &R::map, config::FeedbackMap::Fixed),
                                            optional("color", &R::color),
                                            optional("threshold", &R::threshold)};
};

// Repeats the message members of KeyMap without id or behavior, so a row isn't identified by a
// number of its own. An empty row is still valid and reads as mode Note on channel 0.
template <>
struct Describe<config::KeyExtra> {
  using R = config::KeyExtra;
  static constexpr std::string_view name = "KeyExtra";
  static constexpr auto fields = std::tuple{with_default("mode", &R::mode, config::ExtraMode::Note),
                                            with_default("channel", &R::channel, std::uint8_t{0}),
                                            optional("note", &R::note),
                                            optional("velocity", &R::velocity),
                                            optional("cc", &R::cc),
                                            optional("cc_on", &R::cc_on),
                                            optional("cc_off", &R::cc_off),
                                            optional("program", &R::program)};
};

template <>
struct Describe<config::KeyMap> {
  using R = config::KeyMap;
  static constexpr std::string_view name = "KeyMap";
  // id is the one required key. A row with id = 3 alone reads as mode Note, channel 0 and behavior
  // Momentary, with no lights, no feedback and an empty extra list. The mode doesn't limit which
  // other keys may appear: a row in mode Note can carry cc as well. shift_preset is optional even
  // in shift mode, which is why parse_strict tests that pair on the tree.
  static constexpr auto fields = std::tuple{required("id", &R::id),
                                            with_default("mode", &R::mode, config::KeyMode::Note),
                                            with_default("channel", &R::channel, std::uint8_t{0}),
                                            with_default("behavior", &R::behavior, config::KeyBehavior::Momentary),
                                            optional("note", &R::note),
                                            optional("velocity", &R::velocity),
                                            optional("cc", &R::cc),
                                            optional("cc_on", &R::cc_on),
                                            optional("cc_off", &R::cc_off),
                                            optional("program", &R::program),
                                            optional("keystroke", &R::keystroke),
                                            optional("text", &R::text),
                                            optional("macro", &R::macro),
                                            optional("sysex", &R::sysex),
                                            optional("preset", &R::preset),
                                            optional("shift_preset", &R::shift_preset),
                                            optional("shift_keys", &R::shift_keys),
                                            optional("shift_faders", &R::shift_faders),
                                            optional("shift_pots", &R::shift_pots),
                                            optional("led", &R::led),
                                            optional("feedback", &R::feedback),
                                            list("extra", &R::extra)};
};

}  // namespace korven::encoding
