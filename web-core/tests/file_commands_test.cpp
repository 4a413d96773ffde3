// Preset and configuration file texts in the web core, by the desktop commands' rules.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "config/config_text.hpp"
#include "config/describe_preset.hpp"
#include "config/factory_default.hpp"
#include "config/preset_document.hpp"
#include "encoding/describe.hpp"
#include "encoding/json_text.hpp"
#include "web_core.hpp"

namespace korven::web {
namespace {

using nlohmann::json;

// Binary mode keeps line ends as they are in the file, so texts compare byte for byte. A file that
// can't be opened gives an empty string, not a failure here.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KORVEN_WEB_CORE_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const json kLimits = {
    {"adc_max", 4095}, {"faders", 4}, {"pots", 4}, {"presets", 8}, {"config_max_bytes", 131072}};

// Goes through the core's own writer and back, so a preset from C++ can be compared with one
// inside a draft reply.
json preset_json(const config::Preset& p) {
  return json::parse(encoding::json_text(encoding::write_node(p)));
}

class FileCommandsTest : public ::testing::Test {
 protected:
  // Requests travel as text, as the page sends them. A reply that is not JSON makes parse throw,
  // which fails the test.
  json call(const json& request) { return json::parse(core.call(request.dump())); }
  // A failed expectation does not stop the test: the caller then gets null. The message cuts
  // request and reply short because they can hold whole documents.
  json ok(const json& request) {
    json r = call(request);
    EXPECT_TRUE(r.contains("ok")) << request.dump().substr(0, 200) << " -> " << r.dump().substr(0, 400);
    return r.value("ok", json());
  }
  // The mirror of ok: an unexpected success is reported and gives an empty message.
  std::string err(const json& request) {
    json r = call(request);
    EXPECT_TRUE(r.contains("err")) << r.dump().substr(0, 400);
    return r.value("err", "");
  }
  // Selects the unit before loading it, because commands such as config_get name no unit and act
  // on the selected one. After several loads the last unit is therefore the selected one.
  json load(const std::string& unit, const std::string& toml) {
    ok({{"cmd", "select"}, {"id", unit}});
    return ok({{"cmd", "loaded"}, {"unit", unit}, {"toml", toml}, {"limits", kLimits}});
  }

