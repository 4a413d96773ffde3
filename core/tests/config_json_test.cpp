/*
 * Pins how configuration records are read from and written to JSON, down to the exact output text
 * and the exact wording of refusals. Test texts pass through the JSON parser first and then
 * through a record reader, so the messages checked here come from the second step. Tables of small
 * cases cover the root, the sections, enumerations, presets and LED commands. The last test sends
 * random configurations through JSON text, the in-memory JSON value and TOML, and expects the same
 * record from each route.
 */
#include <gtest/gtest.h>

#include "config/config_json.hpp"
#include "config/led_command.hpp"
#include "config_random.hpp"
#include "encoding/toml_printer.hpp"
#include "encoding/toml_reader.hpp"

namespace korven::config {
namespace {

// Turns a literal into a JSON tree. Malformed text is recorded as a failure and replaced by a null
// tree, so the caller can carry on without dereferencing a failed result.
nlohmann::json parse(std::string_view text) {
  auto v = encoding::parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : nlohmann::json();
}

// Returns the message with which reading a record of type R is refused. If the read succeeds, it
// returns a fixed sentence instead, so a case that should have been refused shows up as a plain
// text mismatch and error() is not called on a success.
template <typename R = Config>
std::string refusal(std::string_view text) {
  auto got = deserialize_json_arg<R>(parse(text));
  return got.ok() ? std::string("(read without refusal)") : got.error();
}

}  // namespace

// With only schema_version given, each section takes its section default, which is why the
// expected text has idle_brightness at 60. Members that hold nothing or their default may be
// missing from that text: device shows no held_keys, usb shows no name, and calibration and preset
// do not appear at all.
TEST(ConfigJson, DefaultsFilledInAndWrittenInDeclarationOrder) {
  auto c = read_config_json_arg(parse(R"({"schema_version":1})"));
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(*c, Config{});
  EXPECT_EQ(serialize_json_text(*c),
            R"({"schema_version":1,"device":{"name":"KORVEN","midi_channel":1,"active_preset":1},)"
            R"("usb":{"keyboard_enabled":false,"msc_enabled":true},)"
            R"("midi":{"usb_to_trs":false,"trs_to_usb":true,"trs_thru":false},)"
            R"("led":{"brightness":60,"idle_brightness":60,"current_budget_ma":350,"host_control":true,)"
            R"("host_timeout_ms":2000,"midi_feedback":true,"feedback_timeout_ms":0,"local_press":"flash",)"
            R"("local_press_ms":120},)"
            R"("oled":{"contrast":128,"timeout_s":0,"dim_after_s":600,"show_midi_in":false,"midi_in_channel":0},)"
            R"("osc":{"enabled":false,"host":"127.0.0.1","send_port":9000,"recv_port":9001,"prefix":"/korven",)"
            R"("send_rate_hz":60}})");

  // The in-memory value walks its members by name.
  std::vector<std::string> names;
  // nlohmann::json keeps object members sorted by key, so the value lists device first and usb
  // last, while the text above starts with schema_version.
  nlohmann::json value = serialize_json_value(*c);
  for (const auto& [k, v] : value.items()) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"device", "led", "midi", "oled", "osc", "schema_version", "usb"}));

  // A led object that is present but empty takes the per-key default of 20, not the 60 of a
  // missing section.
  auto empty_led = read_config_json_arg(parse(R"({"schema_version":1,"led":{}})"));
  ASSERT_TRUE(empty_led.ok());
  EXPECT_EQ(empty_led->led.idle_brightness, 20);
  // A record may also be given as an array of its members in declaration order. Here 1 fills
  // schema_version and the eight elements that follow are defaulted.
  auto array = read_config_json_arg(parse("[1]"));
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(*array, Config{});
}

