// The page builds the same starting presets in JavaScript (startingPreset of ui/src/editor/defaults.js);
// ui/test/editor-defaults.test.js holds them to this dump of the unit's factory document as the core reads
// it. The unit's document spells out every control's CC, so the dump carries the page's CC defaults too;
// ConfigFactoryAgreement ties that document to the core's own factory default.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config_json.hpp"
#include "config/config_toml.hpp"
#include "encoding/toml_reader.hpp"
#include "kc_write.h"

namespace korven::config {

TEST(FactoryDefaultDump, ThePageHoldsTheFactoryPresetsAsTheyAre) {
  std::string text(131072, '\0');
  text.resize(kc_write_factory_text(text.data(), text.size()));
  ASSERT_FALSE(text.empty());
  auto tree = encoding::parse_toml(text);
  ASSERT_TRUE(tree.ok()) << tree.error().text();
  auto config = read_config_toml(tree.value());
  ASSERT_TRUE(config.ok()) << config.error().text();

  const std::string path = KORVEN_FACTORY_PRESETS_JSON;
  const std::string fresh = serialize_json_value(config.value()).at("preset").dump(1) + "\n";
  if (std::getenv("KORVEN_WRITE_FACTORY_PRESETS")) std::ofstream(path, std::ios::binary) << fresh;
  std::ifstream in(path, std::ios::binary);
  std::stringstream held;
  held << in.rdbuf();
  EXPECT_EQ(held.str(), fresh) << path
                               << " differs from the unit's factory presets; when the change is meant, rerun this "
                                  "test with KORVEN_WRITE_FACTORY_PRESETS=1 and make ui/src/editor/defaults.js match";
}

}  // namespace korven::config
