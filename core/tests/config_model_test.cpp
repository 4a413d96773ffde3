/*
 * Checks the configuration model by itself, with no JSON or TOML involved: the values of a
 * default-constructed record, what equality takes into account, how a pot map is normalised, and
 * how curve names and enumeration words are looked up. Readers, writers and the random round-trip
 * tests build on these rules, so a change here reaches them too.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"

namespace korven::config {

TEST(ConfigModel, DefaultConfigMatchesTheFactoryRecord) {
  Config c;
  EXPECT_EQ(c.schema_version, 1u);
  EXPECT_EQ(c.device.name, "KORVEN");
  EXPECT_EQ(c.device.midi_channel, 1);
  EXPECT_EQ(c.device.active_preset, 1);
  EXPECT_FALSE(c.usb.name.has_value());
  EXPECT_TRUE(c.usb.msc_enabled);
  EXPECT_TRUE(c.midi.trs_to_usb);
  // The section default, not the 20 of a present table without the key.
  EXPECT_EQ(c.led.idle_brightness, 60);
  EXPECT_EQ(c.led.brightness, 60);
  EXPECT_EQ(c.led.current_budget_ma, 350u);
  EXPECT_EQ(c.oled.contrast, 128);
  EXPECT_EQ(c.oled.dim_after_s, 600u);
  EXPECT_EQ(c.osc.host, "127.0.0.1");
  EXPECT_EQ(c.osc.prefix, "/korven");
  EXPECT_EQ(c.osc.send_port, 9000);
  EXPECT_EQ(c.osc.recv_port, 9001);
  EXPECT_TRUE(c.calibration.empty());
  EXPECT_TRUE(c.preset.empty());
  EXPECT_EQ(Scene{}.kind, AmbientKind::Wave);
  EXPECT_EQ(Ambient{}.kind, AmbientKind::None);
}

// Lists compare in order and texts byte by byte, so swapped palette entries or #ffffff against
// #FFFFFF count as a difference even where the meaning is the same.
TEST(ConfigModel, EqualityIsOrderedAndByteExact) {
  LedSection a;
  a.palette = {{1, "#FF0000"}, {2, "#00FF00"}};
  LedSection b = a;
  EXPECT_EQ(a, b);
  std::swap(b.palette[0], b.palette[1]);
  EXPECT_NE(a, b);

  Effect lower{.kind = EffectKind::Ripple, .color = "#ffffff"};
  Effect upper{.kind = EffectKind::Ripple, .color = "#FFFFFF"};
  EXPECT_NE(lower, upper);

  // An absent centre is a value of its own and differs from any number.
  PotCalibration with_center{.index = 1, .raw_center = 2048};
  PotCalibration without_center{.index = 1};
  EXPECT_NE(with_center, without_center);

  Preset p;
  p.fader = {FaderMap{.index = 1}, FaderMap{.index = 2}};
  Preset q = p;
  std::swap(q.fader[0], q.fader[1]);
  EXPECT_NE(p, q);
}

// curve_left survives only in split mode and only when it differs from curve: 20 with -20 keeps
// it, 20 with 20 drops it, and absolute or bipolar mode drops it in any case.
TEST(ConfigModel, PotNormalisedDropsCurveLeftThatCarriesNothing) {
  struct Case {
    PotMode mode;
    CurveAmount curve;
    std::optional<CurveAmount> left;
    std::optional<CurveAmount> expected;
  };
  const Case cases[] = {
      {PotMode::Absolute, 0, 30, std::nullopt},  {PotMode::Bipolar, 0, -5, std::nullopt},
      {PotMode::Split, 20, 20, std::nullopt},    {PotMode::Split, 20, -20, -20},
      {PotMode::Split, 0, std::nullopt, std::nullopt}, {PotMode::Split, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    PotMap pot{.index = 1, .curve = c.curve, .mode = c.mode, .curve_left = c.left};
    pot.extra = {ContinuousExtra{.cc = 7}};
    PotMap n = pot.normalised();
    EXPECT_EQ(n.curve_left, c.expected);
    // Puts the one field allowed to change back, so that comparing whole records shows the rest,
    // the extra list included, was left alone.
    n.curve_left = pot.curve_left;
    EXPECT_EQ(n, pot) << "nothing else changes";
  }
}

// Several names share an amount, so a name cannot be recovered from its number. Lookup is by exact
// case, and digits are not a name. Amounts beyond 32 bits clamp to the nearest end instead of
// wrapping.
TEST(ConfigModel, CurveNamesAndSaturation) {
  EXPECT_EQ(curve_from_name("linear"), 0);
  EXPECT_EQ(curve_from_name("s"), 0);
  EXPECT_EQ(curve_from_name("log"), -50);
  EXPECT_EQ(curve_from_name("exp"), 50);
  EXPECT_EQ(curve_from_name("power"), 50);
  EXPECT_EQ(curve_from_name("table"), 50);
  EXPECT_EQ(curve_from_name("Log"), std::nullopt);
  EXPECT_EQ(curve_from_name("12"), std::nullopt);
  EXPECT_EQ(curve_from_name(""), std::nullopt);
  EXPECT_EQ(saturate_curve(5000000000LL), INT32_MAX);
  EXPECT_EQ(saturate_curve(-5000000000LL), INT32_MIN);
  EXPECT_EQ(saturate_curve(-30), -30);
}

// The word counts catch an enumerator added or removed without its word. Lookup goes by each
// enumeration's own words, so a word that is unknown to ExtraMode gives nothing.
TEST(ConfigModel, EnumerationWordsInDeclarationOrder) {
  EXPECT_EQ(word_of(Resolution::Bit7), "7bit");
  EXPECT_EQ(word_of(Resolution::Bit14), "14bit");
  EXPECT_EQ(word_of(AmbientKind::Code), "code");
  EXPECT_EQ(word_of(AmbientKind::Wave), "wave");
  EXPECT_EQ(word_of(KeyMode::Shift), "shift");
  EXPECT_EQ(word_of(Direction::In), "in");
  EXPECT_EQ(EnumWords<AmbientKind>::words.size(), 12u);
  EXPECT_EQ(EnumWords<KeyMode>::words.size(), 9u);
  EXPECT_EQ(enum_from_word<LocalPress>("hold"), LocalPress::Hold);
  EXPECT_EQ(enum_from_word<LocalPress>("Hold"), std::nullopt);
  EXPECT_EQ(enum_from_word<ExtraMode>("keyboard"), std::nullopt);
  EXPECT_EQ(enum_from_word<KeyPressFx>("none"), KeyPressFx::None);
  EXPECT_EQ(enum_from_word<PaletteBase>("korven"), PaletteBase::Korven);
}

}  // namespace korven::config
