// Sweep traces, the verdict of a record and its CSV row.
#include <gtest/gtest.h>

#include "inspect/record.hpp"
#include "inspect/trace.hpp"
#include "inspect/verdict.hpp"

namespace korven::inspect {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TraceWarning; inside the unnamed namespace below it would not be found.
void PrintTo(const TraceWarning& w, std::ostream* os) {
  *os << w.describe();
}

namespace {

using W = TraceWarning;
using Samples = std::vector<std::uint16_t>;
using Mark = std::optional<std::uint16_t>;

// Unset marks stay empty, which makes the verdict take its ends from the samples. The knob flag
// decides whether a centre is asked for.
ControlTrace trace(Samples s, bool knob = false, Mark low = {}, Mark center = {}, Mark high = {},
                   TraceLimits limits = TraceLimits::for_full_scale(4095)) {
  ControlTrace t;
  t.samples = std::move(s);
  t.low_mark = low;
  t.center_mark = center;
  t.high_mark = high;
  t.limits = limits;
  t.expects_center = knob;
  return t;
}

TEST(InspectTrace, LimitsFromFullScale) {
  // The limits are fractions of the full scale, rounded down: a quarter for a jump, 1/64 for
  // jitter, half for travel and 1/16 for both the edge and the detent. For 1023 that gives 255,
  // 15, 511, 63 and 63.
  EXPECT_EQ(TraceLimits::for_full_scale(0), (TraceLimits{4095, 1023, 63, 2047, 255, 255}));
  EXPECT_EQ(TraceLimits::for_full_scale(4095), (TraceLimits{4095, 1023, 63, 2047, 255, 255}));
  EXPECT_EQ(TraceLimits::for_full_scale(1023), (TraceLimits{1023, 255, 15, 511, 63, 63}));
}

TEST(InspectTrace, EmptyTraceFailsEveryEnd) {
  const ControlTrace t = trace({});
  TraceVerdict want;
  // Warnings are compared as a list, so their order counts too: travel first, then the low end,
  // then the high end.
  want.warnings = {W::short_travel(0), W::end_not_reached(true), W::end_not_reached(false)};
  EXPECT_EQ(t.verdict(), want);
  EXPECT_FALSE(t.travelled());
}

TEST(InspectTrace, Figures) {
  struct Case {
    const char* name;
    ControlTrace trace;
    // The largest difference between two neighbouring samples. It is measured even when it stays
    // under the jump limit.
    std::uint16_t max_step;
    // Counts steps above the limit of 1023, so a step of exactly 1023 is none and 3000 to 4095,
    // which is 1095, is one. However many there are, one warning names the largest step.
    std::uint32_t jumps;
    // The spread over a window of eight samples. Seven samples give 0 however wild they are; the
    // eight around 1000 give 1100 - 1000 = 100, which is above the limit of 63.
    std::uint16_t jitter;
    // Counts changes of direction larger than the noise. In 100, 200, 150, 300 the fall of 50 is
    // under 63 and does not count, while the fall of 100 in 100, 200, 100 does.
    std::uint32_t reversals;
    std::vector<W> warnings;
    // Warnings and pass are separate: a jump, a missing centre mark or a centre off the midpoint
    // warns and still passes, while short travel, an end not reached or swapped marks fail the
    // control.
    bool pass;
  };
  // Two steps of 4095 and one turn, so each case built on it has 2 jumps and 1 reversal whatever
  // its marks are.
  const Samples sweep = {0, 4095, 0};
  const Case cases[] = {
      {"one sample",
       trace({2000}),
       0,
       0,
       0,
       0,
       {W::short_travel(0), W::end_not_reached(true), W::end_not_reached(false)},
       false},
      {"seven wild samples have no window",
       trace({0, 4095, 0, 4095, 0, 4095, 0}),
       4095,
       6,
       0,
       5,
       {W::jump(4095)},
       true},
      {"eight samples give one window at rest",
       trace({1000, 1010, 1100, 1005, 1000, 1003, 1002, 1001}),
       95,
       0,
       100,
       1,
       {W::short_travel(100), W::end_not_reached(true), W::end_not_reached(false), W::jitter(100)},
       false},
      {"a fall within the noise is no movement",
       trace({100, 200, 150, 300}),
       150,
       0,
       0,
       0,
       {W::short_travel(200), W::end_not_reached(false)},
       false},
      {"up and down is one reversal",
       trace({100, 200, 100}),
       100,
       0,
       0,
       1,
       {W::short_travel(100), W::end_not_reached(false)},
       false},
      {"a sweep there and back", trace(sweep), 4095, 2, 0, 1, {W::jump(4095)}, true},
      {"a step of exactly the jump limit", trace({0, 1023, 2046, 3069, 4092}), 1023, 0, 0, 0, {}, true},
      {"swapped marks",
       trace(sweep, false, 4000, {}, 100),
       4095,
       2,
       0,
       1,
       {W::reversed(), W::jump(4095)},
       false},
      {"marks apart by less than the travel",
       trace(sweep, false, 4000, {}, 3000),
       4095,
       2,
       0,
       1,
       {W::jump(4095)},
       true},
      {"a knob without a centre mark",
       trace({0, 1000, 2000, 3000, 4095}, true),
       1095,
       1,
       0,
       0,
       {W::jump(1095), W::no_detent()},
       true},
      {"a centre just inside the detent limit",
       trace({0, 1000, 2000, 3000, 4000}, true, 0, 2300, 4095),
       1000,
       0,
       0,
       0,
       {},
       true},
      {"a centre just outside it",
       trace({0, 1000, 2000, 3000, 4000}, true, 0, 2303, 4095),
       1000,
       0,
       0,
       0,
       {W::detent_off(256)},
       true},
      {"a fader's centre is measured but never warned of",
       trace({0, 1000, 2000, 3000, 4000}, false, 0, 3000, 4095),
       1000,
       0,
       0,
       0,
       {},
       true},
  };
  for (const Case& c : cases) {
    const TraceVerdict v = c.trace.verdict();
    EXPECT_EQ(v.samples, c.trace.samples.size()) << c.name;
    EXPECT_EQ(v.max_step, c.max_step) << c.name;
    EXPECT_EQ(v.jumps, c.jumps) << c.name;
    EXPECT_EQ(v.jitter, c.jitter) << c.name;
    EXPECT_EQ(v.reversals, c.reversals) << c.name;
    // The name is printed with each check because all cases share these lines.
    EXPECT_EQ(v.warnings, c.warnings) << c.name;
    EXPECT_EQ(v.pass, c.pass) << c.name;
  }
}

TEST(InspectTrace, EndsMarksAndCentre) {
  const TraceVerdict reversed = trace({0, 4095, 0}, false, 4000, {}, 100).verdict();
  EXPECT_TRUE(reversed.reversed);
  // Marks win over samples: the samples span 0 to 4095, yet raw_min is the low mark 4000 and
  // raw_max the high mark 100. raw_min can thus be above raw_max.
  EXPECT_EQ(reversed.raw_min, 4000);
  EXPECT_EQ(reversed.raw_max, 100);
  // Marks in the wrong order are called reversed only when they lie far enough apart. 4000 - 100 =
  // 3900 is beyond the travel limit of 2047, 4000 - 3000 = 1000 is not.
  EXPECT_FALSE(trace({0, 4095, 0}, false, 4000, {}, 3000).verdict().reversed);

  const TraceVerdict no_centre = trace({0, 4095}, true).verdict();
  EXPECT_EQ(no_centre.raw_center, std::nullopt);
  // Without a centre mark the offset stays empty, since 0 would read as a perfectly placed centre.
  EXPECT_EQ(no_centre.detent_off, std::nullopt);

  const TraceVerdict centre = trace({0, 4095}, true, 0, 2300, 4095).verdict();
  EXPECT_EQ(centre.raw_center, 2300);
  EXPECT_EQ(centre.detent_off, 253);  // midpoint 2047, rounded down
  // With no end marks the midpoint comes from the samples: (10 + 4000) / 2 = 2005, and 2005 - 1000
  // = 1005. The offset has no sign, and it is worked out for a fader too.
  EXPECT_EQ(trace({10, 4000}, false, {}, 1000).verdict().detent_off, 1005);
  // The midpoint of two high ends does not overflow.
  EXPECT_EQ(trace({65535}, true, 65535, 65535, 65535).verdict().detent_off, 0);

  // An end counts as reached exactly at the edge.
  const TraceVerdict edges = trace({255, 3840}).verdict();
  EXPECT_TRUE(edges.reached_low);
  EXPECT_TRUE(edges.reached_high);
  const TraceVerdict short_of = trace({256, 3839}).verdict();
  EXPECT_FALSE(short_of.reached_low);
  EXPECT_FALSE(short_of.reached_high);
  // An edge wider than the scale puts the high end at 0.
  EXPECT_TRUE(trace({5}, false, {}, {}, {}, TraceLimits{100, 25, 1, 50, 200, 6}).verdict().reached_high);
}

TEST(InspectTrace, Travelled) {
  TraceLimits l = TraceLimits::for_full_scale(4095);
  // Raised from 2047 so that the span can fail alone: 1 and 3840 both lie within their edges, but
  // their span of 3839 is one short.
  l.travel = 3840;
  EXPECT_TRUE(trace({0, 3840}, false, {}, {}, {}, l).travelled());  // span exactly the travel
  EXPECT_FALSE(trace({1, 3840}, false, {}, {}, {}, l).travelled());
  // The span of 3000 is enough for the usual limit of 2047, so only the high end, which starts at
  // 3840, holds this one back.
  EXPECT_FALSE(trace({0, 3000}).travelled());  // the high end never reached
  EXPECT_TRUE(trace({0, 4095}).travelled());
}

TEST(InspectTrace, Sentences) {
  EXPECT_EQ(W::jump(1100).describe(), "jumped 1100 counts between samples");
  EXPECT_EQ(W::jitter(70).describe(), "wandered 70 counts at rest");
  EXPECT_EQ(W::reversed().describe(), "the low end reads above the high end");
  EXPECT_EQ(W::short_travel(12).describe(), "only 12 counts of travel were seen");
  // The flag picks the end: true is the low one, false the high one.
  EXPECT_EQ(W::end_not_reached(true).describe(), "the low end was never reached");
  EXPECT_EQ(W::end_not_reached(false).describe(), "the high end was never reached");
  EXPECT_EQ(W::detent_off(256).describe(), "the centre sits 256 counts off the midpoint");
  EXPECT_EQ(W::no_detent().describe(), "the centre was not marked");
}

// --- Verdict of a record ---------------------------------------------------------------------------------

std::vector<StepResult> all_steps_passed() {
  std::vector<StepResult> steps;
  // Steps follow kStepIds, and the tests below reach them by position: 1 is keys, 2 leds, 3
  // faders, 4 pots and 5 display. A change in that order breaks them.
  for (const char* id : kStepIds) steps.push_back(StepResult{id, true, false, 3, ""});
  return steps;
}

ControlResult control(std::uint8_t kind, std::uint8_t index, bool pass) {
  ControlResult c{kind, index, {}};
  c.verdict.pass = pass;
  return c;
}

std::vector<ControlResult> full_set() {
  std::vector<ControlResult> cs;
  // Faders 1 to 4 take places 0 to 3 and pots 1 to 4 places 4 to 7, so controls[6] is pot 3. Later
  // tests rely on these places.
  for (std::uint8_t kind = 0; kind < 2; ++kind)
    for (std::uint8_t i = 1; i <= 4; ++i) cs.push_back(control(kind, i, true));
  return cs;
}

TEST(InspectVerdict, Derive) {
  struct Case {
    const char* name;
    std::vector<StepResult> steps;
    KeyResult keys;
    std::vector<ControlResult> controls;
    // How many of each the unit has. 0 means not known, and then a passed step is not held against
    // a number of sweeps.
    std::uint8_t faders, pots;
    Verdict verdict;
    std::vector<std::string> reasons;
  };
  // Each case changes its own copy of the passing steps, so one change cannot leak into another
  // case.
  auto steps_with = [](auto change) {
    std::vector<StepResult> s = all_steps_passed();
    change(s);
    return s;
  };
  std::vector<ControlResult> three_faders = full_set();
  // Removes fader 1. The verdict counts the faders present against the expected 4, which gives the
  // "3 of 4 swept" reason.
  three_faders.erase(three_faders.begin());
  std::vector<ControlResult> knob_3_failed = full_set();
  knob_3_failed[6].verdict.pass = false;

  const Case cases[] = {
      {"everything passed", all_steps_passed(), {}, full_set(), 4, 4, Verdict::Pass, {}},
      {"a step left out",
       steps_with([](auto& s) { s.pop_back(); }),
       {},
       full_set(),
       4,
       4,
       Verdict::Incomplete,
       {"the display step is not in the record"}},
      {"passed and skipped counts as skipped",
       steps_with([](auto& s) { s[2].skipped = true; }),
       {},
       full_set(),
       4,
       4,
       Verdict::Incomplete,
       {"the leds step was skipped"}},
      {"a fault",
       steps_with([](auto& s) { s[5].pass = false; }),
       {},
       full_set(),
       4,
       4,
       Verdict::Fail,
       {"the display step was marked a fault"}},
      {"an unknown step is judged too",
       steps_with([](auto& s) {
         // Neither passed nor faulty: skipped is looked at before pass, so this step makes the
         // record incomplete and not failed.
         s.push_back({"extra", false, true, 0, ""});
       }),
       {},
       full_set(),
       4,
       4,
       Verdict::Incomplete,
       {"the extra step was skipped"}},
      {"unanswered and bouncing keys",
       all_steps_passed(),
       {{}, {}, {"fn:1", "ch:2"}, {"pad:1:1", "fn:2"}},
       full_set(),
       4,
       4,
       Verdict::Fail,
       {"the keys step passed with 2 keys unanswered", "keys that bounced: pad:1:1 fn:2"}},
      {"keys are not judged when their step was skipped",
       steps_with([](auto& s) { s[1].skipped = true; }),
       {{}, {}, {"fn:1"}, {"pad:1:1"}},
       full_set(),
       4,
       4,
       Verdict::Incomplete,
       {"the keys step was skipped"}},
      {"unknown counts never ask for sweeps", all_steps_passed(), {}, {}, 0, 0, Verdict::Pass, {}},
      {"a fader not swept",
       all_steps_passed(),
       {},
       three_faders,
       4,
       4,
       Verdict::Incomplete,
       {"the faders step passed with 3 of 4 swept"}},
      {"a failed knob", all_steps_passed(), {}, knob_3_failed, 4, 4, Verdict::Fail, {"pot 3 did not pass"}},
  };
  for (const Case& c : cases) {
    const DerivedVerdict d = derive_verdict(c.steps, c.keys, c.controls, c.faders, c.pots);
    EXPECT_EQ(d.verdict, c.verdict) << c.name;
    // The full list is compared, so a reason too many fails as well. A skipped keys step, for one,
    // must hide the unanswered and bouncing keys it left behind.
    EXPECT_EQ(d.reasons, c.reasons) << c.name;
  }
}

InspectionRecord passing_record() {
  // The verdict fields stay at their defaults, so a test has to call settle_verdict before it
  // reads them.
  InspectionRecord r;
  r.serial = "KT-0042";
  r.steps = all_steps_passed();
  r.controls = full_set();
  return r;
}

TEST(InspectVerdict, SettleKeepsTheWorse) {
  struct Case {
    const char* claimed;
    bool fader_fails;
    const char* verdict;
    bool mismatch;
    // Null means that no reason at all is expected. Otherwise this is the last one, since the
    // mismatch sentence comes after the derived reasons.
    const char* last_reason;
  };
  const Case cases[] = {
      {"pass", false, "pass", false, nullptr},
      {"pass", true, "fail", true, "the window called it pass and the record reads fail"},
      {"fail", false, "fail", true, "the window called it fail and the record reads pass"},
      {"", false, "incomplete", true, "the window called it incomplete and the record reads pass"},
      {"PASS", false, "incomplete", true, "the window called it incomplete and the record reads pass"},
  };
  for (const Case& c : cases) {
    InspectionRecord r = passing_record();
    // The worse of the claim and the derived verdict is kept: a claimed fail stands over a passing
    // record. Only exact words count, so "PASS" and an empty claim are both read as incomplete.
    r.claimed_verdict = c.claimed;
    // Settling must replace old reasons and not add to them; the first case, which expects an
    // empty list, would show it.
    r.verdict_reasons = {"stale"};
    if (c.fader_fails) r.controls[1].verdict.pass = false;
    r.settle_verdict(4, 4);
    EXPECT_EQ(r.verdict, c.verdict) << c.claimed;
    EXPECT_EQ(r.pass, r.verdict == "pass") << c.claimed;
    EXPECT_EQ(r.verdict_mismatch, c.mismatch) << c.claimed;
    // The claim stays as it was sent, even when it was read as incomplete.
    EXPECT_EQ(r.claimed_verdict, c.claimed);
    if (c.last_reason) {
      ASSERT_FALSE(r.verdict_reasons.empty());
      EXPECT_EQ(r.verdict_reasons.back(), c.last_reason);
    } else {
      EXPECT_TRUE(r.verdict_reasons.empty());
    }
  }
}

TEST(InspectVerdict, SettleFillsSkippedAndWarnings) {
  InspectionRecord r = passing_record();
  r.steps[2].skipped = true;
  r.steps[4].skipped = true;
  r.controls[1].verdict.warnings = {W::jump(1100), W::end_not_reached(true)};
  r.controls[5].verdict.warnings = {W::no_detent()};
  r.keys.chatter = {"fn:3"};
  r.warnings = {"stale"};
  // Counts of 0 switch off the check on the number of sweeps. The skipped list and the warnings
  // are filled all the same.
  r.settle_verdict(0, 0);
  EXPECT_EQ(r.skipped_steps, (std::vector<std::string>{"leds", "pots"}));
  const std::vector<std::string> lines = {
      "fader 2: jumped 1100 counts between samples", "fader 2: the low end was never reached",
      "pot 2: the centre was not marked", "key fn:3: more edges than a finger makes"};
  // Control warnings come first, in the order of the controls, and the bouncing keys follow. The
  // stale line is gone because the list is built anew.
  EXPECT_EQ(r.warnings, lines);
  // The same lines without the key one, as these notes speak of controls only.
  EXPECT_EQ(r.control_notes(), std::vector<std::string>(lines.begin(), lines.begin() + 3));
}

// --- CSV -------------------------------------------------------------------------------------------------

TEST(InspectCsv, Field) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"ends in a blank ", "ends in a blank "},
      {"semi;colon", "semi;colon"},
      {"Grüße", "Grüße"},
      {"", ""},
  };
  // A comma, a quote, a line feed or a carriage return makes the field quoted, and inner quotes
  // are doubled. A blank at the end, a semicolon or a letter outside ASCII does not.
  for (const Case& c : cases) EXPECT_EQ(csv_field(c.in), c.out) << c.in;
}

