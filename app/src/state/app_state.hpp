#pragma once
// The one shared state of the app: everything it knows at run time lives in Inner, behind the state lock.
//
// Lock order: the unit-operation lock first, then the state lock, then the live bridge's own locks. Never
// take the unit-operation lock while holding the state lock.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "config/report.hpp"
#include "device/capabilities.hpp"
#include "device/client.hpp"
#include "device/clock.hpp"
#include "device/device_event.hpp"
#include "inspect/session.hpp"
#include "link/hid_backend.hpp"
#include "midi/midi_monitor.hpp"
#include "midi/midi_out.hpp"
#include "osc/engine.hpp"
#include "osc/host_leds.hpp"
#include "osc/osc_bridge.hpp"
#include "state/app_error.hpp"
#include "state/device_summary.hpp"
#include "state/firmware_job.hpp"
#include "state/grants.hpp"
#include "state/instant.hpp"
#include "state/log_line.hpp"
#include "state/osc_stats.hpp"
#include "state/osc_traffic.hpp"
#include "state/osc_unit.hpp"
#include "state/parked_device.hpp"
#include "state/poison_mutex.hpp"
#include "state/virtual_sim.hpp"
#include "state/watch_state.hpp"
#include "sync/wake.hpp"
#include "util/result.hpp"

namespace korven::app {

struct OpenedUnit;
namespace files {
class FileDialogs;
}

// Where the pump announced a unit, so the bridge can say goodbye when it stops.
struct Announcement {
  std::string host;
  std::uint16_t port = 0;
  std::string prefix;
  bool operator==(const Announcement&) const = default;
};

// Which open unit a name means: the selected one, or the parked one at `parked`.
struct UnitPlace {
  bool selected = false;
  std::size_t parked = 0;
  bool operator==(const UnitPlace&) const = default;
};

struct Inner {
  static constexpr std::size_t kLogLines = 300;
  static constexpr std::size_t kTrafficLines = 300;
  static constexpr std::size_t kPageEvents = 256;

  // The selected unit. Parking moves these into a ParkedDevice; selecting moves them back.
  std::optional<std::string> selected_id;
  std::optional<Client> client;
  std::optional<std::string> serial;
  std::optional<Capabilities> capabilities;
  std::optional<config::Config> draft;
  std::optional<config::Config> stored;
  std::vector<config::Issue> notices;
  std::deque<DeviceEvent> events;
  std::optional<osc::MappingEngine> engine;
  osc::HostLeds leds;  // moves with the unit only while the OSC bridge holds them (osc_leds_held)
  bool osc_leds_held = false;
  std::optional<Instant> back_off_until;
  bool preview_live = false;
  std::optional<std::uint8_t> previewed_preset;
  std::optional<std::string> last_preview_text;
  std::optional<Instant> preview_sent_at;
  std::optional<inspect::Session> inspection;  // ended by parking and by disconnect

  // Every open unit that is not selected, the most recently parked last.
  std::vector<ParkedDevice> parked;

  // The page's window, the session and the files of the data folder.
  std::optional<std::string> window_unit;
  std::deque<DeviceEvent> page_events;
  bool edit_pending = false;
  bool quit_confirmed = false;
  bool terminate_pending = false;
  // Set by the first exit path that hands the LEDs and OLED back; one app, so once per process.
  bool panels_released = false;
  std::map<std::string, std::string> unit_names;  // serial -> the user's name for it
  std::optional<std::filesystem::path> names_path;
  std::optional<std::filesystem::path> data_dir;
  WatchState watch;
  usb_watch::Session session;
  std::optional<std::filesystem::path> session_path;  // absent: the session lives in memory only
  std::optional<std::filesystem::path> inspection_dir;
  std::optional<VirtualSim> virtual_sim;
  std::uint32_t sim_count = 0;
  FirmwareJob firmware;
  files::Grants grants;

  // Logs and traffic.
  std::deque<LogLine> log;
  // The pump's recent error lines, each with the instant it was last recorded; they are not logged again.
  std::vector<std::pair<std::string, Instant>> last_errors;
  std::deque<std::string> traffic_accepted;
  std::deque<std::string> traffic_rejected;

  // OSC and MIDI.
  std::unique_ptr<osc::OscBridge> bridge;
  std::optional<std::string> bridge_error;
  std::optional<Instant> receive_retry_at;
  std::map<std::string, Announcement> announced;
  OscStats osc_stats;
  std::uint32_t bridge_restarts = 0;
  std::optional<std::filesystem::path> mapping_source;
  std::optional<std::filesystem::path> mapping_path;
  std::optional<std::string> mapping_error;
  // The app's mapping even while no unit holds an engine; new engines start from it.
  osc::MappingSet mapping_kept = osc::MappingSet::make_default();
  // At most one per port label, in opening order.
  std::vector<midi::MidiMonitor> monitors;
  std::string midi_out_choice;  // empty: the app's own virtual output
  // Where the pump plays virtual units' MIDI, opened on first use; after a failed open no new attempt is
  // made until the user chooses an output.
  std::optional<midi::MidiOut> midi_out;
  bool midi_out_failed = false;
  // Ends the pump's sleep between cycles early: units' transports, OSC arrivals and bridge changes raise it.
  // Never replaced, so the pump can wait on it with the lock released.
  const std::shared_ptr<Wake> pump_wake = std::make_shared<Wake>();

