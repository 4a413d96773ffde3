/*
 * Turns the parts of an inspection record into one verdict and the reasons behind it.
 * derive_verdict starts at Pass and checks in turn for absent steps, skipped or failed steps, key
 * tallies, sweep counts and controls that did not pass. Each finding goes through one lambda that
 * raises the verdict and appends a sentence, so a later mild finding cannot undo an earlier severe
 * one.
 */
#include "inspect/verdict.hpp"

#include <algorithm>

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

// An id may occur more than once: a failed or skipped entry does not hide a later passing one. The
// pointer refers into the caller's span and is null when no entry passed.
const StepResult* first_passed(std::span<const StepResult> steps, std::string_view id) {
  for (const StepResult& s : steps)
    if (s.id == id && s.pass && !s.skipped) return &s;
  return nullptr;
}

}  // namespace

std::string_view verdict_word(Verdict v) {
  switch (v) {
    case Verdict::Pass:
      return "pass";
    case Verdict::Incomplete:
      return "incomplete";
    case Verdict::Fail:
      return "fail";
  }
  return "incomplete";
}

Verdict verdict_from_word(std::string_view word) {
  if (word == "pass") return Verdict::Pass;
  if (word == "fail") return Verdict::Fail;
  return Verdict::Incomplete;
}

std::string_view control_word(std::uint8_t kind) {
  return kind == 0 ? "fader" : "pot";
}

DerivedVerdict derive_verdict(std::span<const StepResult> steps, const KeyResult& keys,
                              std::span<const ControlResult> controls, std::uint8_t faders,
                              std::uint8_t pots) {
  DerivedVerdict d;
  auto raise = [&](Verdict v, std::string reason) {
    d.verdict = worse(d.verdict, v);
    d.reasons.push_back(std::move(reason));
  };

  for (const char* id : kStepIds) {
    const bool present =
        std::any_of(steps.begin(), steps.end(), [&](const StepResult& s) { return s.id == id; });
    if (!present) raise(Verdict::Incomplete, str_cat({"the ", id, " step is not in the record"}));
  }
  for (const StepResult& s : steps) {
    if (s.skipped)
      raise(Verdict::Incomplete, str_cat({"the ", s.id, " step was skipped"}));
    else if (!s.pass)
      raise(Verdict::Fail, str_cat({"the ", s.id, " step was marked a fault"}));
  }

  // The tallies count only if the step passed; a failed or skipped entry has its own finding
  // above.
  if (first_passed(steps, "keys")) {
    if (!keys.missing.empty())
      raise(Verdict::Incomplete,
            str_cat({"the keys step passed with ", std::to_string(keys.missing.size()), " keys unanswered"}));
    if (!keys.chatter.empty())
      raise(Verdict::Fail, str_cat({"keys that bounced: ", join(keys.chatter, " ")}));
  }

  auto check_swept = [&](std::string_view id, std::uint8_t kind, std::uint8_t expected) {
    if (!first_passed(steps, id)) return;
    // With 3 results of kind 0 and faders at 4, a passed faders step gives Incomplete, "3 of 4
    // swept"; a surplus raises nothing.
    const auto swept = static_cast<std::size_t>(std::count_if(
        controls.begin(), controls.end(), [&](const ControlResult& c) { return c.kind == kind; }));
    if (swept < expected)
      raise(Verdict::Incomplete, str_cat({"the ", id, " step passed with ", std::to_string(swept), " of ",
                                          std::to_string(expected), " swept"}));
  };
  check_swept("faders", 0, faders);
  // Every kind but 0 counts as a knob elsewhere; the sweep count looks at kind 1 only.
  check_swept("pots", 1, pots);

  // Runs whatever the step entries say, so a failing control gives Fail even when its step was
  // skipped.
  for (const ControlResult& c : controls)
    if (!c.verdict.pass)
      raise(Verdict::Fail, str_cat({control_word(c.kind), " ", std::to_string(c.index), " did not pass"}));
  return d;
}

}  // namespace korven::inspect
