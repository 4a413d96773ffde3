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
#include "units/open_unit.hpp"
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

// A unit `connect` opened that nothing else reaches yet: every exchange with it runs without the state lock,
// so a unit that does not answer holds up this command only, never the page's polls.
struct FreshUnit {
  std::string id;
  usb_watch::Probed probed;
  DeviceStatus status;
  std::optional<VirtualSim> program;  // the korven-sim started for it
};

// korven-sim as the virtual unit: a new link to the program already running when `reuse` allows, else a
// program of its own, else the built-in unit standing in.
Result<OpenedUnit, AppError> open_virtual(const AppState& state, bool reuse, std::optional<VirtualSim>& program) {
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::string> running;
  {
    auto inner = state.lock();
    data_dir = inner->data_dir;
    if (reuse && inner->virtual_sim) running = inner->virtual_sim->socket().string();
  }
  if (running) {
    if (auto again = open_socket(*running)) {
      again->id = std::string(unit_id::kVirtual);
      return again;
    }
  }

  std::optional<std::string> notice;
  auto sim = virtual_device::spawn(data_dir, notice);  // waits until it listens
  if (notice) std::fprintf(stderr, "korven-app: %s\n", notice->c_str());
  std::optional<std::uint32_t> stand_in;
  {
    auto inner = state.lock();
    if (notice) inner->push_log(*notice);
    if (sim) {
      inner->push_log("virtual   " + sim->program().string() + " on " + sim->socket().string());
    } else {
      inner->push_log("virtual   " + sim.error().display());
      stand_in = ++inner->sim_count;
    }
  }
  if (stand_in) {
    OpenedUnit unit = open_simulator(*stand_in);
    unit.id = std::string(unit_id::kVirtual);
    return unit;
  }
  auto opened = open_socket(sim->socket().string());
  if (!opened) return opened;  // the program ends with `sim`
  opened->id = std::string(unit_id::kVirtual);
  program = std::move(sim).value();
  return opened;
}

Result<OpenedUnit, AppError> open_target(const AppState& state, const std::string& target, bool reuse,
                                         std::optional<VirtualSim>& program) {
  if (target == "simulator") {
    const std::uint32_t n = ++state.lock()->sim_count;
    return open_simulator(n);
  }
  if (target == unit_id::kVirtual) return open_virtual(state, reuse, program);
  if (target.starts_with("socket:")) return open_socket(std::string_view(target).substr(7));
  if (target.starts_with("usb:")) return open_hardware_at(*state.hid, target.substr(4));
  return open_hardware(*state.hid);
}

// Connecting up to the moment the unit is shared: open it, ask who it is, read its stored document.
Result<FreshUnit, AppError> open_fresh(const AppState& state, const std::string& target, bool reuse) {
  std::optional<VirtualSim> program;
  auto opened = open_target(state, target, reuse, program);
  if (!opened) return Err{std::move(opened).error()};
  auto probed = usb_watch::probe(std::move(opened->client));
  if (!probed) return Err{std::move(probed).error()};
  auto status = probed->client.status();
  if (!status) return Err{AppError::device(std::move(status).error())};
  return FreshUnit{std::move(opened->id), std::move(probed).value(), *status, std::move(program)};
}

UnitFacts facts_of(FreshUnit& fresh) {
  return {fresh.probed.client.device().description(), fresh.probed.version, fresh.probed.capabilities,
          fresh.status};
}

// The selected unit becomes the one the user works with; the answer of every way of connecting.
Connection settle_selected(Inner& inner, UnitFacts facts, bool adopted) {
  usb_watch::remember_selection(inner);
  inner.window_takes_selected();
  (void)sync_bridge(inner);
  Connection connection = connection_with(inner, std::move(facts));
  connection.adopted_edits = adopted;
  return connection;
}