  // Adds one line to the bridge log, dropping the oldest beyond 300.
  void push_log(std::string line);
  void push_log(LogLine line);
  // Takes one pump pass's incoming traffic; each list keeps its newest 300.
  void record_traffic(OscTraffic traffic);
  // The bridge log, oldest first, written out now; leaves it empty.
  std::vector<std::string> take_log();
  // The traffic not yet collected; leaves both lists empty.
  OscTraffic take_traffic();

  // --- Unit registry (units/registry.cpp, units/registry_views.cpp) ------------------------------------
  // The caller holds the state lock; none of these takes a lock. Some exchange reports with a unit.

  // The connect operations only open the transport and make it the selected client, dropping the old
  // client; the caller parks first and fills in serial, capabilities and configurations afterwards. A
  // failure leaves client and selected_id as they were. (`connect` itself opens and asks a unit before it
  // takes the state lock: units/open_unit.hpp.)
  Status<AppError> connect_socket(std::string_view address);
  Status<AppError> connect_hardware(HidBackend& hid);
  Status<AppError> connect_hardware_at(HidBackend& hid, const std::string& path);
  // A new built-in simulated unit, "sim:<n>" with serial "SIM" + n padded to 13 digits; its identifier.
  std::string connect_simulator();
  // The opened unit becomes the selected client; the old client is dropped.
  void take_selected(OpenedUnit unit);

  // Parks the selected unit and moves the parked unit `id` in; a "stale:" or unknown id parks nothing.
  Status<AppError> select_device(const std::string& id);
  // Moves the selected unit's whole state to the end of `parked`; its identifier, or none.
  std::optional<std::string> park_selected();
  // Closes the selected unit and forgets its state; notices, engine, window_unit and parked stay.
  void disconnect();
  // Closes the unit `id`, selected or parked; closing the selected one selects the first non-stale parked
  // unit, closing "virtual" stops the simulator program.
  void remove_device(const std::string& id);
  // The unit vanished: kept as "stale:" + id when it holds unwritten edits (true), else closed (false).
  Result<bool, AppError> unplugged(const std::string& id);
  Status<AppError> mark_unplugged(const std::string& id);
  // Attaches the edits of a "stale:" twin with the selected unit's serial, rebased onto what it now holds.
  bool adopt_stale();
  // A configuration just read from the selected unit becomes its stored copy; the draft follows (rebased
  // when there was one). The previous stored configuration.
  std::optional<config::Config> take_stored(config::Config config, std::vector<config::Issue> notices);
  // After a calibration only the calibration tables reach an existing draft.
  void take_stored_calibration(config::Config config, std::vector<config::Issue> notices);

  bool has_device(std::string_view id) const;
  // The selection check of every editing command: SelectionMoved when the page's window edits another unit.
  Status<AppError> editing_selected() const;
  void window_takes_selected();

  // The user's name for the serial, else the fallback (the stored device name), else the serial.
  std::string unit_label(std::string_view serial, std::string_view fallback) const;
  // The label of every parked unit, in list order.
  std::vector<std::string> parked_unit_labels() const;
  // Which non-stale open unit an OSC address's unit name means: by serial, then user name, then device
  // name; none when no or several units match in the deciding pass.
  std::optional<UnitPlace> unit_named(std::string_view name) const;
  // The selected unit (when it has an identifier and a client), then the parked units.
  std::vector<DeviceSummary> device_summaries() const;
  std::string selected_tag() const;

  // The mapping every open unit serves, which a newly opened unit's engine starts from: the first parked
  // unit's, else the selected unit's, else the app's own.
  const osc::MappingSet& served_mapping() const;
  // Reads every event the selected unit's transport holds into `events`.
  void drain_device_events();
  std::vector<OscUnit> osc_units() const;
  // Says goodbye to every announced unit and drops the bridge.
  void stop_bridge();
  void replace_mapping_everywhere(const osc::MappingSet& mapping);
};

// The unit-operation lock guards no data; it only serialises long operations on units.
struct UnitOp {};

using StateLock = PoisonMutex<Inner>;
using UnitOpLock = PoisonMutex<UnitOp>;

// Shared by reference count: copies share the same two locks and the same seams.
struct AppState {
  std::shared_ptr<StateLock> inner;
  std::shared_ptr<UnitOpLock> unit_op;
  // The HID layer (hidapi, or the scripted units of --test-hooks) and the clock the USB watch and reboot
  // wait on. Set before the state is shared; never replaced afterwards.
  std::shared_ptr<HidBackend> hid;
  std::shared_ptr<Clock> clock;
  // The native file dialogs (or the tests' scripted ones); set before the state is shared.
  std::shared_ptr<files::FileDialogs> dialogs;
  // Where the firmware job looks for the boot drive's mount folders ("/" but in tests).
  std::filesystem::path drive_root = "/";

  // The empty state, before start-up fills in the paths, names, session and mapping.
  static AppState make_default();

  // The state lock; throws PoisonedLock once a holder has left it by an exception.
  StateLock::Guard lock() const { return inner->lock(); }
  // The unit-operation lock, taken even when poisoned. Take it before the state lock, never while holding it.
  UnitOpLock::Guard lock_unit_op() const;
};

}  // namespace korven::app
