/*
 * Builds the answer the page gets after a configuration command: the draft with its TOML text, a
 * validation report and what differs from the stored configuration. draft_of only reads the
 * editing state and works all of this out again on each call. take_as_settings replaces the draft
 * and its notices, syncs the bridge and then answers through draft_of, so its result already shows
 * the new state.
 */
#include "config/draft.hpp"

#include <algorithm>

#include "config/config_text.hpp"
#include "config/factory_default.hpp"
#include "config/preset_document.hpp"
#include "config/validate.hpp"
#include "live/bridge_sync.hpp"

namespace korven::app {

config::DeviceLimits limits_of(const std::optional<Capabilities>& caps) {
  if (!caps) return config::DeviceLimits{};
  return config::DeviceLimits::reported(caps->adc_max, caps->faders, caps->pots, caps->presets);
}

Result<Draft, AppError> draft_of(const Inner& inner) {
  if (!inner.draft) return Err{AppError::not_connected()};
  Draft d;
  d.config = *inner.draft;
  d.report = config::validate_with(d.config, limits_of(inner.capabilities));
  // Notices kept in the state join the warnings, not the errors, so they inform without making the
  // draft invalid.
  d.report.warnings.insert(d.report.warnings.end(), inner.notices.begin(), inner.notices.end());
  auto toml = config::to_toml(d.config);
  if (!toml) return Err{AppError::config(std::move(toml).error())};
  d.toml = std::move(toml).value();
  const std::uint32_t capacity = inner.capabilities ? inner.capabilities->config_max_bytes : 0;
  if (auto big = config::size_issue(d.toml.size(), capacity)) d.report.errors.push_back(std::move(*big));

  // With nothing stored to compare against, all eight slots and the global part count as changed.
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
      // A slot differs when only one side has it or both have it with other contents. With three
      // presets stored and four drafted, i = 3 reports slot 4, while slots 5 to 8, absent on both
      // sides, are not reported.
      if (in_s != in_d || (in_s && !(s.preset[i] == d.config.preset[i])))
        d.changed_presets.push_back(static_cast<std::uint8_t>(i + 1));
    }
    // Comparing copies with their presets emptied leaves only the sections outside the preset list
    // to decide changed_global.
    config::Config a = s;
    config::Config b = d.config;
    a.preset.clear();
    b.preset.clear();
    d.changed_global = !(a == b);
  }
  d.osc = osc_state_of(inner);
  return d;
}

std::vector<config::Preset> eight_presets(const config::Config& config) {
  // A list that is not empty is returned as it is, so three presets stay three; callers must check
  // a position before indexing.
  if (!config.preset.empty()) return config.preset;
  return config::factory_default().preset;
}

Result<Draft, AppError> take_as_settings(Inner& inner, config::Config config,
                                         std::vector<config::Issue> notices) {
  if (auto check = inner.editing_selected(); !check) return Err{std::move(check).error()};
  // Calibration has to be carried over before the draft is replaced below, because without a
  // stored configuration the old draft is its only source.
  if (inner.stored) {
    config::keep_calibration(config, *inner.stored);
  } else if (inner.draft) {
    config::keep_calibration(config, *inner.draft);
  }
  inner.draft = std::move(config);
  inner.notices = std::move(notices);
  (void)sync_bridge(inner);
  return draft_of(inner);
}

std::optional<AppError> size_refusal(std::size_t length, std::uint32_t capacity) {
  auto issue = config::size_issue(length, capacity);
  if (!issue) return std::nullopt;
  return AppError::coded("too_large", std::move(issue->message));
}

std::uint8_t slot_of(std::uint8_t n) {
  return std::clamp<std::uint8_t>(n, 1, 8);
}

}  // namespace korven::app
