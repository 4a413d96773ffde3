#include "config/write_commands.hpp"

#include <algorithm>

#include "config/config_text.hpp"
#include "config/draft.hpp"
#include "config/factory_default.hpp"
#include "config/rebase.hpp"
#include "config/stepwise.hpp"
#include "config/validate.hpp"
#include "live/bridge_sync.hpp"
#include "units/unit_id.hpp"
#include "units/unit_ref.hpp"

namespace korven::app {

std::size_t slot_position(std::uint8_t n) {
  return static_cast<std::size_t>(slot_of(n)) - 1;
}

namespace {

AppError missing_slot(std::size_t p, std::string_view whose) {
  return AppError::message("Preset " + std::to_string(p + 1) + " is missing from " + std::string(whose) +
                           "; nothing was changed.");
}

// Validated against the unit, written as TOML and measured against its capacity: the text to send.
Result<std::string, AppError> text_to_write(const config::Config& doc,
                                            const std::optional<Capabilities>& caps) {
  config::Report report = config::validate_with(doc, limits_of(caps));
  if (!report.errors.empty()) return Err{AppError::invalid(std::move(report))};
  auto toml = config::to_toml(doc);
  if (!toml) return Err{AppError::config(std::move(toml).error())};
  if (caps) {
    if (auto refused = size_refusal(toml->size(), caps->config_max_bytes)) return Err{std::move(*refused)};
  }
  return std::move(toml).value();
}

// The checks every write of the selected unit makes first, and the playing preset followed, so that the
// write does not send the unit back to another preset than the one it plays. The unit the write is bound to.
Result<UnitRef, AppError> before_write(Inner& inner) {
  if (auto check = inner.editing_selected(); !check) return Err{std::move(check).error()};
  auto unit = selected_unit(inner);
  if (!unit) return Err{AppError::not_connected()};
  auto status = inner.client->status();
  if (!status) return Err{AppError::device(std::move(status).error())};
  if (inner.stored && inner.draft)
    config::follow_playing_preset(*inner.stored, *inner.draft, status->active_preset);
  return std::move(unit).value();
}

// Writes `text` to the unit, then records `doc` as its stored configuration; `after` adjusts the notices.
// A unit that restarts its USB functions is let go of: it comes back through the USB watch. Once the unit
// is no longer the selected one (unplugged just after it took the write), nothing is recorded: what is
// selected now is another unit.
template <typename After>
Result<CommitAnswer, AppError> write_selected(const AppState& state, const UnitRef& unit, const std::string& text,
                                              config::Config doc, After after) {
  auto written = write_config_stepwise(state, unit, text);
  if (!written) return Err{std::move(written).error()};
  auto inner = state.lock();
  if (!bound_client(*inner, unit)) return CommitAnswer{*written};
  inner->stored = std::move(doc);
  after(*inner);
  if (*written) {
    inner->disconnect();
    (void)sync_bridge(*inner);
  }
  return CommitAnswer{*written};
}

// A write of the selected unit: `document` makes what is written from the state (a draft is present), `after`
// adjusts the notices once it is recorded.
template <typename Document, typename After>
Result<CommitAnswer, AppError> commit_selected(const AppState& state, Document document, After after) {
  auto unit_op = lock_unit_op_unless_updating(state);
  if (!unit_op) return Err{std::move(unit_op).error()};
  std::optional<UnitRef> unit;
  config::Config doc;
  std::string text;
  {
    auto inner = state.lock();
    auto ready = before_write(*inner);
    if (!ready) return Err{std::move(ready).error()};
    unit = std::move(ready).value();
    if (!inner->draft) return Err{AppError::not_connected()};
    auto made = document(*inner);
    if (!made) return Err{std::move(made).error()};
    doc = std::move(made).value();
    auto t = text_to_write(doc, inner->capabilities);
    if (!t) return Err{std::move(t).error()};
    text = std::move(t).value();
  }
  return write_selected(state, *unit, text, std::move(doc), std::move(after));
}

bool in_slot(const config::Issue& issue, const std::string& slot_prefix) {
  return issue.path.starts_with(slot_prefix);
}

std::string slot_prefix(std::size_t p) {
  return "preset[" + std::to_string(p) + "].";
}

}  // namespace

namespace commands {

Result<CommitAnswer, AppError> config_commit(const AppState& state) {
  return commit_selected(state, [](const Inner& inner) -> Result<config::Config, AppError> { return *inner.draft; },
                         [](Inner& inner) { inner.notices.clear(); });
}

Result<CommitAnswer, AppError> config_commit_slot(const AppState& state, std::uint8_t n) {
  const std::size_t p = slot_position(n);
  auto with_slot = [p](const Inner& inner) -> Result<config::Config, AppError> {
    const config::Config& d = *inner.draft;
    const config::Config& s = inner.stored ? *inner.stored : d;
    config::Config doc = d;
    doc.preset = eight_presets(s);
    std::vector<config::Preset> drafted = eight_presets(d);
    if (p >= doc.preset.size()) return Err{missing_slot(p, "the device's configuration")};
    if (p >= drafted.size()) return Err{missing_slot(p, "the edited configuration")};
    doc.preset[p] = std::move(drafted[p]);
    return doc;
  };
  return commit_selected(state, with_slot, [p](Inner& inner) {
    if (inner.draft && inner.draft->preset.empty()) inner.draft->preset = config::factory_default().preset;
    const std::string prefix = slot_prefix(p);
    std::erase_if(inner.notices, [&](const config::Issue& i) {
      return in_slot(i, prefix) || !i.path.starts_with("preset[");
    });
  });
}

Result<Draft, AppError> config_read_slot(const AppState& state, std::uint8_t n) {
  auto unit_op = state.lock_unit_op();
  const std::size_t p = slot_position(n);
  auto unit = selected_unit(*state.lock());
  if (!unit) return Err{AppError::not_connected()};
  auto text = read_config_stepwise(state, *unit);
  if (!text) return Err{std::move(text).error()};
  auto inner = state.lock();
  if (auto check = inner->editing_selected(); !check) return Err{std::move(check).error()};
  // What was read is that unit's: never taken into another one selected meanwhile.
  if (!bound_client(*inner, *unit)) return Err{AppError::not_connected()};
  auto parsed = config::parse_lenient(*text);
  if (!parsed) return Err{AppError::config(std::move(parsed).error())};
  std::vector<config::Preset> read = eight_presets(parsed->config);
  if (p >= read.size()) return Err{missing_slot(p, "the device's configuration")};
  if (inner->draft && !inner->draft->preset.empty() && p >= inner->draft->preset.size())
    return Err{missing_slot(p, "the edited configuration")};

  const std::string prefix = slot_prefix(p);
  std::erase_if(inner->notices, [&](const config::Issue& i) { return in_slot(i, prefix); });
  for (config::Issue& i : parsed->notices)
    if (in_slot(i, prefix)) inner->notices.push_back(std::move(i));
  if (inner->draft) {
    if (inner->draft->preset.empty()) inner->draft->preset = config::factory_default().preset;
    inner->draft->preset[p] = std::move(read[p]);
  }
  inner->stored = std::move(parsed->config);
  (void)sync_bridge(*inner);
  return draft_of(*inner);
}

Result<std::vector<std::string>, AppError> commit_all(const AppState& state) {
  auto unit_op = lock_unit_op_unless_updating(state);
  if (!unit_op) return Err{std::move(unit_op).error()};
  // Each unit is bound to the connection it has now: one unplugged and plugged in again meanwhile is
  // passed over or stops the command, never written as if it were the one listed.
  std::vector<UnitRef> units;
  {
    auto inner = state.lock();
    if (auto selected = selected_unit(*inner)) units.push_back(*selected);
    for (const ParkedDevice& p : inner->parked) units.push_back({p.id, p.client.link()});
  }

  auto parked_of = [](Inner& inner, const UnitRef& unit) -> ParkedDevice* {
    for (ParkedDevice& p : inner.parked)
      if (p.id == unit.id && p.client.link() == unit.link) return &p;
    return nullptr;
  };

  std::vector<std::string> written;
  for (const UnitRef& unit : units) {
    if (unit_id::is_stale(unit.id)) continue;
    config::Config doc;
    std::optional<Capabilities> caps;
    {
      auto inner = state.lock();
      if (bound_client(*inner, unit)) {
        auto status = inner->client->status();
        if (!status) return Err{AppError::device(std::move(status).error())};
        if (inner->stored && inner->draft)
          config::follow_playing_preset(*inner->stored, *inner->draft, status->active_preset);
        const bool dirty = !inner->stored || !inner->draft || !(*inner->stored == *inner->draft);
        if (!dirty) continue;
        if (!inner->draft) return Err{AppError::not_connected()};
        doc = *inner->draft;
        caps = inner->capabilities;
      } else {
        ParkedDevice* parked = parked_of(*inner, unit);
        if (!parked) continue;
        auto status = parked->client.status();
        if (!status) return Err{AppError::device(std::move(status).error())};
        config::follow_playing_preset(parked->stored, parked->draft, status->active_preset);
        if (parked->draft == parked->stored) continue;
        doc = parked->draft;
        caps = parked->capabilities;
      }
    }

    auto text = text_to_write(doc, caps);
    if (!text) return Err{std::move(text).error()};

    auto done = write_config_to_open(state, unit, *text);
    if (!done) {
      if (done.error().kind() == AppError::Kind::NotConnected && !state.lock()->has_device(unit.id))
        return Err{AppError::no_such_device(unit.id)};
      return Err{std::move(done).error()};
    }

    auto inner = state.lock();
    if (bound_client(*inner, unit)) {
      inner->stored = std::move(doc);
      inner->notices.clear();
    } else if (ParkedDevice* parked = parked_of(*inner, unit)) {
      parked->stored = std::move(doc);
      parked->notices.clear();
    }
    written.push_back(unit.id);
  }
  return written;
}

}  // namespace commands
}  // namespace korven::app
