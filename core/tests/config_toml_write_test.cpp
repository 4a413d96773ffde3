/*
 * Checks how configuration records are turned into TOML: which keys are written, in what order, in
 * which text form, and whether reading them back gives an equal record. The first tests pin exact
 * key lists and printed text. The later ones send random or hand-built records through the
 * serializer, the printer, the parser and the reader, so a disagreement between any two of these
 * steps fails here.
 */
#include <gtest/gtest.h>

#include "config/config_toml.hpp"
#include "config_random.hpp"
#include "encoding/toml_printer.hpp"
#include "encoding/toml_reader.hpp"
#include "osc/document.hpp"

namespace korven::config {
namespace {

// Keeps the entries in stored order and does not sort, so the comparisons below check key order as
// well as presence.
std::vector<std::string> keys(const Node& table) {
  std::vector<std::string> out;
  for (const auto& e : table.entries()) out.push_back(e.key);
  return out;
}

using Keys = std::vector<std::string>;

}  // namespace

// A default configuration leaves out calibration and preset, and the device section leaves out
// held_keys, latched_toggles and shift_pickup. Plain sections are still written in full, even
// where the values equal the defaults.
TEST(ConfigTomlWrite, DefaultConfigKeysInDeclarationOrder) {
  Node t = serialize_toml(Config{});
  EXPECT_EQ(keys(t), (Keys{"schema_version", "device", "usb", "midi", "led", "oled", "osc"}));
  EXPECT_EQ(keys(*t.find("device")), (Keys{"name", "midi_channel", "active_preset"}));
  EXPECT_EQ(keys(*t.find("usb")), (Keys{"keyboard_enabled", "msc_enabled"}));
  EXPECT_EQ(keys(*t.find("midi")), (Keys{"usb_to_trs", "trs_to_usb", "trs_thru"}));
  // idle_brightness has to be written although 60 is the default: a [led] table without that key
  // reads as 20, so leaving it out would change the value on the next read.
  EXPECT_EQ(keys(*t.find("led")),
            (Keys{"brightness", "idle_brightness", "current_budget_ma", "host_control", "host_timeout_ms",
                  "midi_feedback", "feedback_timeout_ms", "local_press", "local_press_ms"}));
  EXPECT_EQ(keys(*t.find("oled")), (Keys{"contrast", "timeout_s", "dim_after_s", "show_midi_in", "midi_in_channel"}));
  EXPECT_EQ(keys(*t.find("osc")), (Keys{"enabled", "host", "send_port", "recv_port", "prefix", "send_rate_hz"}));

  // Pins the full text, including the blank line before each section, so a changed default value
  // or a changed layout fails here even when the key lists still agree.
  EXPECT_EQ(encoding::print_toml(t),
            "schema_version = 1\n"
            "\n[device]\nname = \"KORVEN\"\nmidi_channel = 1\nactive_preset = 1\n"
            "\n[usb]\nkeyboard_enabled = false\nmsc_enabled = true\n"
            "\n[midi]\nusb_to_trs = false\ntrs_to_usb = true\ntrs_thru = false\n"
            "\n[led]\nbrightness = 60\nidle_brightness = 60\ncurrent_budget_ma = 350\nhost_control = true\n"
            "host_timeout_ms = 2000\nmidi_feedback = true\nfeedback_timeout_ms = 0\nlocal_press = \"flash\"\n"
            "local_press_ms = 120\n"
            "\n[oled]\ncontrast = 128\ntimeout_s = 0\ndim_after_s = 600\nshow_midi_in = false\nmidi_in_channel = 0\n"
            "\n[osc]\nenabled = false\nhost = \"127.0.0.1\"\nsend_port = 9000\nrecv_port = 9001\nprefix = "
            "\"/korven\"\nsend_rate_hz = 60\n");
}

// Each field has its own rule for being left out: some are dropped at their default, some when no
// value is set, and others are always written. The records here set one or a few fields to show
// which rule applies.
TEST(ConfigTomlWrite, KeysLeftOutAtTheirValues) {
  DeviceSection device;
  device.held_keys = HeldKeys::Follow;
  EXPECT_EQ(keys(serialize_toml(device)), (Keys{"name", "midi_channel", "active_preset", "held_keys"}));
  device.latched_toggles = LatchedToggles::Off;
  device.shift_pickup = ShiftPickup::Scale;
  EXPECT_EQ(keys(serialize_toml(device)),
            (Keys{"name", "midi_channel", "active_preset", "held_keys", "latched_toggles", "shift_pickup"}));

  // An empty name is still a value and is written, unlike a name that was not set, which the
  // default section leaves out.
  UsbSection usb{.name = "", .keyboard_layout = KeyboardLayout::Jis};
  EXPECT_EQ(keys(serialize_toml(usb)), (Keys{"keyboard_enabled", "msc_enabled", "name", "keyboard_layout"}));

  LedSection led;
  led.demo = true;
  led.light_channel = 3;
  led.palette_base = PaletteBase::Apc;
  led.palette = {{1, "#FFFFFF"}};
  Keys led_keys = keys(serialize_toml(led));
  // Skips the first eight keys, brightness to local_press, which the default test already covers.
  // The optional keys must follow local_press_ms in this order.
  EXPECT_EQ(Keys(led_keys.begin() + 8, led_keys.end()),
            (Keys{"local_press_ms", "demo", "palette_base", "light_channel", "palette"}));

  // With only a pot row, the calibration table appears but holds no fader key. An empty list is
  // dropped, not written as [].
  CalibrationSection only_pot{.pot = {PotCalibration{.index = 1}}};
  Config c;
  c.calibration = only_pot;
  EXPECT_EQ(keys(*serialize_toml(c).find("calibration")), (Keys{"pot"}));
  // raw_center is written only when set, while the other pot limits appear even at their defaults.
  EXPECT_EQ(keys(serialize_toml(PotCalibration{.index = 1})), (Keys{"index", "raw_min", "raw_max", "detent_width"}));
  EXPECT_EQ(keys(serialize_toml(PotCalibration{.index = 1, .raw_center = 2048})),
            (Keys{"index", "raw_min", "raw_max", "raw_center", "detent_width"}));

  EXPECT_EQ(keys(serialize_toml(FaderMap{.index = 1})),
            (Keys{"index", "enabled", "channel", "resolution", "curve", "invert", "pickup"}));
  EXPECT_EQ(keys(serialize_toml(PotMap{.index = 1})),
            (Keys{"index", "enabled", "channel", "resolution", "curve", "invert", "pickup", "mode", "detent_snap"}));
  // The kind is dropped at its default and written for Zone. cc appears because it is set, whereas
  // the fader and pot rows above have no cc and leave the key out.
  EXPECT_EQ(keys(serialize_toml(ContinuousExtra{.cc = 1})), (Keys{"channel", "cc", "resolution"}));
  EXPECT_EQ(keys(serialize_toml(ContinuousExtra{.kind = ExtraKind::Zone, .cc = 1})),
            (Keys{"kind", "channel", "cc", "resolution"}));
  EXPECT_EQ(keys(serialize_toml(KeyMap{.id = "pad:1:1"})), (Keys{"id", "mode", "channel", "behavior"}));
  EXPECT_EQ(keys(serialize_toml(KeyFeedback{})), (Keys{"source", "channel", "map"}));
  EXPECT_EQ(keys(serialize_toml(KeyFeedback{.omni = true})), (Keys{"source", "channel", "omni", "map"}));
  EXPECT_EQ(keys(serialize_toml(KeyLed{.press = KeyPressFx::Ripple})), (Keys{"press"}));
  EXPECT_EQ(keys(serialize_toml(KeyLed{})), Keys{});
  EXPECT_EQ(keys(serialize_toml(KeyExtra{})), (Keys{"mode", "channel"}));
  EXPECT_EQ(keys(serialize_toml(Effect{.color = "#FFFFFF"})), (Keys{"kind", "color"}));
  EXPECT_EQ(keys(serialize_toml(Scene{.time_ms = 8000})), (Keys{"kind", "time_ms"}));
  // A preset without content is an empty table, and setting the name to an empty string is enough
  // to bring the key back.
  EXPECT_EQ(keys(serialize_toml(Preset{})), Keys{});
  EXPECT_EQ(keys(serialize_toml(Preset{.name = ""})), (Keys{"name"}));

  // A preset file writes its preset list even when empty, and its bindings only when there are some.
  EXPECT_EQ(encoding::print_toml(serialize_toml(PresetFile{})), "schema_version = 1\npreset = []\n");
}

TEST(ConfigTomlWrite, ValuesAsTheirTomlForms) {
  // Curves read from names are written as numbers: "log" gives -50, "linear" gives 0 and "exp"
  // gives 50. The names do not survive a round trip, but the values do.
  auto doc = encoding::parse_toml(
      "schema_version = 1\n[[preset]]\n[[preset.fader]]\nindex = 1\ncurve = \"log\"\n[[preset.pot]]\nindex = 2\n"
      "curve = \"linear\"\ncurve_left = \"exp\"\nmode = \"split\"\n");
  ASSERT_TRUE(doc.ok());
  auto c = read_config_toml(*doc);
  ASSERT_TRUE(c.ok());
  Node written = serialize_toml(c->preset.at(0));
  EXPECT_EQ(encoding::toml_value_text(*written.find("fader")->items().at(0).find("curve")), "-50");
  EXPECT_EQ(encoding::toml_value_text(*written.find("pot")->items().at(0).find("curve")), "0");
  EXPECT_EQ(encoding::toml_value_text(*written.find("pot")->items().at(0).find("curve_left")), "50");

  // Edge values that must not be taken for absent or change sign: an empty id, a cc of 0, and the
  // largest u32, which has to print as 4294967295 and not as -1.
  KeyMap key{.id = "", .shift_keys = 4294967295u};
  key.extra = {KeyExtra{.cc = 0}};
  Node k = serialize_toml(key);
  EXPECT_EQ(encoding::toml_value_text(*k.find("id")), "\"\"");
  EXPECT_EQ(encoding::toml_value_text(*k.find("shift_keys")), "4294967295");
  EXPECT_EQ(encoding::toml_value_text(*k.find("extra")->items().at(0).find("cc")), "0");
  EXPECT_EQ(encoding::toml_value_text(*serialize_toml(FaderMap{.curve = INT32_MIN}).find("curve")), "-2147483648");
}

// The record is checked twice, first straight from the tree and then through printed text. A
// failure in the first half points to the serializer or the config reader, one in the second half
// to the printer or the parser. The seed in each message identifies the failing case.
TEST(ConfigTomlWrite, RandomConfigsReadBackEqual) {
  for (unsigned seed = 0; seed < 300; ++seed) {
    testing::RandomRecords random(seed);
    Config c = random.config();
    Node tree = serialize_toml(c);
    auto back = read_config_toml(tree);
    ASSERT_TRUE(back.ok()) << seed << ": " << back.error().text();
    ASSERT_EQ(*back, c) << seed;

    // Through the printed text as well: what is stored is what comes back.
    auto parsed = encoding::parse_toml(encoding::print_toml(tree));
    ASSERT_TRUE(parsed.ok()) << seed << ": " << parsed.error().text();
    auto from_text = read_config_toml(*parsed);
    ASSERT_TRUE(from_text.ok()) << seed << ": " << from_text.error().text();
    ASSERT_EQ(*from_text, c) << seed << "\n" << encoding::print_toml(tree);
  }
}

TEST(ConfigTomlWrite, PresetFileWithBindingsRoundTrips) {
  PresetFile file;
  file.preset = {Preset{}, Preset{}};
  file.preset[0].name = "Lights";
  file.preset[1].name = "Sound";
  for (int i = 0; i < 3; ++i) {
    osc::Binding b;
    b.source = osc::Source::fader(static_cast<std::uint8_t>(i + 1));
    b.address = "/cue/" + std::to_string(i);
    // The first binding keeps its preset unset, so both the absent and the present form go through
    // the round trip.
    if (i > 0) b.preset = static_cast<std::uint8_t>(i);
    file.binding.push_back(b);
  }
  const std::string text = encoding::print_toml(serialize_toml(file));
  auto parsed = encoding::parse_toml(text);
  ASSERT_TRUE(parsed.ok()) << text;
  auto back = read_preset_file_toml(*parsed);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, file) << text;

}

