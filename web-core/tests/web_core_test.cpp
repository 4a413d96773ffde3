// The web core answers as the desktop commands do, from the same core functions.
#include "web_core.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "config/config_json.hpp"
#include "config/config_text.hpp"
#include "config/describe_config.hpp"
#include "config/describe_report.hpp"
#include "config/factory_default.hpp"
#include "config/preset_library.hpp"
#include "config/rebase.hpp"
#include "config/validate.hpp"
#include "encoding/describe.hpp"
#include "encoding/json_text.hpp"
#include "osc/checks.hpp"
#include "osc/document.hpp"
#include "osc/mapping_describe.hpp"

namespace korven::web {
namespace {

using nlohmann::json;

// Reads the bytes unchanged, so texts compare exactly. A missing file shows up as an empty string,
// not as an error at this point.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KORVEN_WEB_CORE_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Default limits for load. Tests that need another capacity copy this object and change
// config_max_bytes.
const json kLimits = {
    {"adc_max", 4095}, {"faders", 4}, {"pots", 4}, {"presets", 8}, {"config_max_bytes", 131072}};

class WebCoreTest : public ::testing::Test {
 protected:
  json call(const json& request) { return json::parse(core.call(request.dump())); }
  // Reports an "err" reply but lets the test run on with null, so a later failure may only follow
  // from this one.
  json ok(const json& request) {
    json r = call(request);
    EXPECT_TRUE(r.contains("ok")) << request.dump().substr(0, 200) << " -> " << r.dump().substr(0, 400);
    return r.value("ok", json());
  }
  std::string err(const json& request) {
    json r = call(request);
    EXPECT_TRUE(r.contains("err")) << r.dump().substr(0, 400);
    return r.value("err", "");
  }
  // Selecting comes first because config_get and config_set carry no unit id. Loading a unit again
  // gives it a clean draft, which tests use to start over.
  json load(const std::string& unit, const std::string& toml, json limits = kLimits) {
    ok({{"cmd", "select"}, {"id", unit}});
    return ok({{"cmd", "loaded"}, {"unit", unit}, {"toml", toml}, {"limits", limits}});
  }
  // Turns a node into the JSON a reply would hold, so expected values come from the same writer as
  // the core's answers.
  static json as_json(const encoding::Node& n) { return json::parse(encoding::json_text(n)); }