TEST(ConfigJson, RootAndSectionRefusals) {
  // The keys are listed in declaration order, as the refusal prints them, and shared by the cases
  // with an unknown root key.
  const std::string kRootKeys =
      "one of `schema_version`, `device`, `usb`, `midi`, `led`, `oled`, `osc`, `calibration`, `preset`";
  struct Case {
    const char* json;
    // Owns its text, because the messages built from kRootKeys are temporaries that a plain
    // pointer would outlive.
    std::string message;
  };
  // The numeric cases sit just outside the width: 4294967296 is one more than a u32 holds, 65536
  // one more than a u16. Floating point is refused even when whole, as with 1.0. Missing keys are
  // reported only after the members present have been walked, so a usb name of 5 is refused for
  // its type although schema_version is missing too. In an array, both too few and too many
  // elements are refused, with different wording.
  const Case cases[] = {
      {"{}", "missing field `schema_version`"},
      {"[]", "invalid length 0, expected struct Config with 9 elements"},
      {"null", "invalid type: null, expected struct Config"},
      {"5", "invalid type: integer `5`, expected struct Config"},
      {R"([1,{},{},{},{},{},{},{},[],7])", "invalid length 10, expected fewer elements in array"},
      {R"({"schema_version":null})", "invalid type: null, expected u32"},
      {R"({"schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"schema_version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"schema_version":1,"device":null})", "invalid type: null, expected struct DeviceSection"},
      {R"({"schema_version":1,"device":5})", "invalid type: integer `5`, expected struct DeviceSection"},
      {R"({"schema_version":1,"presets":[]})", "unknown field `presets`, expected " + kRootKeys},
      {R"({"schema_version":1,"Device":{}})", "unknown field `Device`, expected " + kRootKeys},
      {R"({"aaa":1,"device":null})", "unknown field `aaa`, expected " + kRootKeys},
      // Members are walked by name: the lower name's fault is the one reported.
      {R"({"usb":{"name":5},"device":{"midi_channel":300}})", "invalid value: integer `300`, expected u8"},
      {R"({"usb":{"name":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"schema_version":1,"device":{"name":5,"midi_channel":300}})",
       "invalid value: integer `300`, expected u8"},
      {R"({"schema_version":1,"device":{"zone":1,"name":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"schema_version":1,"device":{"midi_channel":1.0}})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"schema_version":1,"device":{"midi_channel":1.5}})", "invalid type: floating point `1.5`, expected u8"},
      {R"({"schema_version":1,"device":{"midi_channel":"1"}})", "invalid type: string \"1\", expected u8"},
      {R"({"schema_version":1,"device":{"midi_channel":null}})", "invalid type: null, expected u8"},
      {R"({"schema_version":1,"device":["a",1,1,"keep","keep","control",7]})",
       "invalid length 7, expected fewer elements in array"},
      {R"({"schema_version":1,"osc":{"send_rate_hz":60.0}})", "invalid type: floating point `60.0`, expected u16"},
      {R"({"schema_version":1,"osc":{"send_port":65536}})", "invalid value: integer `65536`, expected u16"},
      {R"({"schema_version":1,"usb":{"midi_thru":true}})",
       "unknown field `midi_thru`, expected one of `keyboard_enabled`, `msc_enabled`, `name`, `keyboard_layout`"},
      {R"({"schema_version":1,"led":{"zz":1,"brightness":"x"}})", "invalid type: string \"x\", expected u8"},
      {R"({"schema_version":1,"led":{"demo":null}})", "invalid type: null, expected a boolean"},
      {R"({"schema_version":1,"led":{"palette":null}})", "invalid type: null, expected a sequence"},
      {R"({"schema_version":1,"led":{"palette":[{"index":1}]}})", "missing field `color`"},
      {R"({"schema_version":1,"led":{"palette":[[1]]}})",
       "invalid length 1, expected struct PaletteEntry with 2 elements"},
      {R"({"schema_version":1,"led":{"palette":["x"]}})", "invalid type: string \"x\", expected struct PaletteEntry"},
      {R"({"schema_version":1,"calibration":{"pot":[{"index":1},3]}})",
       "invalid type: integer `3`, expected struct PotCalibration"},
      {R"({"schema_version":1,"calibration":{"fader":[[]]}})",
       "invalid length 0, expected struct FaderCalibration with 4 elements"},
      {R"({"schema_version":1,"calibration":{"fader":[{"index":1,"deadband":null}]}})",
       "invalid type: null, expected u8"},
      {R"({"schema_version":1,"preset":{}})", "invalid type: map, expected a sequence"},
      {R"({"schema_version":1,"preset":null})", "invalid type: null, expected a sequence"},
      {R"({"schema_version":1,"preset":[5]})", "invalid type: integer `5`, expected struct Preset"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.json), c.message) << c.json;
}

