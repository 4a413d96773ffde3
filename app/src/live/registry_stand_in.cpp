// Stand-ins for the unit registry's views that the live bridge reads; the registry lands them with the same
// declarations (units/registry_views.cpp), and this file goes then.
#include <algorithm>
#include <array>
#include <cctype>

#include "osc/address_space.hpp"
#include "state/app_state.hpp"

namespace korven::app {
namespace {

bool stale(std::string_view id) {
  return id.starts_with("stale:");
}

// The cast matters for bytes above 127, as in UTF-8 names: isspace is undefined for negative
// values other than EOF. Empty text gives false.
bool has_non_space(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
}

std::string name_for(const std::map<std::string, std::string>& names, std::string_view serial) {
  if (serial.empty()) return {};
  auto it = names.find(std::string(serial));
  return it == names.end() ? std::string() : it->second;
}

}  // namespace

// Tries the name given to the serial, then the fallback, then the serial itself. Blank text counts
// as absent: a given name of two spaces with the fallback "Left" yields "Left". The result is
// empty only if the serial is too.
std::string Inner::unit_label(std::string_view serial_text, std::string_view fallback) const {
  auto it = unit_names.find(std::string(serial_text));
  if (it != unit_names.end() && has_non_space(it->second)) return it->second;
  if (has_non_space(fallback)) return std::string(fallback);
  return std::string(serial_text);
}

// Compares in three passes: serials, then given names, then device names. A match in an earlier
// pass wins, so a unit whose serial is "X1" beats another one named "X1". Two matches within one
// pass end the search with no result, so a command never goes to an arbitrary one of them.
std::optional<UnitPlace> Inner::unit_named(std::string_view name) const {
  struct Candidate {
    UnitPlace place;
    // Kept in the order of the passes, since the pass number is used as the index.
    std::array<std::string, 3> texts;
  };
  std::vector<Candidate> candidates;
  // A selected unit lacking an id or a serial, or with a stale id, cannot be addressed by any
  // name.
  if (selected_id && serial && !stale(*selected_id))
    candidates.push_back(
        {{true, 0}, {*serial, name_for(unit_names, *serial), stored ? stored->device.name : ""}});
  for (std::size_t i = 0; i < parked.size(); ++i) {
    const ParkedDevice& p = parked[i];
    if (stale(p.id)) continue;
    candidates.push_back({{false, i}, {p.serial, name_for(unit_names, p.serial), p.stored.device.name}});
  }
  for (std::size_t pass = 0; pass < 3; ++pass) {
    std::optional<UnitPlace> found;
    for (const Candidate& c : candidates) {
      if (!osc::names_unit(name, c.texts[pass], "")) continue;
      if (found) return std::nullopt;
      found = c.place;
    }
    if (found) return found;
  }
  return std::nullopt;
}

std::vector<DeviceSummary> Inner::device_summaries() const {
  std::vector<DeviceSummary> rows;
  if (selected_id && client) {
    DeviceSummary row;
    row.id = *selected_id;
    row.serial = serial.value_or("");
    row.selected = true;
    rows.push_back(std::move(row));
  }
  for (const ParkedDevice& p : parked) {
    DeviceSummary row;
    row.id = p.id;
    row.serial = p.serial;
    rows.push_back(std::move(row));
  }
  std::vector<std::string> serials;
  for (const DeviceSummary& r : rows) serials.push_back(r.serial);
  std::sort(serials.begin(), serials.end());
  // The tag is the serial's 1-based rank among all rows, so it does not depend on which unit is
  // selected. Equal serials share a tag: A, B, B give 1, 2, 2.
  for (DeviceSummary& r : rows)
    r.tag = std::to_string(std::lower_bound(serials.begin(), serials.end(), r.serial) - serials.begin() + 1);
  return rows;
}

std::string Inner::selected_tag() const {
  for (const DeviceSummary& r : device_summaries())
    if (r.selected) return r.tag;
  // Reached when no row is selected, that is, without a client or a selected id.
  return "1";
}

void Inner::drain_device_events() {
  if (!client) return;
  // Polls until the device has no report left, clearing preview_live on the way and keeping each
  // event in order of arrival.
  while (auto report = client->device().poll_event()) {
    DeviceEvent e = DeviceEvent::decode(*report);
    if (std::holds_alternative<event::PreviewEnded>(e.kind)) preview_live = false;
    events.push_back(std::move(e));
  }
}

// Reads the OSC settings from the drafts, so edits not yet stored already count, but takes the
// device name from the stored configuration. The selected unit, if it has a row, comes first.
std::vector<OscUnit> Inner::osc_units() const {
  std::vector<OscUnit> out;
  auto row = [&](std::string_view unit_serial, const config::Config& working, std::string_view device_name,
                 bool is_selected) {
    const config::OscSection& o = working.osc;
    out.push_back({unit_label(unit_serial, device_name), o.host, o.prefix, o.send_port, o.recv_port,
                   o.send_rate_hz, true, is_selected});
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
    // The farewell needs the bridge, so it goes out before the reset below. Failed sends are
    // ignored, as the bridge is closed either way.
    for (const auto& [key, where] : announced)
      for (const osc::Message& m : osc::Outgoing{osc::Outgoing::Connected{0}}.to_messages(where.prefix))
        (void)bridge->send_message_to(where.host, where.port, m);
  }
  announced.clear();
  bridge.reset();
}

void Inner::replace_mapping_everywhere(const osc::MappingSet& mapping) {
  for (ParkedDevice& p : parked) p.engine.replace(mapping);
  // An engine must exist before replace can be called on it. The mapping it starts with is
  // overwritten at once, so all engines end up with the same one.
  if (!engine)
    engine.emplace(parked.empty() ? osc::MappingSet::make_default() : parked.front().engine.mapping());
  engine->replace(mapping);
}

}  // namespace korven::app
