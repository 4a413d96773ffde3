#pragma once
// The pump: the one thread that keeps the live bridge moving. Each cycle, under the state lock, it keeps a
// preview alive, retries the bridge when it could not be opened or bound, announces units to OSC listeners
// and runs one pass over every unit: their events become OSC through their mapping engines, arrivals become
// host commands and feedback on the units, host-held LEDs are kept on the units. Every outcome becomes a line
// of the bridge log.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "device/device_event.hpp"
#include "osc/address_space.hpp"
#include "osc/engine.hpp"
#include "osc/osc_bridge.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "state/log_line.hpp"
#include "util/result.hpp"

namespace korven::app::pump {

inline constexpr auto kBackOff = std::chrono::seconds(2);
inline constexpr auto kPreviewPing = std::chrono::seconds(1);
inline constexpr auto kBusySleep = std::chrono::milliseconds(10);
inline constexpr auto kIdleSleep = std::chrono::milliseconds(100);
// An error seen again within this long is the same error repeating, even when passes without it came
// between: input wakes the pump sooner than a repeat of a binding falls due.
inline constexpr auto kRepeatWindow = kBusySleep;
inline constexpr std::string_view kBackOffText = "the unit is not answering; asked again in a moment";

// The outcome of one step of a cycle.
struct PumpResult {
  std::vector<LogLine> sent;  // sent messages kept as they went, written out when the log is read
  std::vector<std::string> feedback;
  std::vector<std::string> accepted;
  std::vector<std::string> rejected;
  std::vector<std::string> errors;
  // The instant the step went by: a pass's engines sent what fell due by then.
  osc::Instant at = std::chrono::steady_clock::now();

  bool empty() const;
  // A line for the message as sent: "{label} {destination} {text}", or an error line.
  void push_send(osc::Outbound out, const osc::Sent& outcome);
  // The sent lines written out.
  std::vector<std::string> sent_texts() const;
};

// Into the bridge log and the traffic. An error is logged once while it repeats: again only when a recorded
// result came without it at least kRepeatWindow after it was last seen.
void record(Inner& inner, PumpResult result);
// Tells OSC listeners which units came and went: "/connected" 0 at the old destination, 1 at the new one.
void announce(Inner& inner, PumpResult& result);
// Whether the passes drain the selected unit now (a bridge runs and the unit is live).
bool drains_selected(const Inner& inner);
// One pass over every unit. Failures inside it become lines of the result; the pass never stops early.
Result<PumpResult, AppError> pump_once(Inner& inner);
// One unit event through the unit's engine; a preset change moves the stored configuration's active preset,
// and the working one's unless the user had chosen another.
std::vector<osc::Outbound> process_notification(osc::MappingEngine& engine, const std::string& serial,
                                                config::Config* stored, config::Config* working,
                                                const DeviceEvent& event, osc::Instant now);
// "pad:2:3 -> #FF8000", "LED frame, 24 keys", "brightness 50%", ...
std::string describe_incoming(const osc::Incoming& command);

// What the thread keeps between cycles: the last pass failure it logged.
struct PumpThread {
  std::optional<std::string> last_error;
};

// One whole cycle under the state lock; answers the longest sleep with it released (after a pass, shorter
// when something held back falls due sooner).
std::chrono::microseconds cycle(const AppState& state, PumpThread& thread);
// Cycles until stopped, sleeping between cycles until the pump's wake is raised or the sleep is over; a
// poisoned state lock ends it.
void run(AppState state, std::stop_token stop = {});
// Starts the thread "osc-pump" among the app's background threads; the app cannot run without it.
void spawn(AppState state);

}  // namespace korven::app::pump
