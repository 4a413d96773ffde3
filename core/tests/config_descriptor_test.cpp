// Properties every configuration descriptor must have, checked over all of them at once.
#include <gtest/gtest.h>

#include <set>

#include "config/config_toml.hpp"
#include "config_random.hpp"

namespace korven::config {
namespace {

using encoding::Absent;
using encoding::Describe;
using encoding::WriteRule;

// An empty tag that carries a list of record types in its parameter pack. Passing it as an
// ordinary argument lets template deduction split the list into a first type and the rest, without
// creating a value of any listed record.
template <typename... R>
struct Records {};

using AllRecords =
    Records<Config, DeviceSection, UsbSection, MidiSection, LedSection, PaletteEntry, OledSection, OscSection,
            CalibrationSection, FaderCalibration, PotCalibration, Preset, FaderMap, PotMap, ContinuousExtra, KeyMap,
            KeyLed, KeyFeedback, KeyExtra, Effect, Ambient, Scene, PresetFile>;

// Ends the recursion when a single record type is left. The overload below requires a non-empty
// rest, so a one-element list can only land here; an empty list matches neither overload and does
// not compile.
template <typename R>
void each_record_of(Records<R>, auto&& f) {
  // The type is spelled out because the callable takes no arguments from which R could be deduced;
  // the extra "template" is needed since the type of f is itself a template parameter.
  f.template operator()<R>();
}
template <typename R, typename... Rest>
  requires(sizeof...(Rest) > 0)
void each_record_of(Records<R, Rest...>, auto&& f) {
  f.template operator()<R>();
  // Passes f on as an lvalue, so one and the same callable visits the records in list order.
  each_record_of(Records<Rest...>{}, f);
}

// Builds one value of the requested record type. The branches return different types, so "if
// constexpr" is needed to discard those that do not match R. A type added to AllRecords needs a
// branch here too, because without one control would run off the end of a function that must
// return a value.
template <typename R>
R random_record(testing::RandomRecords& r) {
  // These five are drawn whatever R is, so for a given seed the branches that draw further values
  // start from the same generator state.
  Config c = r.config();
  Preset p = r.preset();
  FaderMap f = r.fader_map();
  PotMap pot = r.pot_map();
  KeyMap k = r.key_map();
  if constexpr (std::is_same_v<R, Config>) return c;
  if constexpr (std::is_same_v<R, DeviceSection>) return c.device;
  if constexpr (std::is_same_v<R, UsbSection>) return c.usb;
  if constexpr (std::is_same_v<R, MidiSection>) return c.midi;
  if constexpr (std::is_same_v<R, LedSection>) return c.led;
  if constexpr (std::is_same_v<R, PaletteEntry>) return PaletteEntry{r.number<std::uint8_t>(), r.text()};
  if constexpr (std::is_same_v<R, OledSection>) return c.oled;
  if constexpr (std::is_same_v<R, OscSection>) return c.osc;
  if constexpr (std::is_same_v<R, CalibrationSection>) return c.calibration;
  // The random calibration lists can be empty, so the first element is read only after a check;
  // such seeds test the default record instead.
  if constexpr (std::is_same_v<R, FaderCalibration>)
    return c.calibration.fader.empty() ? FaderCalibration{} : c.calibration.fader[0];
  if constexpr (std::is_same_v<R, PotCalibration>)
    return c.calibration.pot.empty() ? PotCalibration{} : c.calibration.pot[0];
  if constexpr (std::is_same_v<R, Preset>) return p;
  if constexpr (std::is_same_v<R, FaderMap>) return f;
  if constexpr (std::is_same_v<R, PotMap>) return pot;
  if constexpr (std::is_same_v<R, ContinuousExtra>) return r.continuous_extra();
  if constexpr (std::is_same_v<R, KeyMap>) return k;
  if constexpr (std::is_same_v<R, KeyLed>) return r.key_led();
  if constexpr (std::is_same_v<R, KeyFeedback>) return r.key_feedback();
  if constexpr (std::is_same_v<R, KeyExtra>) return r.key_extra();
  if constexpr (std::is_same_v<R, Effect>) return r.effect();
  if constexpr (std::is_same_v<R, Ambient>) return r.ambient();
  if constexpr (std::is_same_v<R, Scene>) return r.scene();
  if constexpr (std::is_same_v<R, PresetFile>) return PresetFile{r.number<std::uint32_t>(), c.preset, {}};
}

}  // namespace

// A key left out on writing must read back as the value it held: "left out when X" needs X to be
// exactly what the reader gives the missing key.
TEST(ConfigDescriptors, OmittedValuesEqualTheirAbsentDefaults) {
  // Two passes for each record: the first checks the descriptor alone, the second checks it
  // against random values.
  each_record_of(AllRecords{}, []<typename R>() {
    std::apply(
        [](const auto&... field) {
          auto check = [](const auto& f) {
            SCOPED_TRACE(std::string(Describe<R>::name) + "." + std::string(f.key));
            // A key that one of these rules may leave out cannot be required as well, or the
            // reader would refuse a document the writer had just produced.
            if (f.write_rule == WriteRule::UnlessEqual || f.write_rule == WriteRule::UnlessDefault ||
                f.write_rule == WriteRule::UnlessPredicate) {
              EXPECT_NE(f.absent, Absent::Required);
              EXPECT_FALSE(f.written(f.absent_value())) << "the absent default itself would be written";
            }
          };
          (check(field), ...);
        },
        Describe<R>::fields);

    for (unsigned seed = 0; seed < 200; ++seed) {
      testing::RandomRecords random(seed);
      R record = random_record<R>(random);
      std::apply(
          [&](const auto&... field) {
            auto check = [&](const auto& f) {
              const auto& v = record.*(f.member);
              // Looks at every field whatever its write rule. An optional left out while empty,
              // for instance, must have empty as its absent value, or the round trip would change
              // it.
              if (!f.written(v)) {
                EXPECT_TRUE(v == f.absent_value()) << Describe<R>::name << "." << f.key << " seed " << seed;
              }
            };
            (check(field), ...);
          },
          Describe<R>::fields);
    }
  });
}

// Every key of a record read from an empty table takes its stated default; records with a required
// key are refused for it.
TEST(ConfigDescriptors, EmptyTableGivesTheStatedDefaults) {
  each_record_of(AllRecords{}, []<typename R>() {
    auto read = encoding::read<R>(Node::table(), encoding::kConfigToml);
    bool has_required = false;
    std::string first_required;
    // Folds over the fields in descriptor order and keeps the first required key only, as
    // has_required blocks later ones. The trailing 0 gives both arms of the conditional the same
    // type.
    std::apply(
        [&](const auto&... f) {
          ((f.absent == Absent::Required && !has_required ? (has_required = true, first_required = f.key, 0) : 0),
           ...);
        },
        Describe<R>::fields);
    if (has_required) {
      ASSERT_FALSE(read.ok()) << Describe<R>::name;
      EXPECT_EQ(read.error().message, "missing field `" + first_required + "`");
      // Leaves the lambda for this record only; the walk goes on with the next one.
      return;
    }
    ASSERT_TRUE(read.ok()) << Describe<R>::name;
    std::apply(
        [&](const auto&... field) {
          auto check = [&](const auto& f) {
            EXPECT_TRUE(read.value().*(f.member) == f.absent_value()) << Describe<R>::name << "." << f.key;
          };
          (check(field), ...);
        },
        Describe<R>::fields);
  });
}

// The one place where a section default and the per-key defaults differ.
TEST(ConfigDescriptors, SectionDefaultsAgreeWithKeyDefaultsButIdleBrightness) {
  LedSection from_empty_table = read_led_section_toml(Node::table()).value();
  LedSection section_default = Config{}.led;
  EXPECT_EQ(from_empty_table.idle_brightness, 20);
  EXPECT_EQ(section_default.idle_brightness, 60);
  // Levels the one known difference, so that comparing the whole records proves there is no other.
  from_empty_table.idle_brightness = section_default.idle_brightness;
  EXPECT_EQ(from_empty_table, section_default);

  EXPECT_EQ(read_device_section_toml(Node::table()).value(), DeviceSection{});
  EXPECT_EQ(read_usb_section_toml(Node::table()).value(), UsbSection{});
  EXPECT_EQ(read_midi_section_toml(Node::table()).value(), MidiSection{});
  EXPECT_EQ(read_oled_section_toml(Node::table()).value(), OledSection{});
  EXPECT_EQ(read_osc_section_toml(Node::table()).value(), OscSection{});
  EXPECT_EQ(read_calibration_section_toml(Node::table()).value(), CalibrationSection{});
  // An array node standing where the table should be also yields the defaults instead of a
  // refusal.
  EXPECT_EQ(read_device_section_toml(Node::array()).value(), DeviceSection{});
}

}  // namespace korven::config