// The fresh unit joins the open units and is selected; the unit that was selected is parked.
Result<Connection, AppError> take_in_fresh(Inner& inner, FreshUnit fresh) {
  UnitFacts facts = facts_of(fresh);
  if (fresh.program) inner.virtual_sim = std::move(fresh.program);
  usb_watch::park_probed(inner, fresh.id, std::move(fresh.probed));
  if (auto selected = inner.select_device(fresh.id); !selected) return Err{std::move(selected).error()};
  const bool adopted = inner.adopt_stale();
  return settle_selected(inner, std::move(facts), adopted);
}

// Whether the open unit `id` lost its link at its last exchange.
bool link_lost(const AppState& state, const std::string& id) {
  auto inner = state.lock();
  if (inner->selected_id == id) return inner->client && inner->client->lost();
  for (const ParkedDevice& p : inner->parked)
    if (p.id == id) return p.client.lost();
  return false;
}

// The virtual unit lost its link (korven-sim ended, or another connection took its socket): a new link takes
// the old one's place and the unit keeps its edits, rebased onto what it holds now.
Result<Connection, AppError> reopen_virtual(const AppState& state) {
  const std::string id(unit_id::kVirtual);
  auto fresh = open_fresh(state, id, true);
  if (!fresh) return Err{std::move(fresh).error()};
  auto inner = state.lock();
  if (!inner->has_device(id)) return take_in_fresh(*inner, std::move(fresh).value());  // closed meanwhile
  if (auto selected = inner->select_device(id); !selected) return Err{std::move(selected).error()};
  UnitFacts facts = facts_of(*fresh);
  // A preview does not outlive the link it ran on.
  inner->preview_live = false;
  inner->previewed_preset.reset();
  inner->last_preview_text.reset();
  inner->preview_sent_at.reset();
  inner->client.reset();
  inner->client.emplace(std::move(fresh->probed.client));
  inner->serial = fresh->probed.version.serial;
  inner->capabilities = fresh->probed.capabilities;
  if (fresh->program) inner->virtual_sim = std::move(fresh->program);
  inner->take_stored(std::move(fresh->probed.read.config), std::move(fresh->probed.read.notices));
  return settle_selected(*inner, std::move(facts), false);
}

// A unit already open is only selected and its document read again; `events_on` also asks it again for its
// control events, as a pick from the device list does.
Result<Connection, AppError> select_open(const AppState& state, const std::string& target,
                                         StateLock::Guard held, bool events_on = false) {
  std::optional<UnitRef> unit;
  {
    StateLock::Guard inner = std::move(held);
    if (auto selected = inner->select_device(target); !selected) return Err{std::move(selected).error()};
    if (events_on && inner->client) (void)inner->client->set_control_events(true);
    usb_watch::remember_selection(*inner);
    inner->window_takes_selected();
    unit = selected_unit(*inner);
  }
  if (!unit) return Err{AppError::not_connected()};
  if (auto reread = reread_selected(state, unit); !reread) return Err{std::move(reread).error()};
  (void)sync_bridge(*state.lock());
  return connection_of(state, *unit);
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
  {
    auto inner = state.lock();
    if (may_be_open && inner->has_device(target)) {
      auto selected = select_open(state, target, std::move(inner));
      if (selected || target != unit_id::kVirtual || !link_lost(state, target)) return selected;
      return reopen_virtual(state);
    }
  }

  // A failure here leaves the open units and the selection as they were: the unit was never shared.
  auto fresh = open_fresh(state, target, false);
  if (!fresh) return Err{std::move(fresh).error()};
  auto inner = state.lock();
  // Opened meanwhile another way (the USB watch, or the first unit on USB being one already open).
  if (inner->has_device(fresh->id)) return select_open(state, fresh->id, std::move(inner));
  return take_in_fresh(*inner, std::move(fresh).value());
}

Result<Connection, AppError> device_select(const AppState& state, std::string id) {
  auto unit_op = state.lock_unit_op();
  return select_open(state, id, state.lock(), true);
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
  std::optional<UnitRef> unit;
  {
    auto inner = state.lock();
    inner->window_takes_selected();
    usb_watch::remember_taken_up(*inner);
    unit = selected_unit(*inner);
  }
  if (!unit) return Err{AppError::not_connected()};
  return connection_of(state, *unit);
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
