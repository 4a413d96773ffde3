#pragma once
// The one shared state of the app: everything it knows at run time lives in Inner, behind the state lock.
//
// Lock order: the unit-operation lock first, then the state lock, then the live bridge's own locks. Never
// take the unit-operation lock while holding the state lock.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/report.hpp"
#include "device/capabilities.hpp"
#include "device/client.hpp"
#include "device/device_event.hpp"
#include "midi/midi_monitor.hpp"
#include "midi/midi_out.hpp"
#include "state/osc_traffic.hpp"
#include "state/parked_device.hpp"
#include "state/poison_mutex.hpp"

namespace korven::app {

using Instant = std::chrono::steady_clock::time_point;

// Where the pump announced a unit, so the bridge can say goodbye when it stops.
struct Announcement {
  std::string host;
  std::uint16_t port = 0;
  std::string prefix;
  bool operator==(const Announcement&) const = default;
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
  bool osc_leds_held = false;
  std::optional<Instant> back_off_until;
  bool preview_live = false;
  std::optional<std::uint8_t> previewed_preset;
  std::optional<std::string> last_preview_text;
  std::optional<Instant> preview_sent_at;

  // Every open unit that is not selected, the most recently parked last.
  std::vector<ParkedDevice> parked;

  // The page's window, the session and the files of the data folder.
  std::optional<std::string> window_unit;
  std::deque<DeviceEvent> page_events;
  bool edit_pending = false;
  bool quit_confirmed = false;
  bool terminate_pending = false;
  std::map<std::string, std::string> unit_names;  // serial -> the user's name for it
  std::optional<std::filesystem::path> names_path;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> session_path;
  std::optional<std::filesystem::path> inspection_dir;
  std::uint32_t sim_count = 0;

  // Logs and traffic.
  std::deque<std::string> log;
  std::vector<std::string> last_errors;
  std::deque<std::string> traffic_accepted;
  std::deque<std::string> traffic_rejected;

  // OSC and MIDI.
  std::optional<std::string> bridge_error;
  std::optional<Instant> receive_retry_at;
  std::map<std::string, Announcement> announced;
  std::uint32_t bridge_restarts = 0;
  std::optional<std::filesystem::path> mapping_source;
  std::optional<std::filesystem::path> mapping_path;
  std::optional<std::string> mapping_error;
  // At most one per port label, in opening order.
  std::vector<midi::MidiMonitor> monitors;
  std::string midi_out_choice;  // empty: the app's own virtual output
  // Where the pump plays virtual units' MIDI, opened on first use; after a failed open no new attempt is
  // made until the user chooses an output.
  std::optional<midi::MidiOut> midi_out;
  bool midi_out_failed = false;

  // Adds one line to the bridge log, dropping the oldest beyond 300.
  void push_log(std::string line);
  // Takes one pump pass's incoming traffic; each list keeps its newest 300.
  void record_traffic(OscTraffic traffic);
  // The bridge log, oldest first; leaves it empty.
  std::vector<std::string> take_log();
  // The traffic not yet collected; leaves both lists empty.
  OscTraffic take_traffic();
};

// The unit-operation lock guards no data; it only serialises long operations on units.
struct UnitOp {};

using StateLock = PoisonMutex<Inner>;
using UnitOpLock = PoisonMutex<UnitOp>;

// Shared by reference count: copies share the same two locks.
struct AppState {
  std::shared_ptr<StateLock> inner;
  std::shared_ptr<UnitOpLock> unit_op;

  // The empty state, before start-up fills in the paths, names, session and mapping.
  static AppState make_default();

  // The state lock; throws PoisonedLock once a holder has left it by an exception.
  StateLock::Guard lock() const { return inner->lock(); }
  // The unit-operation lock, taken even when poisoned. Take it before the state lock, never while holding it.
  UnitOpLock::Guard lock_unit_op() const;
};

}  // namespace korven::app
