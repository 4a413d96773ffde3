// The unit registry on Inner, with built-in simulated units and scripted ones.
#include <gtest/gtest.h>

#include "config/factory_default.hpp"
#include "osc/mapping.hpp"
#include "protocol/commands.hpp"
#include "state/app_state.hpp"
#include "units_support.hpp"

namespace korven::app {
namespace {

using testing::open_sim;
using testing::ScriptedUnit;

// Differs from the factory document in the device name alone, so as a draft over a factory stored
// copy it counts as edited.
config::Config named(std::string name) {
  config::Config c = config::factory_default();
  c.device.name = std::move(name);
  return c;
}

// Opens a scripted unit as the selected one; its log of command bytes.
std::shared_ptr<std::vector<std::uint8_t>> open_scripted(Inner& inner, std::string id, std::string serial) {
  (void)inner.park_selected();
  auto unit = std::make_unique<ScriptedUnit>(serial);
  // Taken before the unit is moved into the client; afterwards `unit` is null, and the log is the
  // only way left to see what was sent.
  auto log = unit->log();
  inner.client.emplace(std::move(unit));
  inner.selected_id = std::move(id);
  inner.serial = std::move(serial);
  return log;
}

// Identifier and serial count up together, and opening the second unit parks the first instead of
// closing it.
TEST(Registry, SimulatedUnitsAreNumberedForTheRun) {
  Inner inner;
  EXPECT_EQ(open_sim(inner), "sim:1");
  EXPECT_EQ(inner.serial, "SIM0000000000001");
  EXPECT_EQ(open_sim(inner), "sim:2");
  EXPECT_EQ(inner.serial, "SIM0000000000002");
  ASSERT_EQ(inner.parked.size(), 1u);
  EXPECT_EQ(inner.parked[0].id, "sim:1");
}

TEST(Registry, SelectingBackAndForthKeepsEachUnitsDraft) {
  Inner inner;
  open_sim(inner);
  inner.draft = named("one");
  inner.stored = config::factory_default();
  open_sim(inner);
  inner.draft = named("two");
  inner.stored = config::factory_default();

  // Selecting swaps: sim:1 leaves the parked list with its draft, and sim:2 goes to the end of the
  // list with its own. That is why the checks below look at parked.back() after each switch.
  ASSERT_TRUE(inner.select_device("sim:1"));
  EXPECT_EQ(inner.draft->device.name, "one");
  EXPECT_EQ(inner.parked.back().id, "sim:2");
  ASSERT_TRUE(inner.select_device("sim:2"));
  EXPECT_EQ(inner.draft->device.name, "two");
  EXPECT_EQ(inner.serial, "SIM0000000000002");
  EXPECT_EQ(inner.parked.back().draft.device.name, "one");

  // The selected one, a stale one and an unknown one: nothing is parked.
  EXPECT_TRUE(inner.select_device("sim:2"));
  // Renamed by hand to what an unplugged unit is called. The record is still in the list, so the
  // refusal comes from the prefix and not from a failed search.
  inner.parked.back().id = "stale:sim:1";
  for (std::string id : {"stale:sim:1", "sim:9"}) {
    auto refused = inner.select_device(id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().view().code, "no_such_device");
    EXPECT_EQ(inner.selected_id, "sim:2");
    EXPECT_EQ(inner.parked.size(), 1u);
  }
}

TEST(Registry, ParkingFillsInWhatTheUnitNeverHad) {
  Inner inner;
  // connect_simulator alone, unlike open_sim, leaves serial and capabilities unset, and no
  // document is read either. A parked record has no empty state for these, so parking puts in an
  // empty serial, the default capabilities, the factory document for both copies and the default
  // mapping.
  inner.connect_simulator();
  ASSERT_EQ(inner.park_selected(), "sim:1");
  ASSERT_EQ(inner.parked.size(), 1u);
  const ParkedDevice& p = inner.parked[0];
  EXPECT_EQ(p.serial, "");
  EXPECT_EQ(p.capabilities, default_capabilities());
  EXPECT_EQ(p.capabilities.config_max_bytes, 0x1FF00u);
  EXPECT_EQ(p.draft, config::factory_default());
  EXPECT_EQ(p.stored, config::factory_default());
  EXPECT_EQ(p.engine.mapping(), osc::MappingSet::make_default());
  EXPECT_FALSE(inner.selected_id);
  // With nothing selected there is nothing to park, and the answer is empty rather than an error.
  EXPECT_FALSE(inner.park_selected());
}

TEST(Registry, ParkingEndsAPreviewAndHandsBackLedsTheBridgeDoesNotHold) {
  Inner inner;
  auto log = open_scripted(inner, "usb:a", "A");
  inner.preview_live = true;
  inner.last_preview_text = "x";
  inner.leds.set_key(3, {1, 2, 3});
  inner.park_selected();
  // Both commands have to go out while the unit is still the selected client, the preview's end
  // first. The exact comparison also shows that parking sends nothing else.
  EXPECT_EQ(*log, (std::vector<std::uint8_t>{cmd::PREVIEW_END, cmd::LED_RELEASE}));
  EXPECT_FALSE(inner.preview_live);
  EXPECT_FALSE(inner.last_preview_text);
  EXPECT_FALSE(inner.parked[0].leds.holds_any());

  // LEDs the bridge holds travel with the unit and come back with it.
  log = open_scripted(inner, "usb:b", "B");
  inner.leds.set_key(3, {1, 2, 3});
  inner.osc_leds_held = true;
  inner.park_selected();
  // No LED_RELEASE this time: osc_leds_held marks the LEDs as the bridge's, so the unit keeps
  // showing them while parked. The selected side starts empty again, so the next unit does not
  // inherit them.
  EXPECT_TRUE(log->empty());
  EXPECT_TRUE(inner.parked.back().leds.holds_any());
  EXPECT_FALSE(inner.leds.holds_any());
  ASSERT_TRUE(inner.select_device("usb:b"));
  EXPECT_TRUE(inner.osc_leds_held);
  EXPECT_TRUE(inner.leds.slot(3).has_value());
}

TEST(Registry, UnpluggedUnitsGoUnlessTheyHoldEdits) {
  struct Case {
    const char* what;
    bool edited;
    bool pending;
    bool kept;
  };
  // A unit is kept for a draft that differs from its stored copy, or for edit_pending alone. In
  // the third case both documents are equal, and only the flag saves what the page has typed but
  // not yet sent.
  for (const Case& c : {Case{"clean", false, false, false}, Case{"edited", true, false, true},
                        Case{"typed but not sent", false, true, true}}) {
    SCOPED_TRACE(c.what);
    Inner inner;
    open_scripted(inner, "usb:z", "Z");
    // This builds the list stale:usb:z, usb:a with usb:b selected. The stale unit stands first on
    // purpose: a takeover that simply took the front of the list would pick it.
    inner.park_selected();
    inner.parked[0].id = "stale:usb:z";
    open_scripted(inner, "usb:a", "A");
    open_scripted(inner, "usb:b", "B");
    inner.stored = config::factory_default();
    inner.draft = c.edited ? named("edited") : config::factory_default();
    inner.edit_pending = c.pending;

    // The value tells whether the unit was kept under its stale name; an error is left for an
    // identifier that is not open at all.
    auto kept = inner.unplugged("usb:b");
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, c.kept);
    if (c.kept) {
      EXPECT_EQ(inner.selected_id, "stale:usb:b");
      EXPECT_EQ(inner.serial, "B");
    } else {
      // The first parked unit that is not stale takes over.
      EXPECT_EQ(inner.selected_id, "usb:a");
      EXPECT_FALSE(inner.has_device("usb:b"));
    }
  }

