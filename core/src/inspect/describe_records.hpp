/*
 * Ties the members of the inspection records to their key names at compile time. Each Describe
 * specialisation pairs a key with a member pointer, and the helper around the pair (required,
 * nullable, with_default or list) sets how an absent key or value is treated. TraceWarning has no
 * such table and goes through WarningCodec, because its form depends on the kind of warning.
 */
#pragma once
// Key tables of the inspection records. Every key is always written (an absent optional as null), so a
// history line carries the whole record; reading passes over unknown keys and settles eight absent keys of
// InspectionRecord with their defaults.
#include <tuple>

#include "encoding/describe.hpp"
#include "inspect/record.hpp"
#include "inspect/session_records.hpp"
#include "inspect/trace.hpp"

namespace korven::inspect {

// A warning is an object whose `code` names the kind, followed by the kind's one field if it has one, or
// the array form [code, field].
struct WarningCodec {
  using value_type = TraceWarning;
  // Has to accept both forms of a warning, the object and the array, and hands the result back
  // through `out`.
  bool read(const encoding::Node& n, TraceWarning& out, encoding::ReadCtx& cx) const;
  encoding::Node write(const TraceWarning& w) const;
};

}  // namespace korven::inspect

namespace korven::encoding {

// Names WarningCodec as the codec for TraceWarning. Like the Describe specialisations below, it
// has to be declared before anything makes the compiler instantiate the template for this type, so
// code that encodes these records needs this header first.
template <>
struct DefaultCodec<inspect::TraceWarning> {
  using type = inspect::WarningCodec;
};

// The compiler checks the member pointers but not the key strings. Renaming a member leaves the
// written form alone as long as its string stays; changing a string changes the format, and lines
// written earlier no longer match it.
template <>
struct Describe<inspect::TraceLimits> {
  using R = inspect::TraceLimits;
  static constexpr std::string_view name = "TraceLimits";
  static constexpr auto fields = std::tuple{required("adc_max", &R::adc_max), required("jump", &R::jump),
                                            required("jitter", &R::jitter),   required("travel", &R::travel),
                                            required("edge", &R::edge),       required("detent", &R::detent)};
};

// Of the 17 keys only raw_center and detent_off are nullable, so a verdict without these values
// can still be told from one where they are 0. The `jitter` here is a member of the verdict, apart
// from the one in TraceLimits.
template <>
struct Describe<inspect::TraceVerdict> {
  using R = inspect::TraceVerdict;
  static constexpr std::string_view name = "TraceVerdict";
  static constexpr auto fields = std::tuple{required("samples", &R::samples),
                                            required("min", &R::min),
                                            required("max", &R::max),
                                            required("span", &R::span),
                                            required("reached_low", &R::reached_low),
                                            required("reached_high", &R::reached_high),
                                            required("max_step", &R::max_step),
                                            required("jumps", &R::jumps),
                                            required("jitter", &R::jitter),
                                            required("reversals", &R::reversals),
                                            required("reversed", &R::reversed),
                                            required("raw_min", &R::raw_min),
                                            required("raw_max", &R::raw_max),
                                            nullable("raw_center", &R::raw_center),
                                            nullable("detent_off", &R::detent_off),
                                            required("pass", &R::pass),
                                            required("warnings", &R::warnings)};
};

// All five keys are required, `skipped` beside `pass` included, so a reader can tell the two flags
// apart without inferring one from the other.
template <>
struct Describe<inspect::StepResult> {
  using R = inspect::StepResult;
  static constexpr std::string_view name = "StepResult";
  static constexpr auto fields =
      std::tuple{required("id", &R::id), required("pass", &R::pass), required("skipped", &R::skipped),
                 required("seconds", &R::seconds), required("detail", &R::detail)};
};

// `missing` and `chatter` are stored beside `pressed` and `released`, not worked out again on
// reading, so whoever fills a KeyResult has to keep the four in agreement.
template <>
struct Describe<inspect::KeyResult> {
  using R = inspect::KeyResult;
  static constexpr std::string_view name = "KeyResult";
  static constexpr auto fields =
      std::tuple{required("pressed", &R::pressed), required("released", &R::released),
                 required("missing", &R::missing), required("chatter", &R::chatter)};
};

// `kind` and `index` are written beside the verdict, so an entry names its control without relying
// on its place in a list.
template <>
struct Describe<inspect::ControlResult> {
  using R = inspect::ControlResult;
  static constexpr std::string_view name = "ControlResult";
  static constexpr auto fields =
      std::tuple{required("kind", &R::kind), required("index", &R::index), required("verdict", &R::verdict)};
};

// Sixteen of the 24 keys are required. The eight that may be absent are the two nullable ones, the
// three with a default and the three lists. Making one of these required would turn away history
// lines that lack it.
template <>
struct Describe<inspect::InspectionRecord> {
  using R = inspect::InspectionRecord;
  static constexpr std::string_view name = "InspectionRecord";
  // An absent verdict or claimed_verdict reads as an empty string and an absent verdict_mismatch
  // as false. The lists carry write_always() so that an empty one still appears in the line, as
  // the rule at the top demands.
  static constexpr auto fields = std::tuple{required("serial", &R::serial),
                                            required("model", &R::model),
                                            required("firmware", &R::firmware),
                                            required("hardware_revision", &R::hardware_revision),
                                            required("protocol_version", &R::protocol_version),
                                            required("transport", &R::transport),
                                            required("simulated", &R::simulated),
                                            required("started_at", &R::started_at),
                                            required("finished_at", &R::finished_at),
                                            required("seconds", &R::seconds),
                                            nullable("usb_cc", &R::usb_cc),
                                            nullable("led_budget_ma", &R::led_budget_ma),
                                            required("pass", &R::pass),
                                            with_default("verdict", &R::verdict, ""),
                                            with_default("claimed_verdict", &R::claimed_verdict, ""),
                                            with_default("verdict_mismatch", &R::verdict_mismatch, false),
                                            list("verdict_reasons", &R::verdict_reasons).write_always(),
                                            list("skipped_steps", &R::skipped_steps).write_always(),
                                            list("warnings", &R::warnings).write_always(),
                                            required("steps", &R::steps),
                                            required("keys", &R::keys),
                                            required("controls", &R::controls),
                                            required("notes", &R::notes),
                                            required("saved_at_ms", &R::saved_at_ms)};
};

// All six keys also occur in InspectionRecord, but `verdict` is required here while the full
// record falls back to an empty string. A draft therefore has to state its verdict, even if only
// as an empty one.
template <>
struct Describe<inspect::RecordDraft> {
  using R = inspect::RecordDraft;
  static constexpr std::string_view name = "RecordDraft";
  static constexpr auto fields =
      std::tuple{required("started_at", &R::started_at), required("finished_at", &R::finished_at),
                 required("seconds", &R::seconds),       required("verdict", &R::verdict),
                 required("steps", &R::steps),           required("notes", &R::notes)};
};

// `verdict` and `mismatch` stand beside the two paths, so the receiver learns the outcome of
// saving without opening either file.
template <>
struct Describe<inspect::SavedRecord> {
  using R = inspect::SavedRecord;
  static constexpr std::string_view name = "SavedRecord";
  static constexpr auto fields =
      std::tuple{required("json_path", &R::json_path), required("csv_path", &R::csv_path),
                 required("attempt", &R::attempt),     required("verdict", &R::verdict),
                 required("mismatch", &R::mismatch),   required("warnings", &R::warnings)};
};

// `down` is kept as a field of its own next to the press and release counts, so the present state
// of a key need not be derived from them.
template <>
struct Describe<inspect::KeyTally> {
  using R = inspect::KeyTally;
  static constexpr std::string_view name = "KeyTally";
  static constexpr auto fields =
      std::tuple{required("presses", &R::presses), required("releases", &R::releases),
                 required("chatter", &R::chatter), required("down", &R::down)};
};

// `complete` is carried beside the lists and counts it goes with, so a reader takes it as given. A
// new member of KeyProgress stays out of the encoded form until it gets a line here.
template <>
struct Describe<inspect::KeyProgress> {
  using R = inspect::KeyProgress;
  static constexpr std::string_view name = "KeyProgress";
  static constexpr auto fields = std::tuple{
      required("expected", &R::expected), required("tally", &R::tally),     required("done", &R::done),
      required("missing", &R::missing),   required("chatter", &R::chatter), required("held", &R::held),
      required("complete", &R::complete)};
};

}  // namespace korven::encoding
