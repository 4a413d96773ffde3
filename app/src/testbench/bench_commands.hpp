#pragma once
// Calibration, ADC capture and the test bench.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "device/calibration_snapshot.hpp"
#include "device/capabilities.hpp"
#include "device/device_description.hpp"
#include "device/device_status.hpp"
#include "device/led_budget.hpp"
#include "device/version_info.hpp"
#include "inspect/analysis.hpp"
#include "inspect/calibration_mark.hpp"
#include "inspect/describe_records.hpp"
#include "inspect/record.hpp"
#include "inspect/session_records.hpp"
#include "inspect/trace.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app {

// The answer of opening a bench run.
struct InspectStart {
  VersionInfo version;
  Capabilities capabilities;
  DeviceStatus status;
  DeviceDescription description;
  std::optional<LedBudget> led_budget;
  inspect::TraceLimits limits;
  std::vector<std::string> keys;  // the keys the tester must press, in order
  bool control_events = false;    // the unit echoed the request to send control events
  std::uint64_t previous = 0;     // stored records of this serial
  std::string dir;
};
nlohmann::ordered_json to_json(const InspectStart& s);

// The answer of one poll of the controls step.
struct ControlsPoll {
  CalibrationSnapshot snapshot;
  std::vector<inspect::ControlResult> controls;
  bool travelled = false;  // every trace of the snapshot's kind swept end to end
};
nlohmann::ordered_json to_json(const ControlsPoll& p);

namespace commands {

// Calibration of a group of faders (target 0) or knobs (1); the unit measures and stores the rows.
Result<Unit, AppError> calibration_start(const AppState& state, std::uint8_t target, std::uint8_t mask);
Result<CalibrationSnapshot, AppError> calibration_poll(const AppState& state);
// The unit's refused controls (bit i: control i + 1); a saving stop reads the calibration rows back.
Result<std::uint8_t, AppError> calibration_stop(const AppState& state, bool save);

// The test bench.
Result<InspectStart, AppError> inspect_begin(const AppState& state);
Result<inspect::KeyProgress, AppError> inspect_keys(const AppState& state);
Result<Unit, AppError> inspect_controls_open(const AppState& state, std::uint8_t target, std::uint8_t mask);
Result<ControlsPoll, AppError> inspect_controls_poll(const AppState& state);
Result<inspect::CalibrationMark, AppError> inspect_controls_mark(const AppState& state, std::uint8_t point);
Result<std::uint8_t, AppError> inspect_controls_close(const AppState& state, bool save);
Result<Unit, AppError> inspect_place(const AppState& state, std::uint8_t target, std::uint8_t index,
                                     std::uint16_t raw);
Result<inspect::SavedRecord, AppError> inspect_save(const AppState& state, inspect::RecordDraft record);
// Never fails: hands the unit back as far as it answers and drops the bench run.
Unit inspect_end(const AppState& state, bool save_calibration);
// Newest first.
Result<std::vector<inspect::InspectionRecord>, AppError> inspect_history(const AppState& state,
                                                                         std::optional<std::string> serial);
std::string inspect_dir_get(const AppState& state);

// A raw capture of the unit's ADC conversions and its analysis; gives up 5 s after the start.
Result<inspect::AdcAnalysis, AppError> adc_capture(const AppState& state, std::uint16_t count);

}  // namespace commands
}  // namespace korven::app
