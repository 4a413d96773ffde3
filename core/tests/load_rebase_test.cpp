/*
 * Covers what happens when the stored configuration changes while a draft of it is being edited.
 * merge combines three JSON values, with `base` as the common starting point, and rebase gives the
 * same kind of result for whole Config records. follow_playing_preset keeps the active preset of
 * both records in step, and preview_of builds a configuration that shows one drafted preset among
 * the stored ones.
 */
#include <gtest/gtest.h>

#include "config/factory_default.hpp"
#include "config/rebase.hpp"

namespace korven::config {
namespace {

using nlohmann::json;

TEST(Merge, Rules) {
  struct Case {
    const char* name;
    json base, updated, draft, expected;
  };
  // A side that still equals the base gives way to the other, member by member, and where both
  // changed the same value the draft wins. Arrays are merged by position only while all three have
  // the same length: {1, 2, 3} with 9 first and 8 last gives {9, 2, 8}. Once a length differs the
  // draft's array is taken whole, and the 9 in the next case is lost.
  const Case cases[] = {
      {"draft unchanged takes new", {{"a", 1}}, {{"a", 2}}, {{"a", 1}}, {{"a", 2}}},
      {"new unchanged takes draft", {{"a", 1}}, {{"a", 1}}, {{"a", 3}}, {{"a", 3}}},
      {"scalar conflict: draft wins", {{"a", 1}}, {{"a", 2}}, {{"a", 3}}, {{"a", 3}}},
      {"both sides, different members", {{"a", 1}, {"b", 1}}, {{"a", 2}, {"b", 1}}, {{"a", 1}, {"b", 3}},
       {{"a", 2}, {"b", 3}}},
      {"removed by new, kept by draft", {{"a", 1}, {"b", 1}}, {{"b", 2}}, {{"a", 1}, {"b", 3}}, {{"b", 3}}},
      {"added by one side", {{"b", 1}}, {{"b", 2}, {"n", 1}}, {{"b", 3}, {"d", 1}},
       {{"b", 3}, {"d", 1}, {"n", 1}}},
      {"arrays of one length merge by position", {{"l", {1, 2, 3}}}, {{"l", {9, 2, 3}}}, {{"l", {1, 2, 8}}},
       {{"l", {9, 2, 8}}}},
      {"arrays of changed length: draft whole", {{"l", {1, 2}}}, {{"l", {9, 2}}}, {{"l", {1, 2, 3}}},
       {{"l", {1, 2, 3}}}},
      {"object against scalar: draft", {{"o", {{"x", 1}}}}, {{"o", 5}}, {{"o", {{"x", 2}}}}, {{"o", {{"x", 2}}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(merge(c.base, c.updated, c.draft), c.expected) << c.name;
}

TEST(FollowPlayingPreset, Table) {
  Config stored;
  Config draft;
  // 9 and 0 are no preset numbers, so both calls must leave the default of 1 in place.
  follow_playing_preset(stored, draft, 9);
  follow_playing_preset(stored, draft, 0);
  EXPECT_EQ(stored.device.active_preset, 1);
  EXPECT_EQ(draft.device.active_preset, 1);
  follow_playing_preset(stored, draft, 3);
  EXPECT_EQ(stored.device.active_preset, 3);
  EXPECT_EQ(draft.device.active_preset, 3);
  // The draft now differs from the stored value, which marks it as the user's own choice. Only the
  // stored record follows to 6. In the call before, both were equal and moved together.
  stored.device.active_preset = 1;
  draft.device.active_preset = 4;
  follow_playing_preset(stored, draft, 6);
  EXPECT_EQ(stored.device.active_preset, 6);
  EXPECT_EQ(draft.device.active_preset, 4);
}

TEST(PreviewOf, TakesOnePresetFromTheDraft) {
  const Config stored = factory_default();
  Config draft = stored;
  for (std::size_t i = 0; i < 8; ++i) draft.preset[i].name = "draft " + std::to_string(i + 1);
  draft.usb.name = "KORVEN Draft";
  draft.calibration.fader = {{.index = 1}};
  draft.device.active_preset = 5;
  draft.led.brightness = 30;

  // The number counts from 1, so 3 selects index 2. The draft's brightness shows in the preview,
  // while the usb names, the calibration and the active preset stay as stored.
  const Config p3 = preview_of(stored, draft, 3);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(p3.preset[i], i == 2 ? draft.preset[i] : stored.preset[i]) << i;
  }
  EXPECT_EQ(p3.usb, stored.usb);
  EXPECT_EQ(p3.calibration, stored.calibration);
  EXPECT_EQ(p3.device.active_preset, 1);
  EXPECT_EQ(p3.led.brightness, 30);

  // 0 is no preset number and is treated as 1.
  const Config p0 = preview_of(stored, draft, 0);
  EXPECT_EQ(p0.preset[0], draft.preset[0]);
  EXPECT_EQ(p0.preset[1], stored.preset[1]);

  // Presets beyond the stored list stay as drafted.
  Config short_stored = stored;
  short_stored.preset.resize(2);
  const Config p1 = preview_of(short_stored, draft, 1);
  EXPECT_EQ(p1.preset[1], stored.preset[1]);
  EXPECT_EQ(p1.preset[5], draft.preset[5]);
}

}  // namespace
}  // namespace korven::config

namespace korven::config {
namespace {

TEST(Rebase, Scenarios) {
  const Config base = factory_default();

  Config updated = base;
  updated.preset[2].name = "Stage";
  Config draft = base;
  draft.preset[4].fader[1].curve = 40;
  // With only one side changed the result is exactly that side, so a rebase without a conflict
  // loses nothing and adds nothing.
  EXPECT_EQ(rebase(base, updated, base), updated);
  EXPECT_EQ(rebase(base, base, draft), draft);

  Config both = rebase(base, updated, draft);
  EXPECT_EQ(both.preset[2].name, "Stage");
  EXPECT_EQ(both.preset[4].fader[1].curve, 40);
  // Comparing the whole record shows that nothing besides the two edits has moved, which the two
  // single checks above could not tell.
  Config expected = updated;
  expected.preset[4].fader[1].curve = 40;
  EXPECT_EQ(both, expected);

  Config bright_new = base;
  bright_new.led.brightness = 90;
  Config bright_draft = base;
  bright_draft.led.brightness = 30;
  EXPECT_EQ(rebase(base, bright_new, bright_draft).led.brightness, 30);

  Config with_scene = base;
  with_scene.preset[1].scene = {Scene{.kind = AmbientKind::Wave, .period_ms = 1000}};
  Config scene_new = with_scene;
  scene_new.preset[1].scene[0].period_ms = 3000;
  Config scene_draft = with_scene;
  scene_draft.preset[1].scene.push_back(Scene{.kind = AmbientKind::Breathe});
  // The draft added a scene, so the lists differ in length and the draft's list is taken whole.
  // The new period of 3000 in the first scene is given up.
  EXPECT_EQ(rebase(with_scene, scene_new, scene_draft).preset[1].scene, scene_draft.preset[1].scene);

  Config colour_gone = base;
  // Removing an optional part counts as a change. The draft left this colour untouched, so it must
  // stay removed and not come back from the draft.
  colour_gone.preset[0].key[5].led.reset();
  Config untouched = base;
  untouched.preset[6].name = "Other";
  const Config merged = rebase(base, colour_gone, untouched);
  EXPECT_FALSE(merged.preset[0].key[5].led);
  EXPECT_EQ(merged.preset[6].name, "Other");
}

}  // namespace
}  // namespace korven::config