  // The same rule for a parked unit. Parking filled in the factory document as its stored copy, so
  // the renamed draft counts as an edit, and the record stays in its place with the new
  // identifier.
  Inner inner;
  open_scripted(inner, "usb:a", "A");
  inner.park_selected();
  inner.parked[0].draft = named("edited");
  EXPECT_EQ(inner.unplugged("usb:a"), (Result<bool, AppError>(true)));
  EXPECT_EQ(inner.parked[0].id, "stale:usb:a");
  EXPECT_EQ(inner.unplugged("usb:q").error().view().code, "no_such_device");
}

TEST(Registry, AReturningUnitTakesTheKeptEditsRebasedOntoWhatItNowHolds) {
  Inner inner;
  const config::Config base = config::factory_default();
  config::Config mine = base;
  mine.device.name = "Mine";
  config::Config theirs = base;
  theirs.led.brightness = 10;

  // Two stale twins: the first in list order is taken, the other stays.
  for (int i = 0; i < 2; ++i) {
    open_scripted(inner, "usb:old" + std::to_string(i), "K1");
    inner.stored = base;
    inner.draft = mine;
    // Only the names differ between the twins, so the draft's name shows below which of them was
    // taken.
    if (i == 1) inner.draft->device.name = "Second";
    inner.notices = {{"H01", "p", "kept note"}};
    inner.park_selected();
    inner.parked.back().id = "stale:usb:old" + std::to_string(i);
  }

  open_scripted(inner, "usb:new", "K1");
  inner.stored = theirs;
  inner.draft = theirs;
  // The match is by serial, since the unit came back under another identifier. The merge has three
  // sides: the kept stored copy is the base, the kept draft changed the name, and the unit's new
  // document changed the brightness to 10. The result has both changes, and the kept notices come
  // along.
  ASSERT_TRUE(inner.adopt_stale());
  EXPECT_EQ(inner.draft->device.name, "Mine");
  EXPECT_EQ(inner.draft->led.brightness, 10);
  ASSERT_EQ(inner.notices.size(), 1u);
  EXPECT_EQ(inner.notices[0].message, "kept note");
  ASSERT_EQ(inner.parked.size(), 1u);
  EXPECT_EQ(inner.parked[0].id, "stale:usb:old1");

  // The second twin is still waiting under K1, but a unit without a serial takes no kept edits.
  inner.serial = "";
  EXPECT_FALSE(inner.adopt_stale());
}

TEST(Registry, TakingAStoredCopyKeepsTheUsersEdits) {
  Inner inner;
  const config::Config base = config::factory_default();
  config::Config theirs = base;
  theirs.led.brightness = 10;

  // No draft yet: the read becomes both, with its notices.
  EXPECT_FALSE(inner.take_stored(base, {{"H01", "a", "first"}}));
  EXPECT_EQ(inner.draft, base);
  ASSERT_EQ(inner.notices.size(), 1u);

  inner.draft->device.name = "Mine";
  // The answer is the stored copy held until now, which is also the base for the merge: the draft
  // differs from it in the name and the new read in the brightness, so the draft ends with "Mine"
  // and 10. The notices of the first read stay, since a draft was already there.
  auto previous = inner.take_stored(theirs, {{"H01", "b", "second"}});
  EXPECT_EQ(previous, base);
  EXPECT_EQ(inner.stored, theirs);
  EXPECT_EQ(inner.draft->device.name, "Mine");
  EXPECT_EQ(inner.draft->led.brightness, 10);
  EXPECT_EQ(inner.notices[0].message, "first");

  // After a calibration only the tables reach the draft.
  config::Config calibrated = theirs;
  // The name changes along with the table, so that a merge of the whole document could be told
  // from one of the calibration alone. The stored copy takes both changes, the draft just the
  // table.
  calibrated.device.name = "Unit";
  calibrated.calibration.fader.resize(1);
  inner.take_stored_calibration(calibrated, {});
  EXPECT_EQ(inner.draft->calibration, calibrated.calibration);
  EXPECT_EQ(inner.draft->device.name, "Mine");
  EXPECT_EQ(inner.stored, calibrated);
}

TEST(Registry, TheSelectionCheck) {
  struct Case {
    std::optional<std::string> window;
    std::optional<std::string> selected;
    bool passes;
  };
  // A window that names no unit passes. Otherwise a unit must be selected, and the two identifiers
  // are compared after at most one "stale:" is taken off each, so a unit unplugged or returned
  // meanwhile still counts as the same. "stale:stale:usb:a" keeps one prefix and therefore fails
  // against "usb:a".
  for (const Case& c : {
           Case{std::nullopt, std::nullopt, true},
           Case{std::nullopt, "usb:a", true},
           Case{"usb:a", std::nullopt, false},
           Case{"usb:a", "usb:a", true},
           Case{"usb:a", "stale:usb:a", true},
           Case{"stale:usb:a", "usb:a", true},
           Case{"usb:a", "usb:b", false},
           Case{"usb:a", "stale:stale:usb:a", false},
           Case{"stale:usb:a", "stale:usb:b", false},
       }) {
    Inner inner;
    inner.window_unit = c.window;
    inner.selected_id = c.selected;
    auto checked = inner.editing_selected();
    EXPECT_EQ(checked.ok(), c.passes) << c.window.value_or("-") << " / " << c.selected.value_or("-");
    if (!checked) {
      EXPECT_EQ(checked.error().view().code, "selection_moved");
    }
  }
}

TEST(Registry, SummariesListTheSelectedUnitFirstWithTags) {
  Inner inner;
  open_scripted(inner, "usb:b", "BBB");
  inner.stored = config::factory_default();
  inner.draft = *inner.stored;
  // Index 2 is preset 3 in the summary, which counts from 1. The active preset set next makes the
  // document differ too but adds nothing to changed_presets, as it belongs to the device section.
  inner.draft->preset[2].name = "changed";
  inner.draft->device.active_preset = 3;
  open_scripted(inner, "usb:a", "AAA");
  inner.stored = config::factory_default();
  open_scripted(inner, "usb:c", "AAA");  // no draft, no stored

  auto rows = inner.device_summaries();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "usb:c");
  EXPECT_TRUE(rows[0].selected);
  // Without a draft the row falls back on preset 1, and with neither document there is nothing to
  // call dirty.
  EXPECT_EQ(rows[0].active_preset, 1);
  EXPECT_FALSE(rows[0].dirty);
  EXPECT_TRUE(rows[0].changed_presets.empty());
  EXPECT_EQ(rows[1].id, "usb:b");
  EXPECT_EQ(rows[1].active_preset, 3);
  EXPECT_TRUE(rows[1].dirty);
  EXPECT_EQ(rows[1].changed_presets, (std::vector<std::uint8_t>{3}));
  EXPECT_FALSE(rows[1].selected);
  // Equal serials share a tag; the first in byte order gets "1".
  EXPECT_EQ(rows[0].tag, "1");
  EXPECT_EQ(rows[2].tag, "1");
  // A tag is a place in the sorted list of serials, not of distinct ones: AAA takes places 1 and 2
  // and shows the first for both, so BBB gets 3.
  EXPECT_EQ(rows[1].tag, "3");
  EXPECT_EQ(inner.selected_tag(), "1");