  WebCore core;
};

TEST_F(WebCoreTest, RequestsAndArgumentRefusals) {
  // Calls the core with raw text to pin the reply's exact bytes, which a parsed comparison would
  // not show.
  EXPECT_EQ(core.call("{\"cmd\":\"frobnicate\"}"), "{\"err\":\"unknown command `frobnicate`\"}");
  // A command name of the wrong type gets the same refusal as a missing one.
  EXPECT_EQ(err({{"cmd", 3}}), "a request is a JSON object with a `cmd` member");
  // The helper can only send well-formed JSON, so the broken text goes to the core directly.
  EXPECT_EQ(json::parse(core.call("[1")).value("err", ""), "the request is not valid JSON");
  EXPECT_EQ(err({{"cmd", "loaded"}, {"unit", "virtual"}, {"limits", kLimits}}),
            "invalid args `toml` for command `loaded`: command loaded missing required key toml");
  EXPECT_EQ(err({{"cmd", "select"}, {"id", 7}}),
            "invalid args `id` for command `select`: invalid type: integer `7`, expected a string");
  load("virtual", fixture("small.toml"));
  // 256 is the first value above the u8 range of 0 to 255. It is refused as an argument and not
  // clamped the way slot numbers within u8 are.
  EXPECT_EQ(err({{"cmd", "read_slot"}, {"unit", "virtual"}, {"n", 256}, {"toml", ""}}),
            "invalid args `n` for command `read_slot`: invalid value: integer `256`, expected u8");
  // rfind with position 0 tests for a prefix. Only the part naming argument and command is fixed;
  // the reason after it is left open.
  EXPECT_EQ(err({{"cmd", "config_set"}, {"config", {{"schema_version", 1}, {"nope", 1}}}})
                .rfind("invalid args `config` for command `config_set`: ", 0),
            0u);
}

TEST_F(WebCoreTest, LoadedAnswersTheDraftOfTheCoreFunctions) {
  for (const char* name : {"factory.toml", "small.toml", "shift.toml"}) {
    const std::string text = fixture(name);
    const json draft = load("usb:hid-1", text);
    auto read = config::parse_lenient(text);
    ASSERT_TRUE(read.ok()) << name;
    // Builds the expected report as the core does: validation findings first, then the reading
    // notices as further warnings. JSON arrays compare in order, so the order of appending
    // matters. Default limits are used here, so the fixtures have to give the same findings under
    // kLimits.
    config::Report report = config::validate_with(read->config, config::DeviceLimits{});
    report.warnings.insert(report.warnings.end(), read->notices.begin(), read->notices.end());
    EXPECT_EQ(draft["config"], as_json(encoding::write_node(read->config))) << name;
    EXPECT_EQ(draft["toml"], *config::to_toml(read->config)) << name;
    EXPECT_EQ(draft["report"], as_json(encoding::write_node(report))) << name;
    EXPECT_EQ(draft["dirty"], false);
    EXPECT_EQ(draft["changed_presets"], json::array());
    EXPECT_EQ(draft["osc"]["running"], false);
    // Loading answers with the same draft record that config_get gives afterwards.
    EXPECT_EQ(ok({{"cmd", "config_get"}}), draft);
  }
  const json warnings = load("usb:hid-1", fixture("shift.toml"))["report"]["warnings"];
  // The reading notice is last because notices are appended after the validation warnings.
  EXPECT_EQ(warnings.back()["rule"], "H01");
  EXPECT_EQ(err({{"cmd", "loaded"}, {"unit", "x"}, {"toml", "schema_version = 2\n"}, {"limits", kLimits}}),
            "schema_version 2 is not supported (expected 1)");
}

TEST_F(WebCoreTest, ChangesAndTheSizeFinding) {
  json draft = load("virtual", fixture("factory.toml"));
  json config = draft["config"];
  config["preset"][2]["name"] = "Renamed";
  draft = ok({{"cmd", "config_set"}, {"config", config}});
  // Position 2 in the array is preset 3. A renamed preset does not count as a change to the global
  // part, and the device name below is the reverse case.
  EXPECT_EQ(draft["changed_presets"], json::array({3}));
  EXPECT_EQ(draft["changed_global"], false);
  EXPECT_EQ(draft["dirty"], true);
  // Loads again to drop the rename; otherwise preset 3 would still be listed as changed below.
  config = load("virtual", fixture("factory.toml"))["config"];
  config["device"]["name"] = "Desk";
  draft = ok({{"cmd", "config_set"}, {"config", config}});
  EXPECT_EQ(draft["changed_presets"], json::array());
  EXPECT_EQ(draft["changed_global"], true);

  json small = kLimits;
  // Smaller than the factory document's text, so the size finding appears. It is an error and
  // comes last in the report.
  small["config_max_bytes"] = 20000;
  draft = load("virtual", fixture("factory.toml"), small);
  ASSERT_FALSE(draft["report"]["errors"].empty());
  const json h02 = draft["report"]["errors"].back();
  EXPECT_EQ(h02["rule"], "H02");
  // The write is refused with the finding's own message, so the page shows the same words in both
  // places.
  EXPECT_EQ(err({{"cmd", "commit_text"}, {"unit", "virtual"}}), h02["message"]);
  // A capacity of 0 means the unit reported none, which turns the size rule off: the same document
  // now has no errors.
  small["config_max_bytes"] = 0;
  EXPECT_TRUE(load("virtual", fixture("factory.toml"), small)["report"]["errors"].empty());
}

TEST_F(WebCoreTest, WritingMakesTheDraftClean) {
  json config = load("virtual", fixture("factory.toml"))["config"];
  config["device"]["name"] = "Desk";
  ok({{"cmd", "config_set"}, {"config", config}});
  // Handing out the text also keeps a copy of the document being written, which the later
  // committed call relies on.
  const json text = ok({{"cmd", "commit_text"}, {"unit", "virtual"}});
  auto written = config::parse_lenient(text.get<std::string>());
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written->config.device.name, "Desk");
  // An edit made while the write runs stays unwritten.
  config["device"]["name"] = "Desk 2";
  ok({{"cmd", "config_set"}, {"config", config}});
  // The unit now holds "Desk", the copy handed out, while the draft already says "Desk 2". Storing
  // the current draft instead would hide that edit and show the draft as clean.
  EXPECT_EQ(ok({{"cmd", "committed"}, {"unit", "virtual"}}), nullptr);
  json draft = ok({{"cmd", "config_get"}});
  EXPECT_EQ(draft["dirty"], true);
  EXPECT_EQ(draft["changed_global"], true);
  EXPECT_EQ(ok({{"cmd", "committed_led_budget"}}), 350);

