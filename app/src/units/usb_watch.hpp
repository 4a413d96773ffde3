#pragma once
// The USB watch: a thread that looks at the HID bus every 500 ms, takes up every unit plugged in, decides
// whether it becomes the edited one, lets go of units that vanished and retries units it could not open.
// It also keeps "tobrin-session.toml", the serial of the unit the user last chose.
//
// All but spawn and look are called with the state lock held.
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "config/config_text.hpp"
#include "link/hid_device.hpp"
#include "state/app_state.hpp"
#include "state/watch_state.hpp"
#include "util/result.hpp"

namespace korven::app::usb_watch {

inline constexpr auto kPassEvery = std::chrono::milliseconds(500);

// What a new unit told us when it was opened.
struct Probed {
  Client client;
  Capabilities capabilities;
  VersionInfo version;
  config::LenientRead read;
};

// Asks a unit just opened, that nothing else reaches yet, for its capabilities, version and stored document
// (control events switched on); runs without the state lock. `connect` and the firmware job take units up the
// same way.
Result<Probed, AppError> probe(Client client);
// Opens the interface, then probe.
Result<Probed, AppError> probe(const HidCandidate& candidate, HidBackend& hid);
// Adds the probed unit to the parked units under `id`; its engine serves the mapping every open unit serves.
void park_probed(Inner& inner, const std::string& id, Probed probed);

// Marks the watch running and starts the "usb-watch" thread; it runs until the process ends.
Status<std::string> spawn(const AppState& state);
// One pass. Stands still while a firmware update runs.
void look(const AppState& state);

// The wait after a failed attempt, given the failed attempts before it: 1, 2, 4, then 5 s.
std::chrono::seconds retry_delay(std::uint32_t failed_before);

// Lets go of the open USB units not among `present`: closed without edits ("gone"), kept as "stale:" with
// them ("kept"). Whether any was missing.
bool let_go_of_missing(Inner& inner, const std::set<std::string>& present);
// Whether the unit just taken up (parked under `id`) becomes the selected one.
void place(Inner& inner, const std::string& id, const std::string& serial);
// The display name of an open unit; "KORVEN" when it has none.
std::string name_of(const Inner& inner, std::string_view id);
void notice(Inner& inner, std::string kind, std::string name, std::string previous);
// The report for `device_watch`; hands over the queued notices.
WatchReport report(Inner& inner, Instant now);
// Every failed unit is tried again at the next pass; its count of failures stays.
void rescan(Inner& inner, Instant now);

// The session file; unreadable or invalid reads as empty, a failed save is ignored.
Session load_session(const std::filesystem::path& path);
// The session from inner.session_path at start; a file that holds none is set aside (load_data_file).
void load_session(Inner& inner);
void save_session(const std::filesystem::path& path, const Session& session);
// After every selection the user makes.
void remember_selection(Inner& inner);
// When a unit the watch took up into an empty selection is first seen by the page.
void remember_taken_up(Inner& inner);

}  // namespace korven::app::usb_watch