TEST(ConfigTomlWrite, RandomPresetFilesReadBackEqual) {
  // A fixed list of bindings, one without a preset and one with preset 2, parsed once and shared
  // by all seeds.
  auto bindings = encoding::parse_toml(
      "[[binding]]\nsource = \"fader:1\"\naddress = \"/a\"\n"
      "[[binding]]\nsource = \"key:pad:1:1\"\naddress = \"/b\"\npreset = 2\n");
  ASSERT_TRUE(bindings.ok());
  // This reader takes the list under `binding` and not the root table, which is why the text above
  // needs no schema_version.
  auto binding_list = osc::read_preset_file_bindings_toml(*bindings->find("binding"));
  ASSERT_TRUE(binding_list.ok()) << binding_list.error().text();
  for (unsigned seed = 0; seed < 100; ++seed) {
    testing::RandomRecords random(seed);
    PresetFile file;
    // Any u32 may be stored as the version, because the preset file reader does not restrict its
    // value.
    file.schema_version = random.number<std::uint32_t>();
    file.preset = random.list<Preset>(4, [&] { return random.preset(); });
    // Leaves some files without bindings, so the round trip also covers output where the binding
    // key is not written.
    if (random.coin()) file.binding = *binding_list;
    auto parsed = encoding::parse_toml(encoding::print_toml(serialize_toml(file)));
    ASSERT_TRUE(parsed.ok()) << seed;
    auto back = read_preset_file_toml(*parsed);
    ASSERT_TRUE(back.ok()) << seed << ": " << back.error().text();
    ASSERT_EQ(*back, file) << seed;
  }
}

}  // namespace korven::config
