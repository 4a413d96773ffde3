// Calibration, the bench run and ADC capture through the real korven-app against its korven-sim child.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "app_process.hpp"

namespace korven::apptest {
namespace {

#ifdef KORVEN_SIM_PATH

using nlohmann::json;

AppOptions with_sim() {
  AppOptions o;
  o.env["KORVEN_SIM"] = KORVEN_SIM_PATH;
  return o;
}

class BenchOnSim : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(app.ok()) << app.failure(); }

  void connect() {
    Reply r = app.invoke("connect", R"({"target":"virtual"})");
    ASSERT_EQ(r.status, 200) << r.body;
  }
  Reply call(std::string_view command, const json& args = json::object()) {
    return app.invoke(command, args.dump());
  }
  json ok(std::string_view command, const json& args = json::object()) {
    Reply r = call(command, args);
    EXPECT_EQ(r.status, 200) << command << ": " << r.body;
    return json_of(r);
  }
  std::string code_of(std::string_view command, const json& args = json::object()) {
    Reply r = call(command, args);
    EXPECT_EQ(r.status, 422) << command << ": " << r.body;
    return json_of(r).value("code", "");
  }
  void move(int kind, int index, int value) {
    ok("simulate_control", {{"kind", kind}, {"index", index}, {"value", value}});
  }
  json fader_row(int index) {
    json draft = ok("config_get");
    for (const json& row : draft["config"]["calibration"]["fader"])
      if (row["index"] == index) return row;
    return nullptr;
  }
  json poll_until(const std::function<bool(const json&)>& ready) {
    json snapshot;
    EXPECT_TRUE(wait_until([&] {
      snapshot = ok("calibration_poll");
      return ready(snapshot);
    })) << snapshot;
    return snapshot;
  }
  // The unit's own clock: its status's uptime, which moves only as the unit ticks.
  std::uint32_t unit_ms() { return ok("device_status")["uptime_ms"].get<std::uint32_t>(); }
  // Returns once the unit has ticked for `ms` more milliseconds: a busy machine can slow its ticks but
  // not make this shorter. Whatever the unit was told before now held for all of them.
  void let_unit_run(std::uint32_t ms) {
    const std::uint32_t from = unit_ms();
    std::uint32_t at = from;
    EXPECT_TRUE(wait_until([&] { return (at = unit_ms()) - from >= ms; })) << "the unit's clock stands at " << at;
  }
  // Starts calibrating fader 1 once the unit reads it at `low`: a start while it still travels
  // there would keep the values it passed on the way as its lowest.
  void start_fader_1_at(int low) {
    EXPECT_EQ(ok("calibration_start", {{"target", 0}, {"mask", 1}}), nullptr);
    poll_until([&](const json& s) { return s["raw"][0] == low; });
    EXPECT_EQ(ok("calibration_start", {{"target", 0}, {"mask", 1}}), nullptr);
  }
  // Fader 1 held at `low` (already there when the calibration started), then moved to `high`; the
  // snapshot once the unit has taken that in.
  json sweep_fader_1(int low, int high) {
    poll_until([&](const json& s) { return s["observed_min"][0] == low; });
    if (high - low < 2048) {
      move(0, 1, high);
      return poll_until([&](const json& s) { return s["observed_max"][0] == high; });
    }
    // The unit also wants each end held for 50 of its ticks, which no reading shows: the hand stays
    // down for 50 ms of the unit's time, then holds the top until the unit has seen enough of it.
    let_unit_run(50);
    move(0, 1, high);
    return poll_until([&](const json& s) { return s["samples_ok"] == 1; });
  }

  AppProcess app{with_sim()};
};

const json kDraft = {
    {"started_at", "2026-12-16 14:00"},
    {"finished_at", "2026-12-16 14:05"},
    {"seconds", 300},
    {"verdict", "pass"},
    {"steps",
     {{{"id", "identity"}, {"pass", true}, {"skipped", false}, {"seconds", 5}, {"detail", ""}},
      {{"id", "keys"}, {"pass", true}, {"skipped", false}, {"seconds", 60}, {"detail", ""}}}},
    {"notes", "bench 2, \"left\" rig"}};

