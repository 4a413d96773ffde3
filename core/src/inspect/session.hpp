#pragma once
// The running inspection: which keys the tester must press and what each did so far, the sweep traces of
// the controls step and the limits they are judged by. A plain value with no lock of its own: the app keeps
// it in its state and reaches it only under the state lock.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "device/calibration_snapshot.hpp"
#include "device/capabilities.hpp"
#include "device/device_description.hpp"
#include "device/device_event.hpp"
#include "device/device_status.hpp"
#include "device/led_budget.hpp"
#include "device/version_info.hpp"
#include "inspect/calibration_mark.hpp"
#include "inspect/record.hpp"
#include "inspect/session_records.hpp"
#include "inspect/trace.hpp"

namespace korven::inspect {

struct Session {
  using TraceKey = std::pair<std::uint8_t, std::uint8_t>;  // kind (0 fader, 1 knob), index from 1

  std::vector<std::string> expected;
  std::map<std::string, KeyTally> tally;  // every key that produced an event, expected or not
  std::map<TraceKey, ControlTrace> traces;
  TraceLimits limits;
  bool controls_open = false;
  std::uint8_t controls_target = 0;

  // The 24 keys, then "softkey:1" to "softkey:N"; limits from the full scale (0 stands for 4095).
  static Session create(std::uint16_t full_scale, std::uint8_t softkeys);
  // Key-event index to identifier: 0-23 by LED index, 24 and up "softkey:1", "softkey:2", ...
  static std::string key_id(std::uint8_t index);

  // Counts the key events of one drained batch; other events are passed over.
  void note_events(std::span<const DeviceEvent> batch);
  KeyProgress key_progress() const;
  KeyResult key_result() const;

  // Opens the controls step for a group: a fresh trace for every control of the group whose mask bit is set
  // (bit i - 1, modulo 8, for control i); traces of other controls stay.
  void open_controls(std::uint8_t target, std::uint8_t mask, std::uint8_t group_size);
  void close_controls() { controls_open = false; }
  // Pushes each reading of the snapshot whose mask bit is set onto its control's trace, when there is one.
  void note_snapshot(const CalibrationSnapshot& snapshot);
  // Records a mark of the unit into the traces of that kind, value i into control i.
  void note_mark(std::uint8_t kind, const CalibrationMark& mark);
  std::vector<ControlResult> controls() const;
  // Some trace of that kind, and every one of them swept end to end.
  bool target_travelled(std::uint8_t kind) const;

  bool operator==(const Session&) const = default;
};

// The number of controls in a group: the unit's faders (target 0) or knobs, 4 when unknown or 0.
std::uint8_t group_size(const std::optional<Capabilities>& caps, std::uint8_t target);

// The record to settle and store for the page's draft of a run: identity from the unit's answers, keys and
// controls from the session, everything the verdict settles left empty.
InspectionRecord build_record(const RecordDraft& draft, const VersionInfo& version,
                              const DeviceDescription& description, const DeviceStatus& status,
                              const Session& session);

// The LED budget shown when an inspection begins: only with the stored configuration's budget and a status
// that carries both the USB-C reading and the effective budget.
std::optional<LedBudget> begin_led_budget(std::optional<std::uint32_t> configured_ma,
                                          const DeviceStatus& status);

}  // namespace korven::inspect