// An enumeration is read either from its word or from an object with that word as its single key
// and null as the value.
TEST(ConfigJson, EnumerationForms) {
  struct Case {
    const char* json;
    const char* message;
  };
  // The word is checked before its payload: "hold" with payload 1 is refused as an unknown
  // variant, while "follow" with the same payload is refused for the payload. Words match by exact
  // case. Two choices are joined by "or"; longer lists begin with "one of".
  const Case cases[] = {
      {R"({"held_keys":{"follow":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"held_keys":{"follow":{}}})", "invalid type: map, expected unit"},
      {R"({"held_keys":{}})", "invalid value: map, expected map with a single key"},
      {R"({"held_keys":{"follow":null,"keep":null}})", "invalid value: map, expected map with a single key"},
      {R"({"held_keys":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"held_keys":null})", "invalid type: null, expected string or map"},
      {R"({"held_keys":["follow"]})", "invalid type: sequence, expected string or map"},
      {R"({"held_keys":"Follow"})", "unknown variant `Follow`, expected `keep` or `follow`"},
      {R"({"held_keys":{"hold":1}})", "unknown variant `hold`, expected `keep` or `follow`"},
      {R"({"shift_pickup":"hold"})",
       "unknown variant `hold`, expected one of `control`, `jump`, `pickup`, `scale`"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<DeviceSection>(c.json), c.message) << c.json;

  // The accepted object form gives the same value as the bare word would.
  auto one_member = deserialize_json_arg<DeviceSection>(parse(R"({"held_keys":{"follow":null}})"));
  ASSERT_TRUE(one_member.ok());
  EXPECT_EQ(one_member->held_keys, HeldKeys::Follow);
  // Null means absent for an optional member such as the usb name, whereas a plain member such as
  // midi_channel refuses it.
  auto jis = deserialize_json_arg<UsbSection>(parse(R"({"keyboard_layout":{"jis":null},"name":null})"));
  ASSERT_TRUE(jis.ok());
  EXPECT_EQ(jis->keyboard_layout, KeyboardLayout::Jis);
  EXPECT_FALSE(jis->name.has_value());
  EXPECT_EQ(refusal<UsbSection>(R"({"keyboard_layout":"JIS"})"), "unknown variant `JIS`, expected `us` or `jis`");
}

TEST(ConfigJson, PresetRecordsAndCurves) {
  struct Case {
    const char* json;
    const char* message;
  };
  // A fader curve takes an integer or a known name. Fractions, 25.0 included, booleans, null and
  // integers beyond the signed 64-bit range all end in one message that does not say which form
  // was wrong. The curve inside an extra is a plain i32 and knows no names, so "log" is refused
  // there.
  const Case faders[] = {
      {R"({"index":1,"curve":"Log"})", "curve `Log` is not a number or a known name"},
      {R"({"index":1,"curve":"25"})", "curve `25` is not a number or a known name"},
      {R"({"index":1,"curve":1.5})", "data did not match any variant of untagged enum Raw"},
      {R"({"index":1,"curve":25.0})", "data did not match any variant of untagged enum Raw"},
      {R"({"index":1,"curve":true})", "data did not match any variant of untagged enum Raw"},
      {R"({"index":1,"curve":null})", "data did not match any variant of untagged enum Raw"},
      {R"({"index":1,"curve":18446744073709551615})", "data did not match any variant of untagged enum Raw"},
      {R"({"index":1,"enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"index":1,"mode":"split"})",
       "unknown field `mode`, expected one of `index`, `enabled`, `channel`, `cc`, `resolution`, `curve`, "
       "`invert`, `pickup`, `dead_low`, `dead_high`, `min`, `max`, `extra`"},
      {R"({"enabled":true})", "missing field `index`"},
      {"[]", "invalid length 0, expected struct FaderMap with 13 elements"},
      {R"({"index":1,"extra":[["follow",0]]})", "invalid length 2, expected struct ContinuousExtra with 17 elements"},
      {R"({"index":1,"extra":[{"cc":1,"curve":"log"}]})", "invalid type: string \"log\", expected i32"},
      {R"({"index":1,"extra":[{"cc":1,"curve":5000000000}]})", "invalid value: integer `5000000000`, expected i32"},
      {R"({"index":1,"extra":[{"kind":"zone"}]})", "missing field `cc`"},
      {R"({"index":1,"extra":{}})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : faders) EXPECT_EQ(refusal<FaderMap>(c.json), c.message) << c.json;

  // The pot curve saturates: 5000000000 becomes INT32_MAX, although the same number is refused as
  // out of range in an extra.
  auto pot = deserialize_json_arg<PotMap>(
      parse(R"({"index":1,"curve":5000000000,"curve_left":null,"cc":null,"mode":{"split":null}})"));
  ASSERT_TRUE(pot.ok()) << pot.error();
  EXPECT_EQ(pot->curve, INT32_MAX);
  EXPECT_FALSE(pot->curve_left.has_value());
  EXPECT_FALSE(pot->cc.has_value());
  EXPECT_EQ(pot->mode, PotMode::Split);
  // Names are turned into numbers on reading, log into -50 and exp into 50, and are written back
  // as numbers. The writer also keeps curve_left in absolute mode; dropping it is left to
  // PotMap::normalised.
  auto named = deserialize_json_arg<PotMap>(parse(R"({"index":1,"curve":"log","curve_left":"exp"})"));
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(serialize_json_text(*named),
            R"({"index":1,"enabled":true,"channel":0,"resolution":"7bit","curve":-50,"invert":false,)"
            R"("pickup":"jump","mode":"absolute","detent_snap":true,"curve_left":50})");

  // A preset has no required key, so an empty object, an empty array and nulls for its optional
  // members all stand for the default preset.
  EXPECT_EQ(serialize_json_text(Preset{}), "{}");
  auto empty = deserialize_json_arg<Preset>(parse("[]"));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, Preset{});
  auto nulls = deserialize_json_arg<Preset>(parse(R"({"name":null,"effect":null,"ambient":null})"));
  ASSERT_TRUE(nulls.ok());
  EXPECT_EQ(*nulls, Preset{});
  // Faults inside list elements come through unchanged, without the list's name or the position of
  // the element.
  EXPECT_EQ(refusal<Preset>(R"({"key":[{"mode":"cc"}]})"), "missing field `id`");
  EXPECT_EQ(refusal<Preset>(R"({"scene":[{"code":"x"}]})"),
            "unknown field `code`, expected one of `kind`, `color`, `color2`, `period_ms`, `period_beats`, "
            "`direction`, `length`, `time_ms`, `blend_ms`");
}

