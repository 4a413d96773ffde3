#pragma once
// A preset: what each fader, pot and key sends and how the keys light.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/curve_amount.hpp"
#include "config/enums.hpp"
#include "config/key_map.hpp"
#include "config/lights.hpp"

namespace korven::config {

// One additional message of a fader or pot: a follower, or a zone of its travel.
struct ContinuousExtra {
  ExtraKind kind = ExtraKind::Follow;
  std::uint8_t channel = 0;
  std::uint8_t cc = 0;
  Resolution resolution = Resolution::Bit7;
  std::optional<std::uint16_t> min{};
  std::optional<std::uint16_t> max{};
  std::optional<std::int32_t> curve{};  // a plain integer: no names, no saturation
  std::optional<std::uint8_t> dead_low{};
  std::optional<std::uint8_t> dead_high{};
  std::optional<std::uint8_t> from{};
  std::optional<std::uint8_t> to{};
  std::optional<ZoneDirection> direction{};
  std::optional<ZoneMode> mode{};
  std::optional<std::uint8_t> note{};
  std::optional<std::uint8_t> velocity{};
  std::optional<std::uint8_t> cc_on{};
  std::optional<std::uint8_t> cc_off{};

  bool operator==(const ContinuousExtra&) const = default;
};

struct FaderMap {
  std::uint8_t index = 0;
  bool enabled = true;
  std::uint8_t channel = 0;         // 0: the device channel
  std::optional<std::uint8_t> cc{};  // absent: derived from `index`
  Resolution resolution = Resolution::Bit7;
  CurveAmount curve = 0;
  bool invert = false;
  Pickup pickup = Pickup::Jump;
  std::optional<std::uint8_t> dead_low{};
  std::optional<std::uint8_t> dead_high{};
  std::optional<std::uint16_t> min{};
  std::optional<std::uint16_t> max{};
  std::vector<ContinuousExtra> extra{};

  bool operator==(const FaderMap&) const = default;
};

struct PotMap {
  std::uint8_t index = 0;
  bool enabled = true;
  std::uint8_t channel = 0;
  std::optional<std::uint8_t> cc{};  // in split mode: the right half's controller
  Resolution resolution = Resolution::Bit7;
  CurveAmount curve = 0;  // in split mode: the right half's curve
  bool invert = false;
  Pickup pickup = Pickup::Jump;
  PotMode mode = PotMode::Absolute;
  bool detent_snap = true;
  std::optional<std::uint8_t> dead_low{};
  std::optional<std::uint8_t> dead_high{};
  std::optional<std::uint8_t> dead_center{};
  std::optional<std::uint8_t> cc_left{};
  std::optional<std::uint8_t> channel_left{};
  std::optional<CurveAmount> curve_left{};  // absent: same as `curve`
  std::optional<std::uint16_t> min{};
  std::optional<std::uint16_t> max{};
  std::vector<ContinuousExtra> extra{};

  // The same mapping without a `curve_left` that carries nothing (not split, or equal to `curve`).
  PotMap normalised() const;

  bool operator==(const PotMap&) const = default;
};

struct Preset {
  std::optional<std::string> name{};
  std::vector<FaderMap> fader{};
  std::vector<PotMap> pot{};
  std::vector<KeyMap> key{};
  std::optional<Effect> effect{};
  std::optional<Ambient> ambient{};
  std::vector<Scene> scene{};

  bool operator==(const Preset&) const = default;
};

}  // namespace korven::config