  // The braces make an array of one object, {"index": 9}. The unit has four faders, so this gives
  // exactly one error, and commit_text has to refuse the draft.
  config["preset"][0]["fader"] = json::array({{{"index", 9}}});
  ok({{"cmd", "config_set"}, {"config", config}});
  EXPECT_EQ(err({{"cmd", "commit_text"}, {"unit", "virtual"}}).rfind("The configuration has 1 error(s)", 0),
            0u);
}

TEST_F(WebCoreTest, OnePresetWrittenAndReadBack) {
  const std::string factory = fixture("factory.toml");
  json config = load("virtual", factory)["config"];
  config["device"]["name"] = "Desk";
  config["preset"][2]["name"] = "Three";
  config["preset"][4]["name"] = "Five";
  ok({{"cmd", "config_set"}, {"config", config}});
  // The text is the stored document with the draft's preset 3 and global part put in. The edit to
  // preset 5 stays behind, so its name is still the factory one.
  const std::string text =
      ok({{"cmd", "commit_slot_text"}, {"unit", "virtual"}, {"n", 3}}).get<std::string>();
  auto doc = config::parse_lenient(text);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->config.device.name, "Desk");
  EXPECT_EQ(doc->config.preset[2].name, "Three");
  EXPECT_EQ(doc->config.preset[4].name, config::parse(factory)->preset[4].name);
  // The text that was sent becomes the stored copy. Of the three edits, the device name and preset
  // 3 are now written and only preset 5 still differs.
  ok({{"cmd", "committed_slot"}, {"unit", "virtual"}, {"n", 3}, {"toml", text}});
  json draft = ok({{"cmd", "config_get"}});
  EXPECT_EQ(draft["changed_presets"], json::array({5}));
  EXPECT_EQ(draft["changed_global"], false);

  // Preset 5 comes back from the unit's document; the rest of the draft stays.
  draft = ok({{"cmd", "read_slot"}, {"unit", "virtual"}, {"n", 5}, {"toml", text}});
  EXPECT_EQ(draft["dirty"], false);
  // A preset's name is optional in C++; value_or gives the comparison a plain string.
  EXPECT_EQ(draft["config"]["preset"][4]["name"], config::parse(factory)->preset[4].name.value_or(""));
  // Slot numbers above 8 count as 8, so both requests give the same text.
  EXPECT_EQ(ok({{"cmd", "commit_slot_text"}, {"unit", "virtual"}, {"n", 12}}),
            ok({{"cmd", "commit_slot_text"}, {"unit", "virtual"}, {"n", 8}}));
}

