#pragma once
// One inspection of a unit as it is stored in the history and answered to the page, and the page's draft of
// a finished run that becomes one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspect/trace.hpp"

namespace korven::inspect {

// The steps a complete inspection walks, in order.
inline constexpr const char* kStepIds[] = {"identity", "keys", "leds", "faders", "pots", "display"};

struct StepResult {
  std::string id;
  bool pass = false;
  bool skipped = false;  // counts as skipped whatever `pass` says
  std::uint32_t seconds = 0;
  std::string detail;

  bool operator==(const StepResult&) const = default;
};

// Key identifiers, in the session's order.
struct KeyResult {
  std::vector<std::string> pressed;
  std::vector<std::string> released;
  std::vector<std::string> missing;
  std::vector<std::string> chatter;

  bool operator==(const KeyResult&) const = default;
};

struct ControlResult {
  std::uint8_t kind = 0;  // 0 a fader, 1 a knob
  std::uint8_t index = 0;
  TraceVerdict verdict;

  bool operator==(const ControlResult&) const = default;
};

struct InspectionRecord {
  std::string serial;
  std::string model;
  std::string firmware;
  std::uint8_t hardware_revision = 0;  // 0 a prototype, else major * 10 + minor
  std::uint8_t protocol_version = 0;
  std::string transport;
  bool simulated = false;
  std::string started_at;
  std::string finished_at;
  std::uint32_t seconds = 0;
  std::optional<std::uint8_t> usb_cc;
  std::optional<std::uint16_t> led_budget_ma;
  // Outputs of settle_verdict, apart from claimed_verdict.
  bool pass = false;
  std::string verdict;  // "pass", "incomplete" or "fail"; empty while not settled
  std::string claimed_verdict;
  bool verdict_mismatch = false;
  std::vector<std::string> verdict_reasons;
  std::vector<std::string> skipped_steps;
  std::vector<std::string> warnings;
  std::vector<StepResult> steps;
  KeyResult keys;
  std::vector<ControlResult> controls;
  std::string notes;
  std::uint64_t saved_at_ms = 0;  // 0 until stored

  // Derives the verdict from the record, keeps the worse of it and the claimed one and fills the outputs.
  // `faders` and `pots` are the unit's counts, 0 when unknown (no sweep-count check then).
  void settle_verdict(std::uint8_t faders, std::uint8_t pots);
  // "fader 2: jumped 1100 counts between samples", one line per warning of every control.
  std::vector<std::string> control_notes() const;
  // The control notes, then one line per bouncing key.
  std::vector<std::string> collected_warnings() const;
  // The summary row of the CSV file, without its line end.
  std::string csv_row() const;

  bool operator==(const InspectionRecord&) const = default;
};

// The page's view of a finished run, the argument of saving an inspection.
struct RecordDraft {
  std::string started_at;
  std::string finished_at;
  std::uint32_t seconds = 0;
  std::string verdict;  // the verdict the page claims
  std::vector<StepResult> steps;
  std::string notes;

  bool operator==(const RecordDraft&) const = default;
};

// The answer of appending a record to the history.
struct SavedRecord {
  std::string json_path;
  std::string csv_path;
  std::uint64_t attempt = 0;  // records of this serial in the history after the append
  std::string verdict;
  bool mismatch = false;
  std::uint64_t warnings = 0;

  bool operator==(const SavedRecord&) const = default;
};

inline constexpr const char* kCsvHeader =
    "serial,finished_at,seconds,verdict,pass,mismatch,firmware,hw_rev,transport,simulated,keys_ok,keys_"
    "missing,"
    "keys_chatter,controls_ok,controls_failed,warning_count,warnings,failed_steps,skipped_steps,notes";

// Quoted when it holds a comma, a double quote, a carriage return or a line feed; quotes inside doubled.
std::string csv_field(const std::string& text);

}  // namespace korven::inspect
