// Reading and writing records through descriptors, under the three policies.
#include <gtest/gtest.h>

#include "encoding/json.hpp"
#include "encoding_fixture.hpp"

using namespace korven::encoding;
using demo::Doc;

namespace {

// Gives the message and, for a refusal below the root, a second line with the dotted key path.
// Returning "ok" for success lets accepted documents sit in the same table as refused ones.
std::string refusal(std::string_view toml, const Policy& p = kConfigToml) {
  auto r = read_toml_text<Doc>(toml, p);
  if (r) return "ok";
  return r.error().text();
}

TEST(EncodingRecords, ReadsDefaultsAndSectionDefault) {
  auto r = read_toml_text<Doc>("schema_version = 1\n", kConfigToml);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->device, demo::Device{});
  EXPECT_EQ(r->led.idle_brightness, 20);  // the section's default, not the field's
  // The bare header makes the section present, so the fields are filled from their own defaults.
  auto e = read_toml_text<Doc>("schema_version = 1\n[led]\n", kConfigToml);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->led.idle_brightness, 60);
}

TEST(EncodingRecords, ConfigRefusals) {
  // The path names keys but no list positions: a bad cc in the second fader is reported as
  // `fader.cc`. For an unknown or missing field it stops at the enclosing table, and at the root
  // there is no path line. TOML keys are checked in document order, so the cc of 300 is reported
  // before the index that follows it. In the array form an element is checked before the surplus
  // is noticed: [300, 'red', 3] fails on 300, [1, 'red', 3] on its length.
  struct Case {
    const char* doc;
    const char* text;
  } cases[] = {
      {"", "missing field `schema_version`\n"},
      {"schema_version = 1\nfoo = 2\n",
       "unknown field `foo`, expected one of `schema_version`, `device`, `led`, `fader`\n"},
      {"schema_version = 1\n[device]\nmidi_channel = 300\n",
       "invalid value: integer `300`, expected u8\nin `device.midi_channel`\n"},
      {"schema_version = 1\n[device]\ncolour = 1\n",
       "unknown field `colour`, expected one of `name`, `midi_channel`, `held_keys`\nin `device`\n"},
      {"schema_version = 1\n[device]\nName = 'x'\n",
       "unknown field `Name`, expected one of `name`, `midi_channel`, `held_keys`\nin `device`\n"},
      {"schema_version = -1\n", "invalid value: integer `-1`, expected u32\nin `schema_version`\n"},
      {"schema_version = true\n", "invalid type: boolean `true`, expected u32\nin `schema_version`\n"},
      {"schema_version = 1.0\n", "invalid type: floating point `1.0`, expected u32\nin `schema_version`\n"},
      {"schema_version = '5'\n", "invalid type: string \"5\", expected u32\nin `schema_version`\n"},
      {"schema_version = 1979-05-27\n", "invalid type: string \"1979-05-27\", expected u32\nin `schema_version`\n"},
      {"schema_version = 1\n[led]\ndemo = 1\n", "invalid type: integer `1`, expected a boolean\nin `led.demo`\n"},
      {"schema_version = 1\ndevice = 'x'\n", "invalid type: string \"x\", expected struct Device\nin `device`\n"},
      {"schema_version = 1\ndevice = 1979-05-27T07:32:00Z\n",
       "invalid type: string \"1979-05-27T07:32:00Z\", expected struct Device\nin `device`\n"},
      {"schema_version = 1\n[fader]\nindex = 1\n", "invalid type: map, expected a sequence\nin `fader`\n"},
      {"schema_version = 1\n[[fader]]\nindex = 1\n[[fader]]\ncc = 300\nindex = 2\n",
       "invalid value: integer `300`, expected u8\nin `fader.cc`\n"},
      {"schema_version = 1\n[[fader]]\ncc = 3\n", "missing field `index`\nin `fader`\n"},
      {"schema_version = 1\n[[fader]]\ncurve = 2147483648\nindex = 1\n",
       "invalid value: integer `2147483648`, expected i32\nin `fader.curve`\n"},
      {"schema_version = 1\n[[fader]]\nindex = 1\nraw_min = 65536\n",
       "invalid value: integer `65536`, expected u16\nin `fader.raw_min`\n"},
      {"schema_version = 1\n[[fader]]\nindex = 1\nhold_ms = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32\nin `fader.hold_ms`\n"},
      // A bad value before a missing required key is what is reported.
      {"[device]\nmidi_channel = -1\n", "invalid value: integer `-1`, expected u8\nin `device.midi_channel`\n"},
      {"schema_version = 1\n[led]\n[[led.palette]]\nindex = 1\n", "missing field `color`\nin `led.palette`\n"},
      {"schema_version = 1\n[led]\npalette = [[1]]\n",
       "invalid length 1, expected struct PaletteEntry with 2 elements\nin `led.palette`\n"},
      {"schema_version = 1\n[led]\npalette = [[1, 'red', 3]]\n",
       "invalid length 3, expected fewer elements in array\nin `led.palette`\n"},
      {"schema_version = 1\n[led]\npalette = [[300, 'red', 3]]\n",
       "invalid value: integer `300`, expected u8\nin `led.palette`\n"},
      {"schema_version = 1\n[led]\npalette = [[]]\n",
       "invalid length 0, expected struct PaletteEntry with 2 elements\nin `led.palette`\n"},
      {"schema_version = 1\n[device]\nname = 1979-05-27\n", "ok"},
      {"schema_version = 1\nled = [70]\n", "ok"},
      {"schema_version = 1\n[[fader]]\nindex = 1\n[[fader]]\nindex = 1\n", "ok"},
  };
  // The accepted documents mark what the reader leaves alone: a date is taken as text for name,
  // [70] fills the first field of led and defaults the rest, and two faders may share an index,
  // since uniqueness is not checked at this level.
  for (const Case& c : cases) EXPECT_EQ(refusal(c.doc), c.text) << c.doc;
}

}  // namespace

