// The unit writes its own factory document; the app must read it as its own factory default,
// or a freshly reset unit would show as edited.
#include <gtest/gtest.h>

#include <string>

#include "config/config_toml.hpp"
#include "config/factory_default.hpp"
#include "encoding/toml_reader.hpp"
#include "kc_write.h"

namespace korven::config {

TEST(ConfigFactoryAgreement, UnitFactoryTextReadsAsAppFactoryDefault) {
  std::string text(131072, '\0');
  size_t length = kc_write_factory_text(text.data(), text.size());
  ASSERT_GT(length, 0u);
  text.resize(length);

  auto tree = encoding::parse_toml(text);
  ASSERT_TRUE(tree.ok()) << tree.error().text();
  auto config = read_config_toml(tree.value());
  ASSERT_TRUE(config.ok()) << config.error().text();
  // The unit spells out each control's CC where the app leaves it to the control's default number
  // (faders from 16, knobs from 20); beyond that the two documents must be the same configuration.
  Config expected = factory_default();
  for (Preset& preset : expected.preset) {
    for (FaderMap& fader : preset.fader) fader.cc = static_cast<std::uint8_t>(15 + fader.index);
    for (PotMap& pot : preset.pot) pot.cc = static_cast<std::uint8_t>(19 + pot.index);
  }
  EXPECT_TRUE(config.value() == expected);
}

}  // namespace korven::config