TEST_F(WebCoreTest, FollowingTheStoredDocumentKeepsEdits) {
  const std::string factory = fixture("factory.toml");
  json config = load("virtual", factory)["config"];
  config["preset"][1]["name"] = "Edited";
  ok({{"cmd", "config_set"}, {"config", config}});
  config::Config changed = *config::parse(factory);
  // Stands for a change made on the unit itself while the page holds an unsaved edit to preset 2.
  changed.led.brightness = 90;
  const std::string changed_text = *config::to_toml(changed);
  const json follow = ok({{"cmd", "stored"}, {"unit", "virtual"}, {"toml", changed_text}});
  // Both changes have to survive: the page's new name and the unit's new brightness. Taking either
  // document whole would lose one of them.
  EXPECT_EQ(follow["draft"]["config"]["preset"][1]["name"], "Edited");
  EXPECT_EQ(follow["draft"]["config"]["led"]["brightness"], 90);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two whole documents.
  EXPECT_TRUE(follow["before"] == as_json(encoding::write_node(*config::parse(factory))));
  EXPECT_TRUE(follow["after"] == as_json(encoding::write_node(*config::parse(changed_text))));
  // The brightness is in the stored copy now and no longer counts as a change; only the page's own
  // edit does.
  EXPECT_EQ(follow["draft"]["changed_presets"], json::array({2}));
}

TEST_F(WebCoreTest, PreviewTexts) {
  const std::string factory = fixture("factory.toml");
  json config = load("virtual", factory)["config"];
  config["preset"][1]["name"] = "Live";
  config["preset"][3]["name"] = "Not previewed";
  ok({{"cmd", "config_set"}, {"config", config}});
  const json answer = ok({{"cmd", "preview_text"}, {"unit", "virtual"}, {"preset", 2}});
  ASSERT_EQ(answer["status"], "text");
  // The expected text comes from the stored document, the edited draft and the preset number. The
  // edit to preset 4 is there so that the draft differs in more than the previewed preset.
  const config::Config expected =
      config::preview_of(*config::parse(factory), *config::read_config_json_arg(config), 2);
  EXPECT_EQ(answer["text"], *config::to_toml(expected));
  config["preset"][1]["fader"] = json::array({{{"index", 9}}});
  ok({{"cmd", "config_set"}, {"config", config}});
  // An invalid draft is an ordinary answer with a status, not an error, unlike a unit that is not
  // open.
  EXPECT_EQ(ok({{"cmd", "preview_text"}, {"unit", "virtual"}, {"preset", 2}}), json({{"status", "invalid"}}));
  EXPECT_EQ(err({{"cmd", "preview_text"}, {"unit", "usb:hid-9"}, {"preset", 2}}),
            "Not connected to a device");
}

TEST_F(WebCoreTest, UnitEntriesFollowThePage) {
  const std::string factory = fixture("factory.toml");
  json config = load("usb:hid-1", factory)["config"];
  config["preset"][0]["name"] = "Kept";
  ok({{"cmd", "config_set"}, {"config", config}});
  // The entry moves to the new id with its unsaved edit, leaving the old id free.
  ok({{"cmd", "rename"}, {"from", "usb:hid-1"}, {"to", "stale:usb:hid-1"}});
  load("usb:hid-2", fixture("small.toml"));
  // Only the source is named; its entry goes to the selected unit, usb:hid-2. The edited draft
  // replaces the one just loaded there, and the source id is gone, so one summary is left.
  EXPECT_EQ(ok({{"cmd", "adopt"}, {"from", "stale:usb:hid-1"}}), true);
  json summaries = ok({{"cmd", "summaries"}});
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["id"], "usb:hid-2");
  EXPECT_EQ(summaries[0]["dirty"], true);
  EXPECT_EQ(ok({{"cmd", "config_get"}})["config"]["preset"][0]["name"], "Kept");
  // The first call took the entry out, so a second one finds nothing and answers false without an
  // error.
  EXPECT_EQ(ok({{"cmd", "adopt"}, {"from", "stale:usb:hid-1"}}), false);

  ok({{"cmd", "follow_playing"}, {"unit", "usb:hid-2"}, {"preset", 5}});
  summaries = ok({{"cmd", "summaries"}});
  EXPECT_EQ(summaries[0]["active_preset"], 5);
  ok({{"cmd", "forget"}, {"id", "usb:hid-2"}});
  EXPECT_EQ(ok({{"cmd", "summaries"}}), json::array());
  // With its entry forgotten the unit counts as not connected. config_get fails, while
  // committed_led_budget answers null.
  EXPECT_EQ(err({{"cmd", "config_get"}}), "Not connected to a device");
  EXPECT_EQ(ok({{"cmd", "committed_led_budget"}}), nullptr);
}

