/*
 * Binds document keys to record members at compile time: a Describe specialisation holds a name
 * and a constexpr tuple whose entries pair a key with a member pointer and say what a missing key
 * means. Nesting follows the lists, so a preset leads to its faders and pots, and those to their
 * extras. The specialisations stand from the inside out, because C++ wants an explicit
 * specialisation declared before anything instantiates it. Nothing here runs by itself; the tables
 * are data for the encoding engine.
 */
#pragma once
// Key tables of the preset, its fader and pot mappings and their extra messages.
#include <tuple>

#include "config/curve_codec.hpp"
#include "config/describe_keys.hpp"
#include "config/describe_lights.hpp"
#include "config/preset.hpp"
#include "encoding/describe.hpp"

namespace korven::encoding {

// One table serves both kinds of extra. Only cc is required, and whether the optional keys suit
// the chosen kind is not checked here.
template <>
struct Describe<config::ContinuousExtra> {
  using R = config::ContinuousExtra;
  static constexpr std::string_view name = "ContinuousExtra";
  // Leaving kind out at Follow loses nothing, because a missing kind also reads as Follow. Change
  // the two values together, or a written extra would read back as the other kind.
  static constexpr auto fields = std::tuple{
      with_default("kind", &R::kind, config::ExtraKind::Follow).omit_when(config::ExtraKind::Follow),
      with_default("channel", &R::channel, std::uint8_t{0}),
      required("cc", &R::cc),
      with_default("resolution", &R::resolution, config::Resolution::Bit7),
      optional("min", &R::min),
      optional("max", &R::max),
      optional("curve", &R::curve),  // a plain i32: no names, no saturation
      optional("dead_low", &R::dead_low),
      optional("dead_high", &R::dead_high),
      optional("from", &R::from),
      optional("to", &R::to),
      optional("direction", &R::direction),
      optional("mode", &R::mode),
      optional("note", &R::note),
      optional("velocity", &R::velocity),
      optional("cc_on", &R::cc_on),
      optional("cc_off", &R::cc_off)};
};

template <>
struct Describe<config::FaderMap> {
  using R = config::FaderMap;
  static constexpr std::string_view name = "FaderMap";
  // cc is optional here though an extra requires it, so a fader without a cc still fits the table.
  // The curve goes through CurveCodec and falls back to 0, unlike the plain curve of an extra.
  static constexpr auto fields = std::tuple{required("index", &R::index),
                                            with_default("enabled", &R::enabled, true),
                                            with_default("channel", &R::channel, std::uint8_t{0}),
                                            optional("cc", &R::cc),
                                            with_default("resolution", &R::resolution, config::Resolution::Bit7),
                                            with_default("curve", &R::curve, config::CurveCodec{}, 0),
                                            with_default("invert", &R::invert, false),
                                            with_default("pickup", &R::pickup, config::Pickup::Jump),
                                            optional("dead_low", &R::dead_low),
                                            optional("dead_high", &R::dead_high),
                                            optional("min", &R::min),
                                            optional("max", &R::max),
                                            list("extra", &R::extra)};
};

// The first eight entries repeat FaderMap's keys and defaults in the same order; a change meant
// for both controls has to be made in both tables.
template <>
struct Describe<config::PotMap> {
  using R = config::PotMap;
  static constexpr std::string_view name = "PotMap";
  // curve_left shares the codec of curve but has no fallback: a missing curve becomes 0, while a
  // missing curve_left stays unset.
  static constexpr auto fields = std::tuple{required("index", &R::index),
                                            with_default("enabled", &R::enabled, true),
                                            with_default("channel", &R::channel, std::uint8_t{0}),
                                            optional("cc", &R::cc),
                                            with_default("resolution", &R::resolution, config::Resolution::Bit7),
                                            with_default("curve", &R::curve, config::CurveCodec{}, 0),
                                            with_default("invert", &R::invert, false),
                                            with_default("pickup", &R::pickup, config::Pickup::Jump),
                                            with_default("mode", &R::mode, config::PotMode::Absolute),
                                            with_default("detent_snap", &R::detent_snap, true),
                                            optional("dead_low", &R::dead_low),
                                            optional("dead_high", &R::dead_high),
                                            optional("dead_center", &R::dead_center),
                                            optional("cc_left", &R::cc_left),
                                            optional("channel_left", &R::channel_left),
                                            optional("curve_left", &R::curve_left, config::CurveCodec{}),
                                            optional("min", &R::min),
                                            optional("max", &R::max),
                                            list("extra", &R::extra)};
};

template <>
struct Describe<config::Preset> {
  using R = config::Preset;
  static constexpr std::string_view name = "Preset";
  // No key is required, so a preset table may be empty. The list keys are singular, which is also
  // how the notices of strip_legacy spell them, as in preset[0].key[2].
  static constexpr auto fields =
      std::tuple{optional("name", &R::name),     list("fader", &R::fader),       list("pot", &R::pot),
                 list("key", &R::key),           optional("effect", &R::effect), optional("ambient", &R::ambient),
                 list("scene", &R::scene)};
};

}  // namespace korven::encoding
