#include "units/session_commands.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "config/config_text.hpp"
#include "config/stepwise.hpp"
#include "dispatch/command_entry.hpp"
#include "encoding/toml_printer.hpp"
#include "encoding/toml_reader.hpp"
#include "files/text_file.hpp"
#include "live/bridge_sync.hpp"
#include "util/str_cat.hpp"
#include "units/small_file.hpp"
#include "units/unit_id.hpp"
#include "units/usb_watch.hpp"
#include "units/virtual_device.hpp"

namespace korven::app {
namespace {

std::string trimmed(std::string_view text) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Opens the target as the selected unit; a failure leaves client and selected_id untouched.
Status<AppError> open_target(const AppState& state, Inner& inner, const std::string& target) {
  if (target == "simulator") {
    inner.connect_simulator();
    return Unit{};
  }
  if (target == unit_id::kVirtual) {
    std::optional<std::string> notice;
    auto sim = virtual_device::spawn(inner.data_dir, notice);
    if (notice) {
      std::fprintf(stderr, "korven-app: %s\n", notice->c_str());
      inner.push_log(*notice);
    }
    Status<AppError> opened = Unit{};
    if (sim) {
      const std::string socket = sim->socket().string();
      inner.push_log("virtual   " + sim->program().string() + " on " + socket);
      inner.virtual_sim = std::move(sim).value();
      opened = inner.connect_socket(socket);
    } else {
      inner.push_log("virtual   " + sim.error().display());
      inner.connect_simulator();
    }
    if (opened) inner.selected_id = std::string(unit_id::kVirtual);
    return opened;
  }
  if (target.starts_with("socket:")) return inner.connect_socket(std::string_view(target).substr(7));
  if (target.starts_with("usb:")) return inner.connect_hardware_at(*state.hid, target.substr(4));
  return inner.connect_hardware(*state.hid);
}

// Steps 4 to 8 of connecting: open the unit, ask who it is, read its stored document, take it in. `opened`
// names the new connection as soon as it is open, so that a failure closes that one and no other.
Result<Connection, AppError> open_and_read(const AppState& state, const std::string& target,
                                           std::optional<UnitRef>& opened) {
  VersionInfo version;
  Capabilities caps;
  {
    auto inner = state.lock();
    if (auto open = open_target(state, *inner, target); !open) return Err{std::move(open).error()};
    opened = selected_unit(*inner);
    // Every open unit serves the same OSC mapping.
    if (!inner->parked.empty()) inner->engine.emplace(inner->parked.front().engine.mapping());
    if (!opened) return Err{AppError::not_connected()};
    auto asked_caps = inner->client->capabilities();
    if (!asked_caps) return Err{AppError::device(std::move(asked_caps).error())};
    caps = *asked_caps;
    inner->capabilities = caps;  // the stepwise read bounds the document by the unit's capacity
    auto asked_version = inner->client->version();
    if (!asked_version) return Err{AppError::device(std::move(asked_version).error())};
    version = std::move(asked_version).value();
    (void)inner->client->set_control_events(true);
  }

  auto text = read_config_stepwise(state, *opened);
  if (!text) return Err{std::move(text).error()};

  auto inner = state.lock();
  if (!bound_client(*inner, *opened)) return Err{AppError::not_connected()};
  auto parsed = config::parse_lenient(*text);
  if (!parsed) return Err{AppError::config(std::move(parsed).error())};
  inner->capabilities = caps;
  inner->serial = version.serial;
  inner->draft = parsed->config;
  inner->stored = std::move(parsed->config);
  inner->notices = std::move(parsed->notices);
  const bool adopted = inner->adopt_stale();
  usb_watch::remember_selection(*inner);
  inner->window_takes_selected();
  (void)sync_bridge(*inner);
  auto connection = connection_of(*inner);
  if (!connection) return connection;
  connection->adopted_edits = adopted;
  return connection;
}

// A target naming a unit already open only selects it and reads its document again.
Result<Connection, AppError> select_open(const AppState& state, const std::string& target,
                                         StateLock::Guard held) {
  std::optional<UnitRef> unit;
  {
    StateLock::Guard inner = std::move(held);
    if (auto selected = inner->select_device(target); !selected) return Err{std::move(selected).error()};
    usb_watch::remember_selection(*inner);
    inner->window_takes_selected();
    unit = selected_unit(*inner);
  }
  if (auto reread = reread_selected(state, unit); !reread) return Err{std::move(reread).error()};
  auto inner = state.lock();
  (void)sync_bridge(*inner);
  return connection_of(*inner);
}

void write_names(const Inner& inner, Status<AppError>& outcome) {
  encoding::Node root = encoding::Node::table();
  for (const auto& [serial, name] : inner.unit_names) root.put(serial, encoding::Node::string(name));
  outcome = files::write_text(*inner.names_path, encoding::print_toml(root));
}

}  // namespace

Status<AppError> reread_selected(const AppState& state, const std::optional<UnitRef>& unit) {
  if (!unit || unit_id::is_stale(unit->id)) return Unit{};
  auto text = read_config_stepwise(state, *unit);
  if (!text) return Err{std::move(text).error()};
  auto parsed = config::parse_lenient(*text);
  if (!parsed) return Err{AppError::config(std::move(parsed).error())};
  auto inner = state.lock();
  if (!bound_client(*inner, *unit)) return Err{AppError::not_connected()};
  inner->take_stored(std::move(parsed->config), std::move(parsed->notices));
  return Unit{};
}

void load_device_names(Inner& inner) {
  if (!inner.names_path) return;
  // One name that is not text spoils the file: it is set aside whole rather than dropped and overwritten.
  load_data_file(inner, *inner.names_path, [&](std::string_view text) -> std::optional<std::string> {
    auto root = encoding::parse_toml(text);
    if (!root) return root.error().message;
    if (!root->is_table()) return std::string("not a table");
    std::map<std::string, std::string> names;
    for (const encoding::Entry& e : root->entries()) {
      if (!e.value.is_string()) return str_cat({"the name of `", e.key, "` is not text"});
      names[e.key] = e.value.text();
    }
    inner.unit_names = std::move(names);
    return std::nullopt;
  });
}

namespace commands {

std::vector<DeviceSummary> devices_list(const AppState& state) {
  return state.lock()->device_summaries();
}

WatchReport device_watch(const AppState& state) {
  return usb_watch::report(*state.lock(), instant_of(*state.clock));
}

Result<Unit, AppError> device_rename(const AppState& state, std::string serial, std::string name) {
  auto inner = state.lock();
  std::string given = trimmed(name);
  if (given.empty()) {
    inner->unit_names.erase(serial);
  } else {
    inner->unit_names[serial] = std::move(given);
  }
  if (!inner->names_path) return Unit{};
  Status<AppError> written = Unit{};
  write_names(*inner, written);
  if (!written) return Err{std::move(written).error()};
  return Unit{};
}

Unit device_rescan(const AppState& state) {
  usb_watch::rescan(*state.lock(), instant_of(*state.clock));
  return Unit{};
}

Result<bool, AppError> device_unplugged(const AppState& state, std::string id) {
  auto inner = state.lock();
  auto kept = inner->unplugged(id);
  if (!kept) return kept;
  (void)sync_bridge(*inner);
  return kept;
}

Result<Connection, AppError> connect(const AppState& state, std::string target) {
  auto unit_op = state.lock_unit_op();
  const bool may_be_open =
      target.starts_with("usb:") || target.starts_with("socket:") || target == unit_id::kVirtual;
  std::optional<std::string> previous;
  {
    auto inner = state.lock();
    if (may_be_open && inner->has_device(target)) return select_open(state, target, std::move(inner));
    previous = inner->selected_id;
    (void)inner->park_selected();
  }

  std::optional<UnitRef> opened;
  auto connection = open_and_read(state, target, opened);
  if (connection) return connection;

  // Close what got opened (a newer connection to the same unit stays) and give the selection back to the
  // unit that had it.
  auto inner = state.lock();
  if (opened) close_unit(*inner, *opened);
  if (previous && !inner->selected_id && inner->has_device(*previous)) (void)inner->select_device(*previous);
  (void)sync_bridge(*inner);
  return connection;
}

Result<Connection, AppError> device_select(const AppState& state, std::string id) {
  auto unit_op = state.lock_unit_op();
  std::optional<UnitRef> unit;
  {
    auto inner = state.lock();
    if (auto selected = inner->select_device(id); !selected) return Err{std::move(selected).error()};
    if (inner->client) (void)inner->client->set_control_events(true);
    usb_watch::remember_selection(*inner);
    inner->window_takes_selected();
    unit = selected_unit(*inner);
  }
  if (auto reread = reread_selected(state, unit); !reread) return Err{std::move(reread).error()};
  auto inner = state.lock();
  (void)sync_bridge(*inner);
  return connection_of(*inner);
}

Unit disconnect(const AppState& state, std::optional<std::string> id) {
  auto unit_op = state.lock_unit_op();
  auto inner = state.lock();
  if (!id) id = inner->selected_id;
  if (id) {
    inner->remove_device(*id);
  } else {
    inner->disconnect();
  }
  (void)sync_bridge(*inner);
  return Unit{};
}

Result<Connection, AppError> connection_get(const AppState& state) {
  auto inner = state.lock();
  inner->window_takes_selected();
  usb_watch::remember_taken_up(*inner);
  return connection_of(*inner);
}

Result<DeviceStatus, AppError> device_status(const AppState& state) {
  auto inner = state.lock();
  if (!inner->client) return Err{AppError::not_connected()};
  auto status = inner->client->status();
  if (!status) return Err{AppError::device(std::move(status).error())};
  return *status;
}

}  // namespace commands
}  // namespace korven::app
