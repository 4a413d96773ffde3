// The running inspection: key tallies from the unit's events, the controls step's traces and the record
// built from a session.
#include <gtest/gtest.h>

#include "encoding/json.hpp"
#include "encoding/json_text.hpp"
#include "inspect/describe_records.hpp"
#include "inspect/session.hpp"

namespace korven::inspect {
namespace {

// Builds one key edge: kind 2, with value 1 for down and 0 for up. The tallies count kind 2 alone
// among the kinds tried here, since the kind 0 and kind 3 events in KeyTallies leave no entry.
DeviceEvent key(std::uint8_t index, bool down) {
  return DeviceEvent{event::ControlMoved{2, index, static_cast<std::uint16_t>(down ? 1 : 0), {}, {}, 0}};
}

using Batch = std::vector<DeviceEvent>;
using Ids = std::vector<std::string>;

TEST(InspectSession, Create) {
  const Session s = Session::create(0, 2);
  // 16 pads, 4 fn and 4 ch keys make 24, and the two softkeys bring the list to 26. The ids stand
  // in the order of the key indexes, so expected[i] matches key_id(i).
  ASSERT_EQ(s.expected.size(), 26u);
  EXPECT_EQ(s.expected[0], "pad:1:1");
  EXPECT_EQ(s.expected[15], "pad:4:4");
  EXPECT_EQ(s.expected[16], "fn:1");
  EXPECT_EQ(s.expected[23], "ch:4");
  EXPECT_EQ(s.expected[24], "softkey:1");
  EXPECT_EQ(s.expected[25], "softkey:2");
  // A full scale of 0 gives the same limits as 4095, so a unit that reports none can still be
  // judged.
  EXPECT_EQ(s.limits, TraceLimits::for_full_scale(4095));
  EXPECT_FALSE(s.controls_open);
  EXPECT_EQ(Session::create(1023, 0).expected.size(), 24u);
  EXPECT_EQ(Session::create(1023, 0).limits, (TraceLimits{1023, 255, 15, 511, 63, 63}));

  EXPECT_EQ(Session::key_id(0), "pad:1:1");
  // Pads run four to a group and both numbers count from 1: 6 / 4 = 1 gives the 2 and 6 % 4 = 2
  // gives the 3.
  EXPECT_EQ(Session::key_id(6), "pad:2:3");
  EXPECT_EQ(Session::key_id(19), "fn:4");
  EXPECT_EQ(Session::key_id(20), "ch:1");
  EXPECT_EQ(Session::key_id(24), "softkey:1");
  // key_id takes no softkey count, so it names a third softkey even for a unit that has two.
  EXPECT_EQ(Session::key_id(26), "softkey:3");
}

TEST(InspectSession, KeyTallies) {
  struct Case {
    const char* name;
    // Each inner list goes to note_events in a call of its own. The split matters: two presses
    // within one batch set chatter, while over separate batches it takes a third.
    std::vector<Batch> batches;
    // The tally fields are presses, releases, chatter and down, in that order. Down, release, down
    // therefore reads {2, 1, true, true}, with the key still held.
    std::map<std::string, KeyTally> tally;
  };
  const Case cases[] = {
      {"press and release in one batch",
       {{key(0, true), key(0, false)}},
       {{"pad:1:1", {1, 1, false, false}}}},
      {"two presses in one batch bounce",
       {{key(0, true), key(0, false), key(0, true)}},
       {{"pad:1:1", {2, 1, true, true}}}},
      {"a third press in separate batches bounces",
       {{key(0, true), key(0, false)}, {key(0, true), key(0, false)}, {key(0, true), key(0, false)}},
       {{"pad:1:1", {3, 3, true, false}}}},
      {"two presses in two batches do not",
       {{key(0, true), key(0, false)}, {key(0, true), key(0, false)}},
       {{"pad:1:1", {2, 2, false, false}}}},
      {"two keys in one batch",
       {{key(0, true), key(1, true), key(0, false), key(1, false)}},
       {{"pad:1:1", {1, 1, false, false}}, {"pad:1:2", {1, 1, false, false}}}},
      {"other events are passed over",
       {{DeviceEvent{event::ControlMoved{0, 1, 100, {}, {}, 0}}, DeviceEvent{event::PresetChanged{2}},
         DeviceEvent{event::ControlMoved{3, 24, 1, {}, {}, 0}}}},
       {}},
  };
  for (const Case& c : cases) {
    // A fresh session for each case, because tallies add up over batches and would carry into the
    // next one.
    Session s = Session::create(4095, 2);
    for (const Batch& b : c.batches) s.note_events(b);
    EXPECT_EQ(s.tally, c.tally) << c.name;
  }
}

TEST(InspectSession, KeyProgress) {
  Session s = Session::create(4095, 2);
  // Index 0 is pressed and released, 20 (ch:1) stays down, 25 is softkey:2, and 26 lies past the
  // two softkeys this session expects.
  s.note_events(Batch{key(0, true), key(0, false), key(20, true), key(25, true), key(25, false),
                      key(26, true), key(26, false)});
  const KeyProgress p = s.key_progress();
  EXPECT_EQ(p.expected, s.expected);
  EXPECT_EQ(p.done, (Ids{"pad:1:1", "softkey:2"}));
  // 26 expected less the 2 done. The missing ids keep the expected order, so softkey:1 comes last
  // once softkey:2 is done.
  EXPECT_EQ(p.missing.size(), 24u);
  EXPECT_EQ(p.missing.front(), "pad:1:2");
  EXPECT_EQ(p.missing.back(), "softkey:1");
  EXPECT_EQ(std::count(p.missing.begin(), p.missing.end(), "ch:1"), 1);  // held, so not done
  EXPECT_EQ(p.held, (Ids{"ch:1"}));
  EXPECT_EQ(p.chatter, Ids{});
  EXPECT_FALSE(p.complete);
  // A button beyond the unit's two is tallied but never expected.
  EXPECT_EQ(p.tally.count("softkey:3"), 1u);
  EXPECT_EQ(std::count(p.done.begin(), p.done.end(), "softkey:3"), 0);
  // The members in order are expected, tally, done, missing, chatter, held and complete. A held
  // key is listed as both missing and held.
  const KeyProgress small{{"ch:1"}, {{"ch:1", {1, 0, false, true}}}, {}, {"ch:1"}, {}, {"ch:1"}, false};
  const std::string small_json =
      R"({"expected":["ch:1"],"tally":{"ch:1":{"presses":1,"releases":0,"chatter":false,"down":true}},)"
      R"("done":[],"missing":["ch:1"],"chatter":[],"held":["ch:1"],"complete":false})";
  // Both writers must give the same text, member order included.
  EXPECT_EQ(encoding::json_text(encoding::write_node(small)), small_json);
  EXPECT_EQ(encoding::to_ordered_json(small).dump(), small_json);  // as a command answers it

  const KeyResult r = s.key_result();
  // Unlike done, pressed follows the tally: it holds the unexpected softkey:3 and is sorted by id,
  // which puts ch:1 ahead of pad:1:1.
  EXPECT_EQ(r.pressed, (Ids{"ch:1", "pad:1:1", "softkey:2", "softkey:3"}));
  EXPECT_EQ(r.released, (Ids{"pad:1:1", "softkey:2", "softkey:3"}));
  EXPECT_EQ(r.missing, p.missing);

  // Without softkeys the 24 keys complete the step.
  Session keys_only = Session::create(4095, 0);
  for (std::uint8_t i = 0; i < 24; ++i) keys_only.note_events(Batch{key(i, true), key(i, false)});
  EXPECT_TRUE(keys_only.key_progress().complete);
  EXPECT_EQ(keys_only.key_progress().done.size(), 24u);
}

CalibrationSnapshot snapshot(std::uint8_t target, std::uint8_t mask, std::vector<std::uint16_t> raw) {
  CalibrationSnapshot c;
  c.target = target;
  c.mask = mask;
  c.raw = std::move(raw);
  return c;
}

TEST(InspectSession, ControlsStep) {
  Session s = Session::create(4095, 2);
  // With no traces opened for the target the answer is false, so an empty set does not pass as a
  // finished sweep.
  EXPECT_FALSE(s.target_travelled(1));
  // Target 1 is the knobs, mask 15 picks all four and 4 is the group size. Traces are keyed by
  // target and an index counted from 1.
  s.open_controls(1, 15, 4);
  ASSERT_EQ(s.traces.size(), 4u);
  EXPECT_TRUE(s.controls_open);
  EXPECT_EQ(s.controls_target, 1);
  EXPECT_TRUE(s.traces.at({1, 4}).expects_center);
  EXPECT_EQ(s.traces.at({1, 4}).limits, s.limits);

  for (std::uint16_t raw : {0, 1000, 2000, 3000, 4095})
    s.note_snapshot(snapshot(1, 0b0101, {raw, 7, raw, 7}));
  EXPECT_EQ(s.traces.at({1, 1}).samples.size(), 5u);
  EXPECT_TRUE(s.traces.at({1, 2}).samples.empty());
  EXPECT_EQ(s.traces.at({1, 3}).samples.size(), 5u);
  EXPECT_FALSE(s.target_travelled(1));  // knobs 2 and 4 not swept yet
  // Two samples, one at each end, are enough for a knob to count as travelled. The nines belong to
  // unmasked knobs again.
  for (std::uint16_t raw : {0, 4095}) s.note_snapshot(snapshot(1, 0b1010, {9, raw, 9, raw}));
  EXPECT_TRUE(s.target_travelled(1));
  EXPECT_FALSE(s.target_travelled(0));

  // Points 0, 1 and 2 are the low end, the centre and the high end. The value for a control is at
  // its index less one, so knob 4 takes 2070.
  s.note_mark(1, CalibrationMark{1, 0b010, {2040, 2050, 2060, 2070}});
  s.note_mark(1, CalibrationMark{3, 0b010, {1, 1, 1, 1}});  // no such point
  // A mark without values leaves the low mark unset instead of storing 0.
  s.note_mark(1, CalibrationMark{0, 0b011, {}});
  EXPECT_EQ(s.traces.at({1, 1}).center_mark, 2040);
  EXPECT_EQ(s.traces.at({1, 4}).center_mark, 2070);
  EXPECT_EQ(s.traces.at({1, 4}).low_mark, std::nullopt);

  // Opening the faders keeps the knobs; only the masked faders get traces.
  s.open_controls(0, 0b1001, 4);
  EXPECT_EQ(s.controls_target, 0);
  // The four knob traces stay and mask 0b1001 adds faders 1 and 4, which makes six.
  ASSERT_EQ(s.traces.size(), 6u);
  EXPECT_FALSE(s.traces.at({0, 1}).expects_center);
  EXPECT_EQ(s.traces.count({0, 2}), 0u);
  s.note_mark(0, CalibrationMark{2, 0b100, {4000, 4001, 4002, 4003, 4004}});
  // Values go by control index and not by place among the opened faders: fader 4 is the second one
  // opened, yet takes the fourth value. The fifth value has no trace to go to.
  EXPECT_EQ(s.traces.at({0, 4}).high_mark, 4003);

  // Reopening a knob starts its trace over.
  s.open_controls(1, 0b0001, 4);
  EXPECT_TRUE(s.traces.at({1, 1}).samples.empty());
  // Only the masked knob is reset, so knob 2 keeps its two samples.
  EXPECT_EQ(s.traces.at({1, 2}).samples.size(), 2u);
  s.close_controls();
  EXPECT_FALSE(s.controls_open);

  // Closing keeps the traces. Results come sorted by kind and then index: faders 1 and 4, then
  // knobs 1 to 4, so results[3] is knob 2.
  const std::vector<ControlResult> results = s.controls();
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[0].kind, 0);
  EXPECT_EQ(results[0].index, 1);
  EXPECT_EQ(results[2].kind, 1);
  EXPECT_EQ(results[3].verdict, s.traces.at({1, 2}).verdict());
}

TEST(InspectSession, GroupSize) {
  Capabilities caps;
  caps.faders = 3;
  EXPECT_EQ(group_size(caps, 0), 3);
  // A count of 0 is read as not known and falls back to 4, the same as having no capabilities at
  // all.
  EXPECT_EQ(group_size(caps, 1), 4);  // 0 knobs reported
  EXPECT_EQ(group_size(std::nullopt, 0), 4);
}

TEST(InspectSession, MarkDecode) {
  // The first byte is the marked mask, then come 16-bit values with the low byte first: E8 03 is
  // 0x03E8 = 1000 and 10 27 is 0x2710 = 10000. The odd byte at the end is dropped.
  const Bytes answer = {0b101, 0xE8, 0x03, 0x10, 0x27, 0xFF};
  auto m = CalibrationMark::decode(2, answer);
  ASSERT_TRUE(m);
  EXPECT_EQ(m.value(), (CalibrationMark{2, 0b101, {1000, 10000}}));
  EXPECT_EQ(to_json(m.value()).dump(), R"({"point":2,"marked":5,"values":[1000,10000]})");
  // Without even the mask byte there is nothing to decode, so the answer is an error and not an
  // empty mark.
  auto empty = CalibrationMark::decode(0, Bytes{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), DeviceError::short_reply(0x23));
}

TEST(InspectSession, RecordFromSession) {
  Session s = Session::create(4095, 2);
  s.note_events(Batch{key(3, true), key(3, false)});
  s.open_controls(0, 1, 4);
  s.note_snapshot(snapshot(0, 1, {0}));
  s.note_snapshot(snapshot(0, 1, {4095}));
  const RecordDraft draft{"10:26", "10:31", 312, "pass", {{"keys", true, false, 40, ""}}, "fine"};
  VersionInfo version{3, "1.4.0", 12, "KT-0042", "OSWK-0002"};
  DeviceDescription description{"socket", "KORVEN", "127.0.0.1:5000", true};
  DeviceStatus status;
  status.led_budget_ma = 450;

  const InspectionRecord r = build_record(draft, version, description, status, s);
  // The whole record is compared, so a field that build_record fills and this block leaves at its
  // default fails the test. The verdict is one of those: only the claim is carried over here.
  InspectionRecord want;
  want.serial = "KT-0042";
  want.model = "OSWK-0002";
  want.firmware = "1.4.0";
  want.hardware_revision = 12;
  want.protocol_version = 3;
  want.transport = "socket";
  want.simulated = true;
  want.started_at = "10:26";
  want.finished_at = "10:31";
  want.seconds = 312;
  want.led_budget_ma = 450;
  want.claimed_verdict = "pass";
  want.steps = draft.steps;
  want.keys = s.key_result();
  want.controls = s.controls();
  want.notes = "fine";
  EXPECT_EQ(r, want);

  EXPECT_EQ(begin_led_budget(350, status), std::nullopt);  // no USB-C reading
  status.usb_cc = 2;
  EXPECT_EQ(begin_led_budget(std::nullopt, status), std::nullopt);
  // Both the reading from the start and the USB-C reading are needed. 350 is the budget at the
  // start and 450 the one in the status now.
  EXPECT_EQ(begin_led_budget(350, status), (LedBudget{350, 2, 1500, 450}));
}

}  // namespace
}  // namespace korven::inspect
