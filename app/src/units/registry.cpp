// The unit registry: opening units, moving them between the selected place and the parked list, closing
// them, and keeping the edits of unplugged units. Callers hold the state lock.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "config/factory_default.hpp"
#include "config/rebase.hpp"
#include "device/simulator_device.hpp"
#include "link/hid_device.hpp"
#include "link/socket_address.hpp"
#include "link/socket_device.hpp"
#include "link/system_clock.hpp"
#include "osc/mapping.hpp"
#include "state/app_state.hpp"
#include "units/open_unit.hpp"
#include "units/unit_id.hpp"

namespace korven::app {
namespace {

// Forgets held values, toggles and pressed keys: a stale unit must not replay them when it returns.
void reset_engine(osc::MappingEngine& engine) {
  // The mapping is copied first, so replace() is not handed a reference into the engine it is
  // changing.
  engine.replace(osc::MappingSet(engine.mapping()));
}

// Two absent configurations count as equal; one present beside one absent counts as different, so
// the comparison below has both sides or neither.
bool differs(const std::optional<config::Config>& draft, const std::optional<config::Config>& stored) {
  if (draft.has_value() != stored.has_value()) return true;
  return draft && *draft != *stored;
}

}  // namespace

Result<OpenedUnit, AppError> open_socket(std::string_view address) {
  auto parsed = SocketAddress::parse(address);
  if (!parsed) return Err{AppError::device(std::move(parsed).error())};
  auto device = SocketDevice::connect(*parsed);
  if (!device) return Err{AppError::device(std::move(device).error())};
  // The id uses the parsed address as displayed, not the text the caller typed.
  return OpenedUnit{unit_id::socket(parsed->display()), Client(std::move(device).value())};
}

Result<OpenedUnit, AppError> open_hardware(HidBackend& hid) {
  auto device = HidDevice::open_first(hid);
  if (!device) return Err{AppError::device(std::move(device).error())};
  // The path has to be read before the next line moves the device into the client.
  std::string id = unit_id::usb((*device)->description().path);
  return OpenedUnit{std::move(id), Client(std::move(device).value())};
}

Result<OpenedUnit, AppError> open_hardware_at(HidBackend& hid, const std::string& path) {
  auto device = HidDevice::open_path(path, hid);
  if (!device) return Err{AppError::device(std::move(device).error())};
  return OpenedUnit{unit_id::usb(path), Client(std::move(device).value())};
}

OpenedUnit open_simulator(std::uint32_t n) {
  char serial_text[24];
  // Unit 7 gives "SIM0000000000007". A 32-bit number has at most 10 digits, so the text is 16
  // characters for any n and fits the buffer.
  std::snprintf(serial_text, sizeof serial_text, "SIM%013u", n);
  return OpenedUnit{"sim:" + std::to_string(n),
                    Client(std::make_unique<SimulatorDevice>(system_clock(), default_unit_documents(), serial_text))};
}

// Replaces only the connection and its id. Serial, draft, stored configuration and engine stay as
// they are, so a previous unit has to be parked or disconnected before this runs.
void Inner::take_selected(OpenedUnit unit) {
  client.reset();
  client.emplace(std::move(unit.client));
  selected_id = std::move(unit.id);
}

// The unit is opened before anything is replaced, so a failed connection leaves the current
// selection as it was. The two hardware variants work the same way.
Status<AppError> Inner::connect_socket(std::string_view address) {
  auto opened = open_socket(address);
  if (!opened) return Err{std::move(opened).error()};
  take_selected(std::move(opened).value());
  return Unit{};
}

Status<AppError> Inner::connect_hardware(HidBackend& hid) {
  auto opened = open_hardware(hid);
  if (!opened) return Err{std::move(opened).error()};
  take_selected(std::move(opened).value());
  return Unit{};
}

Status<AppError> Inner::connect_hardware_at(HidBackend& hid, const std::string& path) {
  auto opened = open_hardware_at(hid, path);
  if (!opened) return Err{std::move(opened).error()};
  take_selected(std::move(opened).value());
  return Unit{};
}

std::string Inner::connect_simulator() {
  take_selected(open_simulator(++sim_count));
  return *selected_id;
}

// Moves the selected unit with its working state to the end of the parked list and returns its id.
// Without an id or a client nothing is parked and the result is empty.
std::optional<std::string> Inner::park_selected() {
  std::optional<std::string> id = std::exchange(selected_id, std::nullopt);
  if (!id || !client) return std::nullopt;
  Client unit = std::move(*client);
  client.reset();

  // The preview ends while the client is still at hand. Its result is ignored because parking goes
  // ahead even if the unit no longer answers.
  if (preview_live) (void)unit.preview_end();
  last_preview_text.reset();
  previewed_preset.reset();
  preview_sent_at.reset();
  preview_live = false;

  // LEDs the OSC bridge holds go with the unit; anything else the host set is handed back now.
  osc::HostLeds kept;
  // The flag is read and cleared in one step. Only LEDs held for OSC are kept in the record, a
  // rule select_device relies on when it restores them.
  if (std::exchange(osc_leds_held, false)) {
    kept = std::exchange(leds, osc::HostLeds{});
  } else {
    if (leds.holds_any()) (void)unit.release_leds();
    leds.release();
  }

  // A missing configuration is recorded as the factory default. With both missing the two sides
  // are equal, so the parked unit does not look edited.
  ParkedDevice record{
      .id = *id,
      .client = std::move(unit),
      .serial = serial.value_or(""),
      .draft = draft ? std::move(*draft) : config::factory_default(),
      .stored = stored ? std::move(*stored) : config::factory_default(),
      .notices = std::move(notices),
      .events = std::move(events),
      .engine = engine ? std::move(*engine) : osc::MappingEngine(mapping_kept),
      .leds = std::move(kept),
      .back_off_until = back_off_until,
      .capabilities = capabilities.value_or(default_capabilities()),
  };
  // An optional whose content was moved out still counts as set, so each one is reset explicitly;
  // otherwise the next unit would inherit hollow values.
  serial.reset();
  capabilities.reset();
  draft.reset();
  stored.reset();
  notices.clear();
  events.clear();
  engine.reset();
  back_off_until.reset();

  parked.push_back(std::move(record));
  inspection.reset();
  return id;
}

Status<AppError> Inner::select_device(const std::string& id) {
  // Selecting the current unit again must not park it, which would end its preview and drop its
  // inspection.
  if (selected_id == id) return Unit{};
  auto find = [&] {
    return std::find_if(parked.begin(), parked.end(), [&](const ParkedDevice& p) { return p.id == id; });
  };
  // Checked before parking, so an unknown or stale id leaves the present selection in place.
  if (unit_id::is_stale(id) || find() == parked.end()) return Err{AppError::no_such_device(id)};

  (void)park_selected();
  // Searched again because parking may have appended to the list, which can invalidate an iterator
  // found earlier.
  auto it = find();
  ParkedDevice unit = std::move(*it);
  parked.erase(it);

  selected_id = std::move(unit.id);
  client.reset();
  client.emplace(std::move(unit.client));
  capabilities = unit.capabilities;
  serial = std::move(unit.serial);
  draft = std::move(unit.draft);
  stored = std::move(unit.stored);
  notices = std::move(unit.notices);
  events = std::move(unit.events);
  engine.emplace(std::move(unit.engine));
  leds = std::move(unit.leds);
  // A parked record holds LEDs only if OSC held them, so any LED found here belongs to the bridge
  // again.
  osc_leds_held = leds.holds_any();
  back_off_until = unit.back_off_until;
  return Unit{};
}

// Empties the selected place without parking the unit, so unsaved edits in the draft go too. The
// preview is ended first, while there is still a client to send through.
void Inner::disconnect() {
  if (preview_live && client) (void)client->preview_end();
  last_preview_text.reset();
  preview_live = false;
  previewed_preset.reset();
  preview_sent_at.reset();

  selected_id.reset();
  inspection.reset();
  client.reset();
  capabilities.reset();
  serial.reset();
  draft.reset();
  stored.reset();
  events.clear();
  leds.release();
  osc_leds_held = false;
  back_off_until.reset();
}

void Inner::remove_device(const std::string& id) {
  if (id == "virtual") virtual_sim.reset();
  if (selected_id == id) {
    disconnect();
    // The first parked unit that is still connected takes the empty place; stale ones are passed
    // over because select_device refuses them.
    for (const ParkedDevice& p : parked) {
      if (unit_id::is_stale(p.id)) continue;
      const std::string next = p.id;  // select_device rearranges the list
      (void)select_device(next);
      // Leaving the loop is required: select_device has erased an element from the list being
      // walked.
      break;
    }
    return;
  }
  std::erase_if(parked, [&](const ParkedDevice& p) { return p.id == id; });
}

// Renames the unit to its stale id and keeps draft and stored configuration, so that adopt_stale
// can later find them by serial. Queued events are dropped because their sender is gone.
Status<AppError> Inner::mark_unplugged(const std::string& id) {
  const std::string stale = unit_id::stale(id);
  if (selected_id == id) {
    selected_id = stale;
    if (!engine) engine.emplace(served_mapping());
    reset_engine(*engine);
    events.clear();
    return Unit{};
  }
  for (ParkedDevice& p : parked) {
    if (p.id != id) continue;
    p.id = stale;
    reset_engine(p.engine);
    p.events.clear();
    return Unit{};
  }
  return Err{AppError::no_such_device(id)};
}

// Returns true when the unit had edits and was kept under its stale id, false when it had none and
// was removed. For the selected unit a pending edit counts even if draft and stored are still
// equal.
Result<bool, AppError> Inner::unplugged(const std::string& id) {
  bool edits = false;
  if (selected_id == id) {
    edits = differs(draft, stored) || edit_pending;
  } else {
    auto it = std::find_if(parked.begin(), parked.end(), [&](const ParkedDevice& p) { return p.id == id; });
    if (it == parked.end()) return Err{AppError::no_such_device(id)};
    edits = it->draft != it->stored;
  }
  if (edits) {
    auto marked = mark_unplugged(id);
    if (!marked) return Err{std::move(marked).error()};
    return true;
  }
  remove_device(id);
  return false;
}

// Hands the edits of an unplugged unit to the selected unit with the same serial. An empty serial
// never matches, since it could belong to any unit.
bool Inner::adopt_stale() {
  if (!serial || serial->empty()) return false;
  auto it = std::find_if(parked.begin(), parked.end(), [&](const ParkedDevice& p) {
    return unit_id::is_stale(p.id) && p.serial == *serial;
  });
  if (it == parked.end()) return false;
  ParkedDevice twin = std::move(*it);
  parked.erase(it);
  // The arguments are what the old draft started from, what the unit stores now, and the old
  // draft. With nothing stored to compare against, the old draft is taken whole.
  draft = stored ? config::rebase(twin.stored, *stored, twin.draft) : std::move(twin.draft);
  notices = std::move(twin.notices);
  return true;
}

// Takes a configuration just read as the stored one and returns the one it replaces. Edits are
// carried over only when both a draft and a previous stored copy exist; otherwise the draft starts
// afresh and the read's notices apply.
std::optional<config::Config> Inner::take_stored(config::Config config,
                                                 std::vector<config::Issue> read_notices) {
  std::optional<config::Config> previous = std::exchange(stored, std::nullopt);
  if (draft && previous) {
    draft = config::rebase(*previous, config, *draft);
  } else {
    draft = config;
    notices = std::move(read_notices);
  }
  // Moved last, because the draft above is still built from it.
  stored = std::move(config);
  return previous;
}

// Unlike take_stored, this does not rebase an existing draft: it goes through keep_calibration and
// the current notices stay.
void Inner::take_stored_calibration(config::Config config, std::vector<config::Issue> read_notices) {
  if (!draft) {
    draft = config;
    notices = std::move(read_notices);
  } else {
    config::keep_calibration(*draft, config);
  }
  stored = std::move(config);
}

bool Inner::has_device(std::string_view id) const {
  if (selected_id == id) return true;
  return std::any_of(parked.begin(), parked.end(), [&](const ParkedDevice& p) { return p.id == id; });
}

// Guards edits made in a window against a selection that has since changed. If the window edits
// "sim:3" and that unit is unplugged, the selection becomes "stale:sim:3" and still matches;
// "sim:4" does not. With no window unit set, there is nothing to match.
Status<AppError> Inner::editing_selected() const {
  if (!window_unit) return Unit{};
  if (!selected_id) return Err{AppError::selection_moved()};
  const std::string& s = *selected_id;
  const std::string& w = *window_unit;
  // The edited unit may have been unplugged (its edits kept under "stale:"), on either side.
  if (s == w || s == unit_id::stale(w) || w == unit_id::stale(s)) return Unit{};
  return Err{AppError::selection_moved()};
}

// With nothing selected this clears window_unit, and editing_selected then asks for no match.
void Inner::window_takes_selected() {
  window_unit = selected_id;
}

}  // namespace korven::app