  // GoogleTest builds a new fixture object for each test, so no units or mapping carry over
  // between tests.
  WebCore core;
};

TEST_F(FileCommandsTest, APresetSavedFromOneSlotLoadsIntoAnother) {
  const std::string factory = fixture("factory.toml");
  // Slot numbers count from 1 and array positions from 0: preset 2 is at [1], and slot 5 below is
  // at [4].
  const json two = load("virtual", factory)["config"]["preset"][1];
  const std::string text = ok({{"cmd", "preset_save_text"}, {"n", 2}, {"withOsc", false}}).get<std::string>();
  // The expected text is built from the core functions directly, as a file whose only preset is
  // the second one of the factory document.
  config::PresetFile expected;
  expected.preset.push_back(config::parse(factory).value().preset[1]);
  EXPECT_EQ(text, config::presets_document_to_toml(expected, expected.preset).value());

  json draft = ok({{"cmd", "preset_load_text"}, {"n", 5}, {"text", text}, {"name", "two.toml"}});
  EXPECT_EQ(draft["config"]["preset"][4], two);
  EXPECT_EQ(draft["changed_presets"], json::array({5}));
  // Slot numbers outside 1 to 8 are clamped.
  draft = ok({{"cmd", "preset_load_text"}, {"n", 0}, {"text", text}, {"name", "two.toml"}});
  // The request for slot 0 wrote slot 1. Slot 5 is still listed from the load before, since
  // changes are counted against the stored copy and not against the previous draft.
  EXPECT_EQ(draft["changed_presets"], json::array({1, 5}));
}

TEST_F(FileCommandsTest, FilesOfTheWrongKindAreRefusedWithWhereToLoadThem) {
  load("virtual", fixture("factory.toml"));
  const std::string whole = fixture("factory.toml");
  const std::string one = ok({{"cmd", "preset_save_text"}, {"n", 1}, {"withOsc", false}}).get<std::string>();
  const std::string eight =
      ok({{"cmd", "presets_save_text"}, {"withDevice", false}, {"withOsc", true}}).get<std::string>();
  // Nine presets is one more than a unit's eight slots, the smallest number that is too many.
  std::string nine = "schema_version = 1\n";
  for (int i = 0; i < 9; i++) nine += "[[preset]]\nname = \"P\"\n";
  // Kept to show at the end that none of the refused loads touched the draft.
  const json before = ok({{"cmd", "config_get"}});
  struct Case {
    json request;
    std::string message;
  };
  // Each refusal names the place where that kind of file does load. A single-preset load wants
  // exactly one preset, so both 8 and 0 are turned away.
  const Case cases[] = {
      {{{"cmd", "preset_load_text"}, {"n", 1}, {"text", whole}, {"name", "a.toml"}},
       "This is a file of the whole configuration. Load it under Whole configuration."},
      {{{"cmd", "preset_load_text"}, {"n", 1}, {"text", eight}, {"name", "a.toml"}},
       "This file holds 8 presets; load it with All presets."},
      {{{"cmd", "preset_load_text"}, {"n", 1}, {"text", "schema_version = 1\n"}, {"name", "a.toml"}},
       "This file holds 0 presets; load it with All presets."},
      {{{"cmd", "presets_load_text"}, {"text", nine}, {"name", "a.toml"}},
       "This file holds 9 presets; Tobrin loads 1 to 8."},
      {{{"cmd", "config_load_text"}, {"toml", one}},
       "This is a preset file. Load it with Preset, under Files."},
      {{{"cmd", "config_load_text"}, {"toml", eight}},
       "This is a presets file. Load it with All presets, under Files."},
  };
  for (const Case& c : cases) EXPECT_EQ(err(c.request), c.message) << c.request.dump().substr(0, 80);
  // Only the parser's part of the message is looked for, so the text around it may change.
  EXPECT_NE(err({{"cmd", "presets_load_text"}, {"text", "[[[nope"}, {"name", "x"}}).find("TOML parse error"),
            std::string::npos);
  EXPECT_EQ(ok({{"cmd", "config_get"}}), before);
}

TEST_F(FileCommandsTest, AllPresetsReplaceTheirSlotsAndAConfigurationGivesOnlyItsPresets) {
  // Preset 4 is the first slot that a file of three presets does not reach, so it has to come
  // through unchanged.
  const json four = load("virtual", fixture("factory.toml"))["config"]["preset"][3];
  const std::string three =
      "schema_version = 1\n[[preset]]\nname = \"A\"\n[[preset]]\nname = \"B\"\n[[preset]]\nname = \"C\"\n";
  json draft = ok({{"cmd", "presets_load_text"}, {"text", three}, {"name", "abc.toml"}});
  EXPECT_EQ(draft["config"]["preset"][2]["name"], "C");
  EXPECT_EQ(draft["config"]["preset"][3], four);
  EXPECT_EQ(draft["changed_presets"], json::array({1, 2, 3}));

  // A whole configuration is accepted here, though preset_load_text refuses it: its presets are
  // taken and the rest is left out.
  draft = ok({{"cmd", "presets_load_text"}, {"text", fixture("small.toml")}, {"name", "small.toml"}});
  EXPECT_EQ(draft["config"]["preset"][0]["name"], "X");
  EXPECT_NE(draft["config"]["usb"]["name"], "KORVEN Two") << "nothing but the presets is taken";
}

TEST_F(FileCommandsTest, AShortPresetListIsCompletedBeforeASlotIsReplaced) {
  load("usb:hid-1", fixture("small.toml"));  // one preset only
  const std::string one = "schema_version = 1\n[[preset]]\nname = \"Five\"\n";
  json draft = ok({{"cmd", "preset_load_text"}, {"n", 5}, {"text", one}, {"name", "five.toml"}});
  // The list grows from one preset to eight: slot 1 keeps the unit's own "X", slot 5 takes the
  // file's preset, and slot 3 shows that the gaps are filled from the factory default.
  ASSERT_EQ(draft["config"]["preset"].size(), 8u);
  EXPECT_EQ(draft["config"]["preset"][0]["name"], "X");
  EXPECT_EQ(draft["config"]["preset"][4]["name"], "Five");
  EXPECT_EQ(draft["config"]["preset"][2], preset_json(config::factory_default().preset[2]));
}

TEST_F(FileCommandsTest, BindingsOfAPresetFileMoveToTheSlot) {
  load("virtual", fixture("factory.toml"));
  const std::string file =
      "schema_version = 1\n[[preset]]\nname = \"B\"\n[[binding]]\nsource = \"fader:1\"\naddress = "
      "\"/b\"\npreset = 2\n";
  // The binding says preset 2 in the file but has to follow the preset to the slot it is loaded
  // into, so 6 is expected below.
  ok({{"cmd", "preset_load_text"}, {"n", 6}, {"text", file}, {"name", "b.toml"}});
  // Bindings live in the OSC mapping, which belongs to the core and not to the unit's draft, so
  // they are read with mapping_get.
  const json mapping = ok({{"cmd", "mapping_get"}})["mapping"];
  bool found = false;
  for (const json& b : mapping["binding"])
    if (b.value("address", "") == "/b") found = b["preset"] == 6;
  EXPECT_TRUE(found) << mapping["binding"].dump().substr(0, 400);
  // Saved with its OSC messages, slot 6 carries the binding again.
  const std::string saved = ok({{"cmd", "preset_save_text"}, {"n", 6}, {"withOsc", true}}).get<std::string>();
  EXPECT_NE(saved.find("/b"), std::string::npos);
  EXPECT_EQ(
      ok({{"cmd", "preset_save_text"}, {"n", 6}, {"withOsc", false}}).get<std::string>().find("binding"),
      std::string::npos);
}

TEST_F(FileCommandsTest, ConfigurationTextsKeepTheUnitsCalibration) {
  load("virtual", fixture("small.toml"));
  // Taken before the load, because config_load_text replaces the draft this is read from.
  const json small = ok({{"cmd", "config_get"}})["config"]["calibration"];
  json draft = ok({{"cmd", "config_load_text"}, {"toml", fixture("factory.toml")}});
  EXPECT_EQ(draft["config"]["calibration"], small);
  const std::string saved = ok({{"cmd", "config_save_text"}}).get<std::string>();
  // Reading the saved text and writing it again gives the same text, so saving and loading
  // repeatedly does not make it drift.
  EXPECT_EQ(
      saved,
      config::to_toml(config::parse(ok({{"cmd", "config_save_text"}}).get<std::string>()).value()).value());
  // With the device part and without OSC messages, the presets file is the same text as the saved
  // configuration.
  EXPECT_EQ(ok({{"cmd", "presets_save_text"}, {"withDevice", true}, {"withOsc", false}}), json(saved));
}

TEST_F(FileCommandsTest, APresetAppliedToAllReachesEveryOtherUnit) {
  load("virtual", fixture("factory.toml"));
  // The answer is the number of other units reached; with only the selected one open it is 0.
  EXPECT_EQ(ok({{"cmd", "preset_apply_all"}, {"n", 3}}), 0);
  load("usb:hid-1", fixture("factory.toml"));
  load("usb:hid-2", fixture("small.toml"));
  // The loads above left usb:hid-2 selected. The source has to be selected again before its preset
  // is edited and sent out.
  ok({{"cmd", "select"}, {"id", "virtual"}});
  json config = ok({{"cmd", "config_get"}})["config"];
  config["preset"][2]["name"] = "Shared";
  ok({{"cmd", "config_set"}, {"config", config}});
  // The unit with one preset has no slot 3 and is left alone.
  EXPECT_EQ(ok({{"cmd", "preset_apply_all"}, {"n", 3}}), 1);
  ok({{"cmd", "select"}, {"id", "usb:hid-1"}});
  EXPECT_EQ(ok({{"cmd", "config_get"}})["config"]["preset"][2]["name"], "Shared");
  // Selecting an id without an entry succeeds; it is the next command needing a unit that fails.
  ok({{"cmd", "select"}, {"id", "nobody"}});
  EXPECT_EQ(err({{"cmd", "preset_apply_all"}, {"n", 1}}), "Not connected to a device");
}

}  // namespace
}  // namespace korven::web