  // A selected identifier without a client is not listed.
  inner.client.reset();
  EXPECT_EQ(inner.device_summaries().size(), 2u);

  // A selected draft without a stored copy: every preset counts as changed.
  inner.client.emplace(std::make_unique<ScriptedUnit>("CCC"));
  inner.draft = config::factory_default();
  inner.stored.reset();
  rows = inner.device_summaries();
  EXPECT_TRUE(rows[0].dirty);
  EXPECT_EQ(rows[0].changed_presets, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Registry, LabelsAndOscNames) {
  Inner inner;
  // A label is the user's name for the serial, then the device name, then the serial. Blank text
  // counts as missing at each step, so "   " for S2 gives way to "Device", and a device name of "
  // " to "S2".
  inner.unit_names = {{"S1", "Desk"}, {"S2", "   "}};
  EXPECT_EQ(inner.unit_label("S1", "Device"), "Desk");
  EXPECT_EQ(inner.unit_label("S2", "Device"), "Device");
  EXPECT_EQ(inner.unit_label("S2", " "), "S2");
  EXPECT_EQ(inner.unit_label("", ""), "");

  open_scripted(inner, "usb:1", "S1");
  inner.stored = named("Left");
  open_scripted(inner, "usb:2", "S3");
  inner.stored = named("Studio B");
  open_scripted(inner, "usb:3", "S1");  // the same serial as usb:1
  inner.stored = named("Right");
  open_scripted(inner, "usb:4", "S4");
  inner.stored = named("Gone");
  inner.park_selected();
  inner.parked.back().id = "stale:usb:4";

  EXPECT_EQ(inner.parked_unit_labels(), (std::vector<std::string>{"Desk", "Studio B", "Desk", "Gone"}));
  // Names match without regard to case, with an underscore for a space and outer blanks ignored.
  // The place is a flag for the selected unit and, for a parked one, its index: usb:2 is second in
  // the list, so 1.
  EXPECT_EQ(inner.unit_named("studio_b"), (UnitPlace{false, 1}));
  EXPECT_EQ(inner.unit_named(" s3 "), (UnitPlace{false, 1}));
  // Two serials match: ambiguous, and the user's name "Desk" for S1 is not tried.
  EXPECT_FALSE(inner.unit_named("s1"));
  EXPECT_FALSE(inner.unit_named("desk"));
  EXPECT_FALSE(inner.unit_named("gone"));  // stale units are never named
  ASSERT_TRUE(inner.select_device("usb:3"));
  // The device name still finds usb:3 although its label is "Desk", and the serial it shares with
  // usb:1 does not matter here.
  EXPECT_EQ(inner.unit_named("RIGHT"), (UnitPlace{true, 0}));
  EXPECT_FALSE(inner.unit_named(""));
}

TEST(Registry, OscUnitsAreTheUnitsWithTheirOutputOn) {
  Inner inner;
  open_scripted(inner, "usb:1", "S1");
  inner.draft = named("One");
  inner.draft->osc.enabled = true;
  inner.draft->osc.send_port = 7000;
  inner.stored = named("Stored one");
  open_scripted(inner, "usb:2", "S2");
  inner.draft = named("Two");
  inner.stored = named("Two");
  open_scripted(inner, "usb:3", "S3");
  inner.draft = named("Three");
  inner.draft->osc.enabled = true;

  // Switch and port are read from the draft, but the label from the stored copy, hence "Stored
  // one" and not "One". usb:2 never had its output switched on and is left out.
  auto units = inner.osc_units();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_TRUE(units[0].selected);
  EXPECT_EQ(units[0].label, "S3");  // no stored copy: no device name to fall back on
  EXPECT_FALSE(units[1].selected);
  EXPECT_EQ(units[1].label, "Stored one");
  EXPECT_EQ(units[1].send_port, 7000);
  EXPECT_TRUE(units[1].enabled);
}

TEST(Registry, OneMappingForEveryUnit) {
  Inner inner;
  open_sim(inner);
  open_sim(inner);
  osc::MappingSet mapping = osc::MappingSet::make_default();
  mapping.binding.clear();
  inner.replace_mapping_everywhere(mapping);
  EXPECT_EQ(inner.engine->mapping(), mapping);
  EXPECT_EQ(inner.parked[0].engine.mapping(), mapping);

  // A stale unit's engine forgets its run-time state but keeps the document.
  ASSERT_TRUE(inner.mark_unplugged("sim:2"));
  EXPECT_EQ(inner.selected_id, "stale:sim:2");
  EXPECT_EQ(inner.engine->mapping(), mapping);
}

TEST(Registry, DrainingTakesTheSelectedUnitsEventsAndNoticesAPreviewsEnd) {
  Inner inner;
  inner.drain_device_events();  // nothing selected: nothing happens
  auto unit = std::make_unique<ScriptedUnit>("E1");
  // Kept to feed the unit after the client has taken ownership; it is valid only as long as the
  // client holds the unit.
  ScriptedUnit* raw = unit.get();
  inner.client.emplace(std::move(unit));
  inner.selected_id = "usb:e";
  ASSERT_TRUE(inner.client->set_control_events(true));
  ASSERT_TRUE(raw->inject_control(2, 0, 1));
  inner.preview_live = true;
  inner.drain_device_events();
  ASSERT_FALSE(inner.events.empty());
  EXPECT_TRUE(std::holds_alternative<event::ControlMoved>(inner.events.front().kind));
  EXPECT_TRUE(inner.preview_live);

  inner.events.clear();
  // The first payload byte is the kind of event. Kind 6 clears preview_live and is still queued
  // for the page, and the unlisted kind 99 is passed on as Unknown rather than dropped, so two
  // events are expected.
  raw->events.push_back(Frame{cmd::EVENT, kEventSeq, 0, {6, 1}});  // preview ended
  raw->events.push_back(Frame{cmd::EVENT, kEventSeq, 0, {99}});
  inner.drain_device_events();
  EXPECT_FALSE(inner.preview_live);
  ASSERT_EQ(inner.events.size(), 2u);
  EXPECT_EQ(inner.events[1], (DeviceEvent{event::Unknown{99}}));
}

TEST(Registry, RemovingTheSelectedUnitSelectsTheFirstLiveParkedOne) {
  Inner inner;
  open_sim(inner);
  open_sim(inner);
  open_sim(inner);
  inner.parked[0].id = "stale:sim:1";
  // sim:1 stands first in the list but is stale, so sim:2 takes over and leaves the stale record
  // alone in the list. Removing an unknown identifier then changes nothing, and removing the last
  // unit leaves neither a selection nor a client.
  inner.remove_device("sim:3");
  EXPECT_EQ(inner.selected_id, "sim:2");
  inner.remove_device("sim:9");
  EXPECT_EQ(inner.parked.size(), 1u);
  inner.remove_device("stale:sim:1");
  EXPECT_TRUE(inner.parked.empty());
  inner.remove_device("sim:2");
  EXPECT_FALSE(inner.selected_id);
  EXPECT_FALSE(inner.client);
}

}  // namespace
}  // namespace korven::app