TEST_F(BenchOnSim, WithoutAUnitOnlyTheStoreAndTheEndAnswer) {
  const struct {
    const char* command;
    json args;
    const char* code;
  } cases[] = {
      {"calibration_start", {{"target", 0}, {"mask", 1}}, "not_connected"},
      {"calibration_poll", json::object(), "not_connected"},
      {"calibration_stop", {{"save", false}}, "not_connected"},
      {"inspect_begin", json::object(), "not_connected"},
      {"inspect_keys", json::object(), "no_inspection"},
      // The controls step is tested for a running bench run before the unit.
      {"inspect_controls_open", {{"target", 0}, {"mask", 1}}, "no_inspection"},
      {"inspect_controls_poll", json::object(), "not_connected"},
      {"inspect_controls_mark", {{"point", 0}}, "not_connected"},
      {"inspect_controls_close", {{"save", false}}, "not_connected"},
      {"inspect_place", {{"target", 0}, {"index", 1}, {"raw", 10}}, "not_connected"},
      {"inspect_save", {{"record", kDraft}}, "not_connected"},
      {"adc_capture", {{"count", 16}}, "not_connected"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(c.command, c.args), c.code) << c.command;

  EXPECT_EQ(ok("inspect_end", {{"saveCalibration", true}}), nullptr);
  EXPECT_EQ(ok("inspect_history", {{"serial", nullptr}}), json::array());
  EXPECT_EQ(ok("inspect_history"), json::array());
  EXPECT_EQ(ok("inspect_dir_get"), app.config_home() + "/app.ostrelwerk.korven-tobrin/inspections");
}

TEST_F(BenchOnSim, ASavedCalibrationReachesTheDraft) {
  connect();
  const json before = fader_row(1);
  move(0, 1, 100);
  start_fader_1_at(100);
  json snapshot = sweep_fader_1(100, 3900);
  EXPECT_EQ(snapshot["target"], 0);
  EXPECT_EQ(snapshot["mask"], 1);
  EXPECT_EQ(snapshot["samples_ok"], 1) << snapshot;
  EXPECT_EQ(snapshot["raw"].size(), 4u);

  EXPECT_EQ(ok("calibration_stop", {{"save", true}}), 0);
  json row = fader_row(1);
  ASSERT_TRUE(row.is_object()) << ok("config_get")["config"]["calibration"];
  EXPECT_EQ(row["raw_min"], 100);
  EXPECT_EQ(row["raw_max"], 3900);
  EXPECT_NE(row, before);

  // A sweep of only 1500 counts is refused by the unit and leaves the row alone.
  move(0, 1, 1000);
  start_fader_1_at(1000);
  snapshot = sweep_fader_1(1000, 2500);
  EXPECT_EQ(snapshot["samples_ok"], 0) << snapshot;
  EXPECT_EQ(ok("calibration_stop", {{"save", true}}), 1);
  EXPECT_EQ(fader_row(1), row);
}

TEST_F(BenchOnSim, AStopWithoutSavingKeepsTheDraftAndAStartClearsAnEarlierSession) {
  connect();
  const json before = ok("config_get");
  EXPECT_EQ(ok("calibration_start", {{"target", 1}, {"mask", 15}}), nullptr);
  // A second start finds the unit calibrating: the app ends that session and starts again.
  EXPECT_EQ(ok("calibration_start", {{"target", 0}, {"mask", 3}}), nullptr);
  json snapshot = ok("calibration_poll");
  EXPECT_EQ(snapshot["target"], 0);
  EXPECT_EQ(snapshot["mask"], 3);
  EXPECT_EQ(ok("calibration_stop", {{"save", false}}), 0);
  EXPECT_EQ(ok("config_get"), before);
  // Outside a session the unit refuses, and the page sees a device error.
  EXPECT_EQ(code_of("calibration_poll"), "device_unexpected");
  Reply r;
  // Arguments the dispatch cannot decode never reach the unit.
  r = call("calibration_start", {{"target", 256}, {"mask", 1}});
  EXPECT_EQ(r.status, 422);
  EXPECT_NE(r.body.find("target"), std::string::npos) << r.body;
}

TEST_F(BenchOnSim, ABenchRunWalksKeysAndKnobsAndIsStored) {
  connect();
  Reply begun = call("inspect_begin");
  ASSERT_EQ(begun.status, 200) << begun.body;
  EXPECT_NE(begun.body.find(
                R"("limits":{"adc_max":4095,"jump":1023,"jitter":63,"travel":2047,"edge":255,"detent":255})"),
            std::string::npos)
      << begun.body;
  json start = json_of(begun);
  json keys = json::array();
  for (const char* k :
       {"pad:1:1", "pad:1:2", "pad:1:3", "pad:1:4", "pad:2:1", "pad:2:2", "pad:2:3",   "pad:2:4",  "pad:3:1",
        "pad:3:2", "pad:3:3", "pad:3:4", "pad:4:1", "pad:4:2", "pad:4:3", "pad:4:4",   "fn:1",     "fn:2",
        "fn:3",    "fn:4",    "ch:1",    "ch:2",    "ch:3",    "ch:4",    "softkey:1", "softkey:2"})
    keys.push_back(k);
  EXPECT_EQ(start["keys"], keys);
  EXPECT_EQ(start["control_events"], true);
  EXPECT_EQ(start["previous"], 0);
  EXPECT_EQ(start["dir"], ok("inspect_dir_get"));
  EXPECT_EQ(start["version"]["serial"], ok("connection_get")["version"]["serial"]);
  const std::string serial = start["version"]["serial"];

  // pad:1:1, fn:2 and the right button, each pressed, held until the unit reports it, and released.
  json progress;
  auto has = [](const json& list, const char* key) {
    return std::find(list.begin(), list.end(), json(key)) != list.end();
  };
  for (auto step : {std::pair{0, "pad:1:1"}, std::pair{17, "fn:2"}, std::pair{25, "softkey:2"}}) {
    const int index = step.first;
    const char* key = step.second;
    move(2, index, 1);
    ASSERT_TRUE(wait_until([&] {
      progress = ok("inspect_keys");
      return has(progress["held"], key);
    })) << key
        << " " << progress;
    move(2, index, 0);
    ASSERT_TRUE(wait_until([&] {
      progress = ok("inspect_keys");
      return has(progress["done"], key);
    })) << key
        << " " << progress;
  }
  EXPECT_EQ(progress["done"], json::array({"pad:1:1", "fn:2", "softkey:2"}));
  EXPECT_EQ(progress["tally"]["fn:2"],
            json({{"presses", 1}, {"releases", 1}, {"chatter", false}, {"down", false}}));
  EXPECT_EQ(progress["missing"].size(), 23u);
  EXPECT_EQ(progress["complete"], false);

  // The knobs, swept from end to end with the ends and the centre marked.
  for (int knob = 1; knob <= 4; ++knob) ok("inspect_place", {{"target", 1}, {"index", knob}, {"raw", 0}});
  EXPECT_EQ(ok("inspect_controls_open", {{"target", 1}, {"mask", 15}}), nullptr);
  auto all_are = [](const json& values, int v) {
    for (const json& x : values) {
      if (x != v) return false;
    }
    return values.size() == 4;
  };
  ASSERT_TRUE(
      wait_until([&] { return all_are(ok("inspect_controls_poll")["snapshot"]["observed_max"], 0); }));
  json mark = ok("inspect_controls_mark", {{"point", 0}});
  EXPECT_EQ(mark["values"], json::array({0, 0, 0, 0})) << mark;
  json poll;
  for (int raw = 256; raw <= 4096; raw += 256) {
    const int value = std::min(raw, 4095);
    for (int knob = 1; knob <= 4; ++knob)
      ok("inspect_place", {{"target", 1}, {"index", knob}, {"raw", value}});
    ASSERT_TRUE(wait_until([&] {
      poll = ok("inspect_controls_poll");
      return all_are(poll["snapshot"]["raw"], value);
    })) << poll;
    if (value == 2048) {
      // The mark averages the latest 16 readings: marked once the unit has read the centre that often.
      let_unit_run(16);
      mark = ok("inspect_controls_mark", {{"point", 1}});
      EXPECT_EQ(mark["values"], json::array({2048, 2048, 2048, 2048})) << mark;
    }
  }
  ASSERT_TRUE(
      wait_until([&] { return all_are(ok("inspect_controls_poll")["snapshot"]["observed_max"], 4095); }));
  mark = ok("inspect_controls_mark", {{"point", 2}});
  EXPECT_EQ(mark["values"], json::array({4095, 4095, 4095, 4095}));
  EXPECT_EQ(mark["marked"], 7);
  poll = ok("inspect_controls_poll");
  EXPECT_EQ(poll["travelled"], true) << poll;
  ASSERT_EQ(poll["controls"].size(), 4u);
  for (const json& c : poll["controls"]) {
    EXPECT_EQ(c["kind"], 1);
    EXPECT_EQ(c["verdict"]["pass"], true) << c;
  }

  EXPECT_EQ(ok("inspect_controls_close", {{"save", true}}), 0);
  json pots = ok("config_get")["config"]["calibration"]["pot"];
  ASSERT_EQ(pots.size(), 4u) << pots;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pots[i]["index"], i + 1);
    EXPECT_EQ(pots[i]["raw_min"], 0);
    EXPECT_EQ(pots[i]["raw_max"], 4095);
    EXPECT_EQ(pots[i]["raw_center"], 2048);
  }

  json saved = ok("inspect_save", {{"record", kDraft}});
  const std::string dir = start["dir"];
  EXPECT_EQ(saved["json_path"], dir + "/inspections.jsonl");
  EXPECT_EQ(saved["csv_path"], dir + "/inspections.csv");
  EXPECT_EQ(saved["attempt"], 1);
  // Keys are missing and the faders were never swept: the page's "pass" is not what is stored.
  EXPECT_EQ(saved["verdict"], "incomplete") << saved;
  EXPECT_EQ(saved["mismatch"], true);

  json history = ok("inspect_history", {{"serial", serial}});
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["serial"], serial);
  EXPECT_EQ(history[0]["claimed_verdict"], "pass");
  EXPECT_EQ(history[0]["notes"], kDraft["notes"]);
  EXPECT_EQ(history[0]["controls"].size(), 4u);
  EXPECT_EQ(history[0]["keys"]["pressed"], json::array({"fn:2", "pad:1:1", "softkey:2"}));

  // A second save of the same run is the serial's second attempt and lists first.
  json again = kDraft;
  again["notes"] = "second";
  EXPECT_EQ(ok("inspect_save", {{"record", again}})["attempt"], 2);
  history = ok("inspect_history", {{"serial", serial}});
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["notes"], "second");
  EXPECT_EQ(ok("inspect_history", {{"serial", "nobody"}}), json::array());
  EXPECT_EQ(ok("inspect_begin")["previous"], 2);

  EXPECT_EQ(ok("inspect_end", {{"saveCalibration", false}}), nullptr);
  EXPECT_EQ(code_of("inspect_keys"), "no_inspection");
}