namespace {

TEST(EncodingRecords, WriterOmissions) {
  Doc d;
  d.schema_version = 1;
  // held_keys, demo, palette and fader leave no trace here: the first two are at values their
  // descriptors omit, the lists are empty. The other defaults are written out in full.
  EXPECT_EQ(print_toml(write_node(d)),
            "schema_version = 1\n\n[device]\nname = \"KORVEN\"\nmidi_channel = 1\n\n"
            "[led]\nbrightness = 60\nidle_brightness = 60\nlocal_press = \"flash\"\n");
  demo::Fader f;
  f.cc = 0;
  f.hold_ms = 5;
  EXPECT_EQ(json_text(write_node(f)), R"({"index":0,"cc":0,"curve":0,"raw_min":0,"hold_ms":5,"gain":1.0})");
  // Returns the names of fields whose omitted value would not come back on reading. An empty list
  // means that the omission rules and the defaults of the record agree.
  for (auto keys : {omissions_not_restored<Doc>(), omissions_not_restored<demo::Device>(),
                    omissions_not_restored<demo::Led>(), omissions_not_restored<demo::Fader>()})
    EXPECT_TRUE(keys.empty());
}

// Both fields break the rule in different ways. a is dropped at 0 although it is required, so
// reading fails; b is dropped at false although its default is true, so it would come back
// changed.
struct Faulty {
  std::uint8_t a = 0;
  bool b = false;
  bool operator==(const Faulty&) const = default;
};

}  // namespace

// A specialisation must stand in a namespace that encloses the template's own, so the unnamed
// namespace is closed around it and opened again.
template <>
struct korven::encoding::Describe<Faulty> {
  static constexpr std::string_view name = "Faulty";
  static constexpr auto fields = std::tuple{required("a", &Faulty::a).omit_when(0),
                                            with_default("b", &Faulty::b, true).omit_when(false)};
};

namespace {

TEST(EncodingRecords, OmissionThatDoesNotReadBackIsFound) {
  // The names come back in descriptor order, one for each kind of mistake.
  EXPECT_EQ(omissions_not_restored<Faulty>(), (std::vector<std::string_view>{"a", "b"}));
}

}  // namespace