TEST_F(WebCoreTest, FactoryDefaultKeepsTheCalibration) {
  const json draft = load("virtual", fixture("small.toml"));
  const json factory = ok({{"cmd", "config_factory_default"}});
  config::Config expected = config::factory_default();
  // The factory document brings its own calibration, so the unit's is put over it before
  // comparing. Without this step the expected document would not match.
  config::keep_calibration(expected, *config::parse(fixture("small.toml")));
  EXPECT_EQ(factory["config"], as_json(encoding::write_node(expected)));
  EXPECT_EQ(factory["config"]["calibration"], draft["config"]["calibration"]);
  EXPECT_TRUE(factory["report"]["warnings"].empty());
}

TEST_F(WebCoreTest, LibraryList) {
  json expected = json::array();
  for (const auto& e : config::library_entries()) expected.push_back(as_json(encoding::write_node(e)));
  // Fixes the number of entries, so two empty lists can't pass as equal. The comparison below also
  // checks their order.
  EXPECT_EQ(expected.size(), 5u);
  EXPECT_EQ(ok({{"cmd", "preset_library_list"}}), expected);
}

TEST_F(WebCoreTest, MappingCommands) {
  // No unit is loaded in this test: the mapping belongs to the core and is there from
  // construction.
  const json start = ok({{"cmd", "mapping_get"}});
  EXPECT_EQ(start["mapping"], as_json(encoding::write_node(osc::MappingSet::make_default())));
  EXPECT_EQ(start["path"], nullptr);
  EXPECT_EQ(start["notice"], nullptr);

  const std::string text = fixture("mapping.toml");
  ok({{"cmd", "mapping_init"}, {"toml", text}});
  const osc::MappingSet read = *osc::parse(text);
  const json draft = ok({{"cmd", "mapping_get"}});
  EXPECT_EQ(draft["mapping"], as_json(encoding::write_node(read)));
  EXPECT_EQ(draft["toml"], osc::to_toml(read));
  EXPECT_EQ(draft["report"], as_json(encoding::write_node(osc::validate(read))));
  // The fixture has errors on purpose: a mapping that can be read is kept and reported on, not
  // refused.
  EXPECT_FALSE(draft["report"]["errors"].empty());
  EXPECT_EQ(ok({{"cmd", "mapping_toml"}}), osc::to_toml(read));
  // Sending the mapping back unchanged gives the same draft, so nothing is lost on the way through
  // JSON.
  EXPECT_EQ(ok({{"cmd", "mapping_set"}, {"mapping", draft["mapping"]}}), draft);

  // Null stands for no stored mapping and brings the default back.
  ok({{"cmd", "mapping_init"}, {"toml", nullptr}});
  EXPECT_EQ(ok({{"cmd", "mapping_toml"}}), osc::to_toml(osc::MappingSet::make_default()));
  const std::string broken = "schema_version = 1\n[output\n";
  // The error needs the source text to show its message, so the same broken text is passed to
  // show.
  EXPECT_EQ(err({{"cmd", "mapping_set_toml"}, {"toml", broken}}), osc::parse(broken).error().show(broken));
  // The same text that mapping_set_toml refuses does not fail here: the core falls back to the
  // default mapping and keeps a notice for the page.
  ok({{"cmd", "mapping_init"}, {"toml", broken}});
  const json notice = ok({{"cmd", "mapping_get"}});
  EXPECT_EQ(notice["mapping"], start["mapping"]);
  EXPECT_EQ(notice["notice"].get<std::string>().rfind("Could not read the stored OSC mapping", 0), 0u);
  // The notice is handed out once; the mapping_get above used it up.
  EXPECT_EQ(ok({{"cmd", "mapping_get"}})["notice"], nullptr);
}

}  // namespace
}  // namespace korven::web