TEST_F(BenchOnSim, TheDraftArgumentIsReadAsTheAppSentIt) {
  connect();
  ok("inspect_begin");
  // A repeated member would be lost in a parsed value; the store's reader refuses it.
  Reply r = app.invoke("inspect_save",
                       R"({"record":{"started_at":"a","finished_at":"b","seconds":1,"verdict":"pass",)"
                       R"("verdict":"fail","steps":[],"notes":""}})");
  EXPECT_EQ(r.status, 422);
  EXPECT_NE(r.body.find("duplicate field `verdict`"), std::string::npos) << r.body;
  // The positional form.
  r = app.invoke("inspect_save", R"({"record":["a","b",1,"incomplete",[["keys",false,true,0,""]],""]})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json_of(r)["verdict"], "incomplete");
  r = app.invoke("inspect_save", R"({"record":"draft"})");
  EXPECT_EQ(r.status, 422);
  EXPECT_NE(r.body.find("expected struct RecordDraft"), std::string::npos) << r.body;
}

TEST_F(BenchOnSim, AControlsStepThatTheUnitRefusesChangesNoTrace) {
  connect();
  ok("inspect_begin");
  // Marking while the unit is not calibrating: refused by the unit.
  EXPECT_EQ(code_of("inspect_controls_mark", {{"point", 1}}), "device_unexpected");
  // A mask the unit refuses leaves the step closed.
  Reply r = call("inspect_controls_open", {{"target", 0}, {"mask", 16}});
  EXPECT_EQ(r.status, 422) << r.body;
  EXPECT_EQ(code_of("inspect_controls_poll"), "device_unexpected");

  EXPECT_EQ(ok("inspect_controls_open", {{"target", 1}, {"mask", 15}}), nullptr);
  // Opening the faders stops the knobs' calibration unsaved and keeps their traces.
  EXPECT_EQ(ok("inspect_controls_open", {{"target", 0}, {"mask", 1}}), nullptr);
  json poll = ok("inspect_controls_poll");
  EXPECT_EQ(poll["snapshot"]["target"], 0);
  ASSERT_EQ(poll["controls"].size(), 5u) << poll;
  EXPECT_EQ(poll["controls"][0]["kind"], 0);
  EXPECT_EQ(poll["controls"][4]["kind"], 1);
  EXPECT_EQ(poll["travelled"], false);
  // Ending with a controls step open stops it.
  EXPECT_EQ(ok("inspect_end", {{"saveCalibration", false}}), nullptr);
  EXPECT_EQ(code_of("calibration_poll"), "device_unexpected");
}

TEST_F(BenchOnSim, AnAdcCaptureOfAStillFader) {
  connect();
  move(0, 1, 2000);
  // The capture starts after the move and takes conversion words from then on.
  json a = ok("adc_capture", {{"count", 512}});
  ASSERT_EQ(a["inputs"].size(), 8u) << a.dump().substr(0, 2000);
  EXPECT_EQ(a["inputs"][0]["mean"], 2000.0) << a.dump().substr(0, 2000);
  EXPECT_EQ(a["conv_ns"], 28400);
  for (const json& in : a["inputs"]) EXPECT_EQ(in["samples"].size(), 64u);
  EXPECT_EQ(a["inputs"][0]["input"], 0);
  EXPECT_EQ(a["inputs"][0]["std"], 0.0);
  EXPECT_EQ(a["inputs"][0]["peak_counts"], 0.0);
  EXPECT_EQ(a["inputs"][0]["spectrum"].size(), 33u);
}

// korven-sim started by the app with a scenario of its own first.
TEST(BenchOnSimScenario, ARippleShowsAsThePeak) {
  TempDir dir;
  const std::string scenario = dir / "ripple.txt";
  std::ofstream(scenario) << "fader 1 2000\nripple 100 344\n";
  const std::string wrapper = dir / "korven-sim";
  std::ofstream(wrapper) << "#!/bin/sh\nexec '" << KORVEN_SIM_PATH << "' --scenario '" << scenario << "' \"$@\"\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  AppOptions o;
  o.env["KORVEN_SIM"] = wrapper;
  AppProcess app(o);
  ASSERT_TRUE(app.ok()) << app.failure();
  Reply r = app.invoke("connect", R"({"target":"virtual"})");
  ASSERT_EQ(r.status, 200) << r.body;
  r = app.invoke("adc_capture", R"({"count":512})");
  ASSERT_EQ(r.status, 200) << r.body;
  json a = json_of(r);
  const double bin = a["bin_hz"];
  const json& in = a["inputs"][0];
  EXPECT_NEAR(in["peak_hz"].get<double>(), 344.0, bin) << "bin " << bin;
  EXPECT_NEAR(in["peak_counts"].get<double>(), 100.0, 15.0);
  EXPECT_NEAR(in["mean"].get<double>(), 2000.0, 5.0);
}

#endif

}  // namespace
}  // namespace korven::apptest
