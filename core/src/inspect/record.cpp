/*
 * Settles the verdict of a finished inspection and renders the record as one CSV row.
 * settle_verdict weighs the claimed word against the verdict derived from steps, keys and
 * controls, then overwrites the output fields. csv_row reads those outputs beside the raw
 * findings, so a record should be settled before its row is written. Both take their warning lines
 * from collected_warnings, which extends control_notes with the bouncing keys.
 */
#include "inspect/record.hpp"

#include <iterator>

#include "inspect/verdict.hpp"
#include "util/str_cat.hpp"

namespace korven::inspect {
namespace {

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// Splits the byte into tens and units: 12 gives "v1.2" and 5 gives "v0.5". Zero is tested first,
// as it would otherwise read "v0.0".
std::string hw_rev_text(std::uint8_t rev) {
  if (rev == 0) return "proto";
  return str_cat({"v", std::to_string(rev / 10), ".", std::to_string(rev % 10)});
}

}  // namespace

void InspectionRecord::settle_verdict(std::uint8_t faders, std::uint8_t pots) {
  const Verdict claimed = verdict_from_word(claimed_verdict);
  DerivedVerdict derived = derive_verdict(steps, keys, controls, faders, pots);
  verdict_mismatch = claimed != derived.verdict;
  // Only the reasons are moved out, so derived.verdict can still be read below. A claimed pass
  // over a derived fail stores "fail", and so does a claimed fail over a derived pass; both set
  // the mismatch.
  verdict_reasons = std::move(derived.reasons);
  if (verdict_mismatch)
    verdict_reasons.push_back(str_cat({"the window called it ", verdict_word(claimed),
                                       " and the record reads ", verdict_word(derived.verdict)}));
  // The window can make a record worse than it reads, never better.
  const Verdict settled = worse(claimed, derived.verdict);
  verdict = verdict_word(settled);
  pass = settled == Verdict::Pass;
  // Emptied first so that settling the same record again does not list a step twice.
  skipped_steps.clear();
  for (const StepResult& s : steps)
    if (s.skipped) skipped_steps.push_back(s.id);
  warnings = collected_warnings();
}

std::vector<std::string> InspectionRecord::control_notes() const {
  std::vector<std::string> lines;
  for (const ControlResult& c : controls)
    for (const TraceWarning& w : c.verdict.warnings)
      lines.push_back(str_cat({control_word(c.kind), " ", std::to_string(c.index), ": ", w.describe()}));
  return lines;
}

std::vector<std::string> InspectionRecord::collected_warnings() const {
  std::vector<std::string> lines = control_notes();
  for (const std::string& key : keys.chatter)
    lines.push_back(str_cat({"key ", key, ": more edges than a finger makes"}));
  return lines;
}

std::string InspectionRecord::csv_row() const {
  // An unsettled record has an empty verdict and shows as incomplete too. The pass column knows
  // two words only, so a record settled as incomplete says "fail" there.
  std::string verdict_column = "incomplete";
  if (verdict == "pass" || verdict == "fail") verdict_column = verdict;

  std::size_t controls_ok = 0;
  std::vector<std::string> failed_controls;
  for (const ControlResult& c : controls) {
    if (c.verdict.pass)
      ++controls_ok;
    else
      failed_controls.push_back(str_cat({c.kind == 0 ? "F" : "P", std::to_string(c.index)}));
  }
  std::vector<std::string> failed_steps;
  for (const StepResult& s : steps)
    if (!s.pass && !s.skipped) failed_steps.push_back(s.id);
  // Taken from the record as it stands, not from the stored list; for a settled record they agree.
  const std::vector<std::string> lines = collected_warnings();

  // The order must match kCsvHeader column for column. A list shares one cell: identifiers are
  // parted by spaces, warnings by "; " because their sentences contain spaces themselves.
  const std::string columns[] = {serial,
                                 finished_at,
                                 std::to_string(seconds),
                                 verdict_column,
                                 pass ? "pass" : "fail",
                                 verdict_mismatch ? "mismatch" : "",
                                 firmware,
                                 hw_rev_text(hardware_revision),
                                 transport,
                                 simulated ? "true" : "false",
                                 std::to_string(keys.pressed.size()),
                                 join(keys.missing, " "),
                                 join(keys.chatter, " "),
                                 std::to_string(controls_ok),
                                 join(failed_controls, " "),
                                 std::to_string(lines.size()),
                                 join(lines, "; "),
                                 join(failed_steps, " "),
                                 join(skipped_steps, " "),
                                 notes};
  std::string row;
  for (std::size_t i = 0; i < std::size(columns); ++i) {
    if (i > 0) row += ',';
    row += csv_field(columns[i]);
  }
  return row;
}

// Text without a special character, empty text included, comes back unchanged. For example, 5" pot
// becomes "5"" pot". Line feeds stay as they are inside the quotes, so one row can span several
// lines of text.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace korven::inspect
