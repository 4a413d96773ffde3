// What the registry tells others about the open units: labels, OSC names, the page's rows, the selected
// unit's events and the live bridge's view.
#include <algorithm>
#include <array>
#include <cctype>

#include "osc/address_space.hpp"
#include "state/app_state.hpp"
#include "units/unit_id.hpp"

namespace korven::app {
namespace {

// The cast matters: std::isspace is undefined for negative values, which the bytes of non-ASCII
// UTF-8 text are where char is signed.
bool has_non_space(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
}

// Presets 1 to 8 whose content differs between the two configurations.
std::vector<std::uint8_t> changed_presets(const config::Config& draft, const config::Config& stored) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < 8; ++i) {
    const bool in_draft = i < draft.preset.size();
    const bool in_stored = i < stored.preset.size();
    // A preset present on one side only counts as changed. With 8 in the draft and 6 stored, 7 and
    // 8 are listed whatever they contain.
    if (in_draft != in_stored || (in_draft && draft.preset[i] != stored.preset[i]))
      out.push_back(static_cast<std::uint8_t>(i + 1));
  }
  return out;
}

std::vector<std::uint8_t> all_presets() {
  return {1, 2, 3, 4, 5, 6, 7, 8};
}

// An empty serial gets no name, so units without a serial cannot share one by accident.
std::string name_for(const std::map<std::string, std::string>& names, std::string_view serial) {
  if (serial.empty()) return {};
  auto it = names.find(std::string(serial));
  return it == names.end() ? std::string() : it->second;
}

}  // namespace

// The user's name wins, then the fallback, then the serial. A name made only of spaces is skipped,
// so it cannot yield a blank label.
std::string Inner::unit_label(std::string_view serial, std::string_view fallback) const {
  auto it = unit_names.find(std::string(serial));
  if (it != unit_names.end() && has_non_space(it->second)) return it->second;
  if (has_non_space(fallback)) return std::string(fallback);
  return std::string(serial);
}

std::vector<std::string> Inner::parked_unit_labels() const {
  std::vector<std::string> out;
  out.reserve(parked.size());
  for (const ParkedDevice& p : parked) out.push_back(unit_label(p.serial, p.stored.device.name));
  return out;
}

// Finds the connected unit a name refers to, trying all serials first, then all user's names, then
// all stored device names. If one unit is named "Left" by the user and another stores "Left" as
// its device name, the second pass finds the first unit alone and the third never runs. Two units
// matching in the same pass give no result.
std::optional<UnitPlace> Inner::unit_named(std::string_view name) const {
  struct Candidate {
    UnitPlace place;
    std::array<std::string, 3> texts;  // serial, the user's name, the stored device name
  };
  std::vector<Candidate> candidates;
  if (selected_id && serial && !unit_id::is_stale(*selected_id))
    candidates.push_back(
        {{true, 0}, {*serial, name_for(unit_names, *serial), stored ? stored->device.name : ""}});
  for (std::size_t i = 0; i < parked.size(); ++i) {
    const ParkedDevice& p = parked[i];
    if (unit_id::is_stale(p.id)) continue;
    // The place holds an index into the parked list, so it is valid only until that list changes.
    candidates.push_back({{false, i}, {p.serial, name_for(unit_names, p.serial), p.stored.device.name}});
  }
  for (std::size_t pass = 0; pass < 3; ++pass) {
    std::optional<UnitPlace> found;
    for (const Candidate& c : candidates) {
      if (!osc::names_unit(name, c.texts[pass], "")) continue;
      if (found) return std::nullopt;  // ambiguous: no later pass may decide
      found = c.place;
    }
    if (found) return found;
  }
  return std::nullopt;
}

