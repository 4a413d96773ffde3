/*
 * Runs the client against the simulated unit with real configuration documents, from the chunked
 * write through to the stored text. Documents are written step by step, then read back or compared
 * with the refusal the unit gave. Events left in the unit's queue show what a commit announced. A
 * last test checks the error classification directly, with errors built by hand.
 */
#include <gtest/gtest.h>

#include "config/config_text.hpp"
#include "config/factory_default.hpp"
#include "device/client.hpp"
#include "device/config_write.hpp"
#include "device/firmware_reading.hpp"
#include "device/simulator_device.hpp"
#include "device_scripted_unit.hpp"
#include "protocol/commands.hpp"

namespace korven {
namespace {

using testing::FakeClock;

// The simulated unit with the real readers and writer of config.toml.
struct RealSim {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  // Borrowed from the client, which owns the device; valid as long as the client lives.
  SimulatorDevice* unit = nullptr;
  std::unique_ptr<Client> client;
  RealSim() {
    auto dev = std::make_unique<SimulatorDevice>(clock);
    // The pointer has to be taken before the move, which empties dev.
    unit = dev.get();
    client = std::make_unique<Client>(std::move(dev));
  }
  // Steps the write until it finishes or fails, and returns that last step. A refusal at the start
  // is passed on as an error.
  Result<WriteStep, DeviceError> write(const std::string& text) {
    auto w = ConfigWrite::begin(*client, as_bytes(text));
    if (!w) return Err{w.error()};
    while (true) {
      auto step = w->step(*client, *clock);
      if (!step || step->finished) return step;
    }
  }
  // Empties the unit's queue, so a later call returns just the events raised since.
  std::vector<Bytes> events() {
    std::vector<Bytes> out;
    while (auto e = unit->poll_event()) out.push_back(e->payload);
    return out;
  }
};

TEST(DeviceSimulatorDocuments, FreshUnitHoldsTheFactoryDefault) {
  RealSim s;
  auto stored = s.client->read_config();
  ASSERT_TRUE(stored) << stored.error().display();
  EXPECT_EQ(*stored, config::to_toml(config::factory_default()).value());
  EXPECT_EQ(config::parse_strict(*stored).value(), config::factory_default());
  EXPECT_EQ(s.client->status()->active_preset, 1);
  EXPECT_EQ(s.client->capabilities()->flags, 0x67FCu);

  // Raw readings up to 4095 are reported on a scale of 127. The middle reading gives 2048 * 127 /
  // 4095 = 63.5, reported as 63.
  ASSERT_TRUE(s.unit->inject_control(0, 1, 4095));
  ASSERT_TRUE(s.unit->inject_control(0, 1, 2048));
  EXPECT_EQ(s.events(), (std::vector<Bytes>{{3, 0, 1, 127, 0, 127, 0, 1}, {3, 0, 1, 63, 0, 127, 0, 1}}));
}

TEST(DeviceSimulatorDocuments, CommitsRefusedWithTheUnitsRules) {
  RealSim s;
  std::string nine = "schema_version = 1\n";
  for (int i = 0; i < 9; ++i) nine += "\n[[preset]]\nname = \"P" + std::to_string(i) + "\"\n";
  // A wrong schema version and an absent one break the same rule. Nine presets are refused with
  // E07. The number 3 for show_values is refused, while the boolean at the end of this test is
  // accepted.
  const std::pair<std::string, std::string> cases[] = {
      {"schema_version = 1\n\n[device]\nbogus = 1\n", "E03"},
      {"schema_version = 2\n", "E01"},
      {"[device]\nname = \"KORVEN\"\n", "E01"},
      {nine, "E07"},
      {"schema_version = 1\n\n[oled]\nshow_values = 3\n", "E03"},
  };
  for (const auto& [text, rule] : cases) {
    auto refused = s.write(text);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().kind, DeviceError::Kind::Status) << refused.error().display();
    EXPECT_EQ(refused.error().value, 6) << refused.error().display();
    // The closing bracket is part of the search, so the rule must end the text in brackets
    // whatever line stands before it.
    EXPECT_NE(refused.error().text.find("rule " + rule + ")"), std::string::npos) << refused.error().display();
  }
  auto syntax = s.write("schema_version = 1\n\n[device]\nname = \n");
  ASSERT_FALSE(syntax);
  EXPECT_NE(syntax.error().text.find("(line 4, rule E02)"), std::string::npos) << syntax.error().display();
  // After six refused commits the factory document is still the stored one.
  EXPECT_EQ(s.client->read_config().value(), config::to_toml(config::factory_default()).value());

  EXPECT_EQ(s.write("schema_version = 1\n\n[oled]\nshow_values = true\n").value(), (WriteStep{true, false}));
}

// The commit finishes with its second flag set, and event 5, which decodes as reenumerating, is
// the sole event queued. The capability flags go from 0x67FC on a fresh unit to 0x67FE, a change
// of one bit.
TEST(DeviceSimulatorDocuments, KeyboardEnabledReenumerates) {
  RealSim s;
  EXPECT_EQ(s.write("schema_version = 1\n\n[usb]\nkeyboard_enabled = true\n").value(), (WriteStep{true, true}));
  EXPECT_EQ(s.events(), std::vector<Bytes>{Bytes{5}});
  EXPECT_EQ(s.client->capabilities()->flags, 0x67FEu);
}

TEST(DeviceSimulatorDocuments, CalibrationIsStoredInTheDocument) {
  RealSim s;
  // Mask 1 selects a single control, which the document stores as fader 1.
  ASSERT_TRUE(s.client->cal_start(0, 1));
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(s.client->cal_poll());
  EXPECT_EQ(s.client->cal_stop(true).value(), 0);
  auto stored = config::parse_strict(s.client->read_config().value());
  ASSERT_TRUE(stored);
  // Compares the whole list, so an entry for another fader would fail the test as well.
  EXPECT_EQ(stored->calibration.fader, (std::vector<config::FaderCalibration>{{1, 224, 2272, 6}}));
}

TEST(DeviceSimulatorDocuments, ClassifiesReadErrors) {
  using config::ConfigError;
  EXPECT_EQ(classify_parse_error(ConfigError::missing()), (DocumentRefusal{0, "E01"}));
  EXPECT_EQ(classify_parse_error(ConfigError::unsupported(2)), (DocumentRefusal{0, "E01"}));
  EXPECT_EQ(classify_parse_error(ConfigError::serialize("x\n")), (DocumentRefusal{0, "E02"}));
  // The cause decides the rule, and the line is carried over as given.
  EXPECT_EQ(classify_parse_error(ConfigError::parse("unknown field `a`\n", ConfigError::Cause::UnknownField, 7)),
            (DocumentRefusal{7, "E03"}));
  EXPECT_EQ(classify_parse_error(ConfigError::parse_message("x", ConfigError::Cause::ShiftWithoutPreset)),
            (DocumentRefusal{0, "E04"}));
  // Lines are capped at 0xFFFF, so 70000 becomes 65535 instead of wrapping to 4464.
  EXPECT_EQ(classify_parse_error(ConfigError::parse("y\n", ConfigError::Cause::UnknownVariant, 70000)),
            (DocumentRefusal{0xFFFF, "E04"}));
  // The message speaks of an unknown field but no such cause is given, so the general E02 applies,
  // not E03.
  EXPECT_EQ(classify_parse_error(ConfigError::parse_message("unknown field `z`")), (DocumentRefusal{0, "E02"}));
}

}  // namespace
}  // namespace korven
