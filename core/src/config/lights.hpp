#pragma once
// Key-press effect, ambient light and scene steps of a preset. Absent fields leave the choice to
// the unit; only `kind` always holds a value, and its default differs between Ambient and Scene.
#include <cstdint>
#include <optional>
#include <string>

#include "config/enums.hpp"

namespace korven::config {

struct Effect {
  EffectKind kind = EffectKind::None;
  std::optional<std::string> color{};
  std::optional<std::string> color2{};
  std::optional<std::uint32_t> speed{};
  std::optional<std::uint32_t> width{};
  std::optional<std::uint32_t> decay_ms{};

  bool operator==(const Effect&) const = default;
};

struct Ambient {
  AmbientKind kind = AmbientKind::None;
  std::optional<std::string> color{};
  std::optional<std::string> color2{};
  std::optional<std::uint32_t> period_ms{};
  std::optional<std::uint32_t> period_beats{};
  std::optional<Direction> direction{};
  std::optional<std::uint32_t> length{};
  std::optional<std::string> code{};

  bool operator==(const Ambient&) const = default;
};

struct Scene {
  AmbientKind kind = AmbientKind::Wave;
  std::optional<std::string> color{};
  std::optional<std::string> color2{};
  std::optional<std::uint32_t> period_ms{};
  std::optional<std::uint32_t> period_beats{};
  std::optional<Direction> direction{};
  std::optional<std::uint32_t> length{};
  std::optional<std::uint32_t> time_ms{};
  std::optional<std::uint32_t> blend_ms{};

  bool operator==(const Scene&) const = default;
};

}  // namespace korven::config
