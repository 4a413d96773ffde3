/*
 * Decodes replies built byte by byte and compares the records, mostly through their JSON form,
 * which also fixes field names and order. Each decoder is tried at its shortest accepted length
 * and one byte below, where it must report a short reply. Several records have optional tails, so
 * the length of a reply decides which fields are present.
 */
#include <gtest/gtest.h>

#include "device/calibration_snapshot.hpp"
#include "device/capabilities.hpp"
#include "device/device_description.hpp"
#include "device/device_status.hpp"
#include "device/display_state.hpp"
#include "device/led_budget.hpp"
#include "device/version_info.hpp"

namespace korven {
namespace {

TEST(DeviceRecords, VersionInfo) {
  Bytes p = {2, 1, 4, 1, 3, 0};
  for (char c : std::string("SIM0000000000001")) p.push_back(static_cast<std::uint8_t>(c));
  for (char c : std::string("OSWK-0002")) p.push_back(static_cast<std::uint8_t>(c));
  // Zeros pad the model name to sixteen bytes: 6 + 16 for the serial + 16 = 38. The decoder leaves
  // the padding out of the name.
  p.resize(38, 0);
  auto v = VersionInfo::decode(p);
  ASSERT_TRUE(v);
  EXPECT_EQ(
      to_json(*v).dump(),
      R"({"protocol_version":2,"firmware":"1.4.1","hardware_revision":3,"serial":"SIM0000000000001","model":"OSWK-0002"})");
  p.pop_back();
  EXPECT_EQ(VersionInfo::decode(p).error(), DeviceError::short_reply(0x01));
}

// Builds the full 24 bytes, then cuts them to the requested size. Bytes 10 and 11 hold a 16-bit
// configuration limit, 0x1234; the flags start at byte 12, the firmware limit at 16 and the 32-bit
// configuration limit at 20.
Bytes caps_reply(std::size_t size, std::uint32_t flags) {
  Bytes p = {4, 4, 24, 24, 8, 128, 64, 2, 0xFF, 0x0F, 0x34, 0x12};
  push_u32(p, flags);
  push_u32(p, 0x200000);
  push_u32(p, 0x1FF00);
  p.resize(size);
  return p;
}

// With flag 256 the limit comes from the 32-bit field. If the reply stops at 20 bytes the result
// is 0, and the 16-bit field is not used in its place. Without the flag, the 16-bit field gives
// 0x1234 = 4660.
TEST(DeviceRecords, CapabilitiesConfigMaxForms) {
  auto full = Capabilities::decode(caps_reply(24, 256 | 8));
  EXPECT_EQ(full->config_max_bytes, 0x1FF00u);
  EXPECT_EQ(full->fw_max_bytes, 0x200000u);
  EXPECT_EQ(full->adc_max, 4095);
  EXPECT_EQ(Capabilities::decode(caps_reply(20, 256))->config_max_bytes, 0u);
  auto short16 = Capabilities::decode(caps_reply(16, 8));
  EXPECT_EQ(short16->config_max_bytes, 0x1234u);
  EXPECT_EQ(short16->fw_max_bytes, 0u);
  EXPECT_EQ(Capabilities::decode(caps_reply(15, 0)).error(), DeviceError::short_reply(0x02));
  EXPECT_EQ(to_json(*short16).dump(),
            R"({"faders":4,"pots":4,"keys":24,"leds":24,"presets":8,"oled_width":128,"oled_height":64,)"
            R"("oled_softkeys":2,"adc_max":4095,"config_max_bytes":4660,"flags":8,"fw_max_bytes":0})");
}

TEST(DeviceRecords, StatusOptionalTail) {
  // State 7 and owner 9 have no names of their own and read as Idle and None.
  Bytes p = {3, 7, 9, 0};
  push_u32(p, 0xDEADBEEF);
  push_u32(p, 1234);
  push_u32(p, 99);
  EXPECT_EQ(to_json(*DeviceStatus::decode(p)).dump(),
            R"({"active_preset":3,"state":"Idle","lock_owner":"None","config_crc32":3735928559,)"
            R"("config_len":1234,"uptime_ms":99,"usb_cc":null,"led_budget_ma":null})");
  // The tail is read as far as it goes: byte 17 adds the USB value, and two more bytes add the LED
  // budget. At 17 bytes the budget is still absent, not zero.
  p.push_back(2);
  auto s17 = DeviceStatus::decode(p);
  EXPECT_EQ(s17->usb_cc, 2);
  EXPECT_EQ(s17->led_budget_ma, std::nullopt);
  push_u16(p, 800);
  auto s19 = DeviceStatus::decode(p);
  EXPECT_EQ(s19->led_budget_ma, 800);
  p[1] = 2;
  p[2] = 1;
  auto named = to_json(*DeviceStatus::decode(p));
  EXPECT_EQ(named["state"], "ConfigWrite");
  EXPECT_EQ(named["lock_owner"], "Hid");
  EXPECT_EQ(DeviceStatus::decode(ByteView(p).first(15)).error(), DeviceError::short_reply(0x03));
}

// The number of controls follows from the length: four bytes of head, then six per control. So 28
// bytes hold four, while 15 hold one, with five bytes left over and ignored. The three lists lie
// one after another, so with one control the values 1, 2, 3 are its raw, minimum and maximum.
TEST(DeviceRecords, CalibrationSnapshotLists) {
  Bytes p28 = {0, 15, 3, 1};
  for (std::uint16_t v = 1; v <= 12; ++v) push_u16(p28, v);
  auto four = CalibrationSnapshot::decode(p28);
  EXPECT_EQ(four->raw, (std::vector<std::uint16_t>{1, 2, 3, 4}));
  EXPECT_EQ(four->observed_min, (std::vector<std::uint16_t>{5, 6, 7, 8}));
  EXPECT_EQ(four->observed_max, (std::vector<std::uint16_t>{9, 10, 11, 12}));

  auto one = CalibrationSnapshot::decode(ByteView(p28).first(15));
  EXPECT_EQ(one->raw, (std::vector<std::uint16_t>{1}));
  EXPECT_EQ(one->observed_min, (std::vector<std::uint16_t>{2}));
  EXPECT_EQ(one->observed_max, (std::vector<std::uint16_t>{3}));
  EXPECT_EQ(CalibrationSnapshot::decode(ByteView(p28).first(10))->raw.size(), 1u);
  EXPECT_EQ(CalibrationSnapshot::decode(ByteView(p28).first(9)).error(), DeviceError::short_reply(0x21));
  EXPECT_EQ(
      to_json(*one).dump(),
      R"({"target":0,"mask":15,"samples_ok":3,"marked":1,"raw":[1],"observed_min":[2],"observed_max":[3]})");
}

TEST(DeviceRecords, DisplayDescriptionAndBudgetJson) {
  DisplayState d;
  d.leds = {{1, 2, 3}};
  d.oled_lines = {"a", ""};
  d.oled_inverted = {true, false};
  d.oled_softkeys = {"MENU", "PRESET"};
  EXPECT_EQ(to_json(d).dump(),
            R"({"leds":[[1,2,3]],"leds_shown":false,"led_host_control":false,"oled_lines":["a",""],)"
            R"("oled_inverted":[true,false],"oled_softkeys":["MENU","PRESET"],"oled_shown":false,)"
            R"("oled_host_control":false,"oled_frame":null})");
  // Null turns into an array with one number per byte once a frame is set.
  d.oled_frame = std::vector<std::uint8_t>(1024, 0);
  EXPECT_EQ(to_json(d)["oled_frame"].size(), 1024u);

  EXPECT_EQ(to_json(DeviceDescription{"raw hid", "KORVEN", "/dev/hidraw3", false}).dump(),
            R"({"transport":"raw hid","product":"KORVEN","path":"/dev/hidraw3","simulated":false})");
  // The effective figure is set by hand here; the JSON prints it without working it out. The
  // supply figure comes from the lookup, which gives 1500 for 2 and 0 for a value it does not
  // know, such as 9.
  EXPECT_EQ(to_json(LedBudget{900, 2, usb_cc_supply_ma(2), 800}).dump(),
            R"({"configured_ma":900,"usb_cc":2,"supply_ma":1500,"effective_ma":800})");
  EXPECT_EQ(usb_cc_supply_ma(9), 0);
}

}  // namespace
}  // namespace korven