// Lists the selected unit first, then the parked ones in list order. The tags are given last
// because they depend on the serials of all rows.
std::vector<DeviceSummary> Inner::device_summaries() const {
  std::vector<DeviceSummary> rows;
  if (selected_id && client) {
    const DeviceDescription d = client->device().description();
    DeviceSummary row;
    row.id = *selected_id;
    row.serial = serial.value_or("");
    row.name = name_for(unit_names, row.serial);
    row.transport = d.transport;
    row.simulated = d.simulated;
    row.active_preset = draft ? draft->device.active_preset : 1;
    if (draft && stored) {
      row.dirty = *draft != *stored;
      row.changed_presets = changed_presets(*draft, *stored);
    } else if (draft) {
      // Nothing stored is known to compare with, so the whole draft counts as changed.
      row.dirty = true;
      row.changed_presets = all_presets();
    } else {
      row.dirty = stored.has_value();
    }
    row.selected = true;
    rows.push_back(std::move(row));
  }
  for (const ParkedDevice& p : parked) {
    const DeviceDescription d = p.client.device().description();
    DeviceSummary row;
    row.id = p.id;
    row.serial = p.serial;
    row.name = name_for(unit_names, p.serial);
    row.transport = d.transport;
    row.simulated = d.simulated;
    row.active_preset = p.draft.device.active_preset;
    row.dirty = p.draft != p.stored;
    row.changed_presets = changed_presets(p.draft, p.stored);
    rows.push_back(std::move(row));
  }
  // A unit's number in OSC addresses: its place among the listed serials in byte order; equal serials share
  // it.
  std::vector<std::string> serials;
  for (const DeviceSummary& r : rows) serials.push_back(r.serial);
  std::sort(serials.begin(), serials.end());
  for (DeviceSummary& r : rows) {
    // The lower bound is the first of equal serials. Rows with serials B, A, B, C sort to A, B, B,
    // C and get tags 2, 1, 2, 4: a shared number leaves a gap after it.
    auto at = std::lower_bound(serials.begin(), serials.end(), r.serial) - serials.begin();
    r.tag = std::to_string(at + 1);
  }
  return rows;
}

std::string Inner::selected_tag() const {
  for (const DeviceSummary& r : device_summaries())
    if (r.selected) return r.tag;
  // Used when no row is selected.
  return "1";
}

// Any engine can answer because replace_mapping_everywhere gives them all the same mapping;
// mapping_kept serves only when there is no engine. The reference points into its owner, so it
// must not be kept past a change to the engine or the parked list.
const osc::MappingSet& Inner::served_mapping() const {
  if (!parked.empty()) return parked.front().engine.mapping();
  if (engine) return engine->mapping();
  return mapping_kept;
}

void Inner::drain_device_events() {
  if (!client) return;
  std::vector<DeviceEvent> batch;
  while (auto report = client->device().poll_event()) batch.push_back(DeviceEvent::decode(*report));
  // The unit ended the preview itself. Clearing the flag keeps park_selected and disconnect from
  // ending it a second time.
  if (std::any_of(batch.begin(), batch.end(),
                  [](const DeviceEvent& e) { return std::holds_alternative<event::PreviewEnded>(e.kind); }))
    preview_live = false;
  // The inspection is shown this batch only, before it joins events that may still be waiting from
  // earlier drains.
  if (inspection) inspection->note_events(batch);
  events.insert(events.end(), batch.begin(), batch.end());
}

// Lists the units whose draft has OSC enabled, so unsaved OSC settings already take effect. The
// label instead uses the stored device name, and an edited name shows only once it is stored.
std::vector<OscUnit> Inner::osc_units() const {
  std::vector<OscUnit> out;
  auto row = [&](std::string_view unit_serial, const config::Config& working, std::string_view device_name,
                 bool is_selected) {
    const config::OscSection& osc = working.osc;
    out.push_back({unit_label(unit_serial, device_name), osc.host, osc.prefix, osc.send_port, osc.recv_port,
                   osc.send_rate_hz, true, is_selected});
  };
  if (client && draft && draft->osc.enabled)
    row(serial.value_or(""), *draft, stored ? std::string_view(stored->device.name) : std::string_view(),
        true);
  for (const ParkedDevice& p : parked)
    if (p.draft.osc.enabled) row(p.serial, p.draft, p.stored.device.name, false);
  return out;
}

void Inner::stop_bridge() {
  if (bridge) {
    // Each place that was announced is told the unit is no longer connected. This needs the
    // bridge's socket, so it comes before the reset; send failures are ignored because the bridge
    // closes anyway.
    for (const auto& [key, where] : announced)
      for (const osc::Message& m : osc::Outgoing{osc::Outgoing::Connected{0}}.to_messages(where.prefix))
        (void)bridge->send_message_to(where.host, where.port, m);
  }
  announced.clear();
  bridge.reset();
}

void Inner::replace_mapping_everywhere(const osc::MappingSet& mapping) {
  for (ParkedDevice& p : parked) p.engine.replace(mapping);
  // An engine is made even with no unit selected, so the new mapping has a holder that
  // served_mapping can find.
  if (!engine) engine.emplace(served_mapping());
  engine->replace(mapping);
}

}  // namespace korven::app
