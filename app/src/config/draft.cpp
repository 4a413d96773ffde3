#include "config/draft.hpp"

#include <algorithm>

#include "config/config_text.hpp"
#include "config/factory_default.hpp"
#include "config/preset_document.hpp"
#include "config/validate.hpp"
#include "live/bridge_sync.hpp"

namespace korven::app {

Result<Draft, AppError> draft_of(const Inner& inner) {
  if (!inner.draft) return Err{AppError::not_connected()};
  Draft d;
  d.config = *inner.draft;
  const config::DeviceLimits limits =
      inner.capabilities
          ? config::DeviceLimits::reported(inner.capabilities->adc_max, inner.capabilities->faders,
                                           inner.capabilities->pots, inner.capabilities->presets)
          : config::DeviceLimits{};
  d.report = config::validate_with(d.config, limits);
  d.report.warnings.insert(d.report.warnings.end(), inner.notices.begin(), inner.notices.end());
  auto toml = config::to_toml(d.config);
  if (!toml) return Err{AppError::config(std::move(toml).error())};
  d.toml = std::move(toml).value();
  const std::uint64_t capacity = inner.capabilities ? inner.capabilities->config_max_bytes : 0;
  if (auto size = config::size_issue(d.toml.size(), capacity)) d.report.errors.push_back(*size);

  if (!inner.stored) {
    d.dirty = true;
    d.changed_presets = {1, 2, 3, 4, 5, 6, 7, 8};
    d.changed_global = true;
  } else {
    const config::Config& s = *inner.stored;
    d.dirty = !(s == d.config);
    for (std::size_t i = 0; i < 8; ++i) {
      const bool in_s = i < s.preset.size();
      const bool in_d = i < d.config.preset.size();
      if (in_s != in_d || (in_s && !(s.preset[i] == d.config.preset[i])))
        d.changed_presets.push_back(static_cast<std::uint8_t>(i + 1));
    }
    config::Config s2 = s;
    config::Config d2 = d.config;
    s2.preset.clear();
    d2.preset.clear();
    d.changed_global = !(s2 == d2);
  }
  d.osc = osc_state_of(inner);
  return d;
}

std::uint8_t slot_of(std::uint8_t n) {
  return std::clamp<std::uint8_t>(n, 1, 8);
}

std::vector<config::Preset> eight_presets(const config::Config& config) {
  return config.preset.empty() ? config::factory_default().preset : config.preset;
}

}  // namespace korven::app