TEST(ConfigJson, TextEscapes) {
  DeviceSection d;
  d.name = "a\"b\\c\nd\x01\x1b\xc3\xa9/";
  EXPECT_EQ(serialize_json_text(d),
            "{\"name\":\"a\\\"b\\\\c\\nd\\u0001\\u001b\xc3\xa9/\",\"midi_channel\":1,\"active_preset\":1}");
  auto back = deserialize_json_arg<DeviceSection>(parse(serialize_json_text(d)));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, d);
}

// Unlike configuration records, LED commands ignore members they do not know, nested ones
// included. The array form takes index, r, g and b in that order.
TEST(ConfigJson, LedCommandsPassOverUnknownMembers) {
  auto leds = read_led_commands_json_arg(parse(R"([{"index":1,"r":2,"g":3,"b":4,"zz":[1,{"x":null}]},[5,6,7,8]])"));
  ASSERT_TRUE(leds.ok()) << leds.error();
  EXPECT_EQ(*leds, (std::vector<LedCommand>{{1, 2, 3, 4}, {5, 6, 7, 8}}));

  struct Case {
    const char* json;
    const char* message;
  };
  // Every one of the four members is required, in object form and in array form. The unknown
  // member "a" is passed over before index 300 is refused for not fitting a u8.
  const Case cases[] = {
      {R"([{"index":1,"r":2,"b":4}])", "missing field `g`"},
      {R"([{}])", "missing field `index`"},
      {R"([{"a":"x","index":300,"r":0,"g":0,"b":0}])", "invalid value: integer `300`, expected u8"},
      {R"([[1,2,3]])", "invalid length 3, expected struct LedCommand with 4 elements"},
      {R"([[1,2,3,4,5]])", "invalid length 5, expected fewer elements in array"},
      {R"(["x"])", "invalid type: string \"x\", expected struct LedCommand"},
      {R"({"index":1})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto got = read_led_commands_json_arg(parse(c.json));
    // Stops here if the read succeeded, since the next line needs an error to look at.
    ASSERT_FALSE(got.ok()) << c.json;
    EXPECT_EQ(got.error(), c.message) << c.json;
  }
}

// Runs 300 seeds and stops at the first failure. The seed in the message is enough to rebuild the
// failing configuration.
TEST(ConfigJson, RandomConfigsRoundTripAndAgreeWithToml) {
  for (unsigned seed = 0; seed < 300; ++seed) {
    testing::RandomRecords random(seed);
    Config c = random.config();

    auto from_text = read_config_json_arg(parse(serialize_json_text(c)));
    ASSERT_TRUE(from_text.ok()) << seed << ": " << from_text.error();
    ASSERT_EQ(*from_text, c) << seed;

    // Skips text entirely, so a fault in the value conversion is told apart from one in printing
    // or parsing.
    auto from_value = read_config_json_value(serialize_json_value(c));
    ASSERT_TRUE(from_value.ok()) << seed << ": " << from_value.error();
    ASSERT_EQ(*from_value, c) << seed;

    // The same record read from its TOML document and from its JSON text.
    auto toml = encoding::parse_toml(encoding::print_toml(serialize_toml(c)));
    ASSERT_TRUE(toml.ok());
    auto from_toml = read_config_toml(*toml);
    ASSERT_TRUE(from_toml.ok());
    // The JSON result already equals c at this point, so this also proves that TOML gives back the
    // original record.
    ASSERT_EQ(*from_toml, *from_text) << seed;
  }
}

}  // namespace korven::config
