/*
 * Ties the keys of the three light records to their members. In each of them kind alone has a
 * default; the remaining keys are optional and stay unset when missing, so the code that uses a
 * record must supply its own fallback. A value equal to the default kind can be dropped by
 * compaction, while a set optional key is kept, whatever its number.
 */
#pragma once
// Key tables of the key-press effect, the ambient light and the scene steps.
#include <tuple>

#include "config/lights.hpp"
#include "encoding/describe.hpp"

namespace korven::encoding {

template <>
struct Describe<config::Effect> {
  using R = config::Effect;
  static constexpr std::string_view name = "Effect";
  // An empty table reads as kind None with nothing else set, so a colour or speed without a kind
  // doesn't choose an effect.
  static constexpr auto fields =
      std::tuple{with_default("kind", &R::kind, config::EffectKind::None), optional("color", &R::color),
                 optional("color2", &R::color2),  optional("speed", &R::speed),
                 optional("width", &R::width),    optional("decay_ms", &R::decay_ms)};
};

template <>
struct Describe<config::Ambient> {
  using R = config::Ambient;
  static constexpr std::string_view name = "Ambient";
  // period_ms and period_beats are independent here: a table may hold both, either or neither, and
  // this description doesn't rank them.
  static constexpr auto fields = std::tuple{with_default("kind", &R::kind, config::AmbientKind::None),
                                            optional("color", &R::color),
                                            optional("color2", &R::color2),
                                            optional("period_ms", &R::period_ms),
                                            optional("period_beats", &R::period_beats),
                                            optional("direction", &R::direction),
                                            optional("length", &R::length),
                                            optional("code", &R::code)};
};

template <>
struct Describe<config::Scene> {
  using R = config::Scene;
  static constexpr std::string_view name = "Scene";
  // Shares AmbientKind with Ambient but defaults to Wave, not None. Compaction can thus drop Wave
  // from a step but must keep None, the reverse of Ambient. A step has no code key, and adds
  // time_ms and blend_ms, which may both be unset.
  static constexpr auto fields = std::tuple{with_default("kind", &R::kind, config::AmbientKind::Wave),
                                            optional("color", &R::color),
                                            optional("color2", &R::color2),
                                            optional("period_ms", &R::period_ms),
                                            optional("period_beats", &R::period_beats),
                                            optional("direction", &R::direction),
                                            optional("length", &R::length),
                                            optional("time_ms", &R::time_ms),
                                            optional("blend_ms", &R::blend_ms)};
};

}  // namespace korven::encoding