TEST(InspectCsv, Row) {
  InspectionRecord r = passing_record();
  r.finished_at = "2024-05-02 10:31";
  r.seconds = 312;
  r.firmware = "1.4.0";
  r.hardware_revision = 12;
  r.transport = "usb";
  // The lists are pressed, released, missing and chatter. Within one column the ids are joined by
  // blanks, which needs no quoting.
  r.keys = {{"pad:1:1", "fn:1"}, {"pad:1:1"}, {"ch:1", "ch:2"}, {"fn:1"}};
  r.controls[1].verdict.pass = false;
  r.controls[1].verdict.warnings = {W::reversed()};
  // Pot 4 fails without a warning, so it appears as P4 among the failed controls but has no
  // sentence in the warnings column.
  r.controls[7].verdict.pass = false;
  r.steps[3].pass = false;
  r.steps[5].skipped = true;
  r.notes = "loose knob, \"P4\"";
  r.claimed_verdict = "fail";
  // Has to run before csv_row: it gathers the warnings that the row prints from the control
  // verdicts and the bouncing keys. Claim and record both read fail, so the mismatch column stays
  // empty.
  r.settle_verdict(4, 4);
  EXPECT_EQ(r.csv_row(),
            "KT-0042,2024-05-02 10:31,312,fail,fail,,1.4.0,v1.2,usb,false,2,ch:1 ch:2,fn:1,6,F2 P4,2,"
            "fader 2: the low end reads above the high end; key fn:1: more edges than a finger makes,"
            "faders,display,\"loose knob, \"\"P4\"\"\"");

  InspectionRecord empty;
  // Not one of the exact verdict words, so the row prints incomplete, just as it does below for a
  // record whose verdict was never set.
  empty.verdict = "PASS";
  empty.verdict_mismatch = true;
  empty.simulated = true;
  // Empty fields keep their commas, so the columns do not shift. The mismatch flag is written as a
  // word, or left blank when false.
  EXPECT_EQ(empty.csv_row(), ",,0,incomplete,fail,mismatch,,proto,,true,0,,,0,,0,,,,");

  struct Rev {
    std::uint8_t rev;
    const char* text;
  } revs[] = {{0, "proto"}, {7, "v0.7"}, {12, "v1.2"}, {255, "v25.5"}};
  for (const Rev& c : revs) {
    InspectionRecord h;
    h.hardware_revision = c.rev;
    // The plus turns the byte into an int, so a failure prints the revision as a number and not as
    // a character.
    EXPECT_EQ(h.csv_row(), std::string(",,0,incomplete,fail,,,") + c.text + ",,false,0,,,0,,0,,,,") << +c.rev;
  }
}

}  // namespace
}  // namespace korven::inspect
