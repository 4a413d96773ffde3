// The stand-in units of --test-hooks: a unit on USB that restarts off the bus, keeps its firmware version
// across restarts and takes an image off its boot drive; and the made-up image they are updated with.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app_process.hpp"
#include "device/client.hpp"
#include "firmware/job.hpp"
#include "link/hid_device.hpp"
#include "protocol/uf2.hpp"
#include "units/scripted_hid.hpp"
#include "units/stand_in_image.hpp"
#include "units_support.hpp"
#include "util/crc32.hpp"

namespace korven::app {
namespace {

namespace fs = std::filesystem;
using apptest::TempDir;
using testing::FakeClock;

constexpr std::uint32_t kFwUpdate = 64;
constexpr std::uint32_t kBootsel = 32;

std::vector<std::string> listed(ScriptedHid& hid) {
  std::vector<std::string> out;
  auto found = hid.enumerate();
  for (const HidInfo& i : found.value()) out.push_back(i.path);
  return out;
}

Client open_unit(ScriptedHid& hid, const std::string& path) {
  auto device = HidDevice::open_path(path, hid);
  EXPECT_TRUE(device.ok()) << path;
  return Client(std::move(device).value());
}

std::string firmware_of(ScriptedHid& hid, const std::string& path) {
  Client c = open_unit(hid, path);
  auto v = c.version();
  return v ? v->firmware : "no answer";
}

void send_image(Client& c, ByteView image) {
  ASSERT_TRUE(c.fw_begin(static_cast<std::uint32_t>(image.size()), crc32(image)).ok());
  for (std::size_t at = 0; at < image.size(); at += 55) {
    const std::size_t n = std::min<std::size_t>(55, image.size() - at);
    ASSERT_TRUE(c.fw_chunk(static_cast<std::uint32_t>(at), image.subspan(at, n)).ok()) << at;
  }
}

void put(const fs::path& file, ByteView bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(StandInImage, PassesTheAppsChecksAndCarriesItsVersionForThePage) {
  const Bytes image = stand_in_image("1.5.0", 256);
  EXPECT_EQ(image.size(), 256u * 512);
  EXPECT_TRUE(uf2::check_korven(image).ok());
  EXPECT_TRUE(uf2::is_complete(image));
  const std::string text(image.begin(), image.end());
  EXPECT_NE(text.find(std::string("1.5.0\0", 6)), std::string::npos);
  EXPECT_EQ(text.find(std::string("1.5.1\0", 6)), std::string::npos);
}

TEST(StandInUnit, AfterAnImageOverHidItIsOffTheBusForASecondAndComesBackUpdated) {
  auto clock = std::make_shared<FakeClock>();
  ScriptedHid hid(clock);
  hid.plug({.path = "fake", .serial = "PLAIN", .stand_in = false});
  hid.plug({.path = "stand-in", .serial = "STANDIN0000001", .stand_in = true});

  for (const std::string path : {"fake", "stand-in"}) {
    SCOPED_TRACE(path);
    Client c = open_unit(hid, path);
    EXPECT_EQ(c.version()->firmware, "0.11.4");
    EXPECT_NE(c.capabilities()->flags & kFwUpdate, 0u);
    ASSERT_NO_FATAL_FAILURE(send_image(c, stand_in_image("1.5.0", 3)));
    auto committed = c.fw_commit();
    ASSERT_TRUE(committed.ok());
    EXPECT_TRUE(*committed);
    // The plain fake answers on as before; the stand-in has left and its handle is dead.
    EXPECT_EQ(c.version().ok(), path == "fake");
  }
  EXPECT_EQ(listed(hid), std::vector<std::string>{"fake"});
  EXPECT_FALSE(hid.open("stand-in").ok());
  clock->now += kStandInAbsentUs - 1;
  EXPECT_EQ(listed(hid), std::vector<std::string>{"fake"});
  clock->now += 1;
  EXPECT_EQ(listed(hid), (std::vector<std::string>{"fake", "stand-in"}));
  // The same simulated unit came back: the new firmware stays with it, also after a plain restart.
  EXPECT_EQ(firmware_of(hid, "stand-in"), "0.11.5");
  {
    Client c = open_unit(hid, "stand-in");
    EXPECT_FALSE(*c.reboot_request(0));
  }
  EXPECT_EQ(listed(hid), std::vector<std::string>{"fake"});
  clock->now += kStandInAbsentUs;
  EXPECT_EQ(firmware_of(hid, "stand-in"), "0.11.5");
}

TEST(StandInUnit, WithoutFirmwareOverHidItTakesAWholeImageOffItsBootDrive) {
  auto clock = std::make_shared<FakeClock>();
  TempDir root;
  ScriptedHid hid(clock, root.path(), /*drive_thread=*/false);  // a pass mid-write would race the steps
  hid.plug({.path = "stand-in", .serial = "STANDIN0000002", .stand_in = true, .flags_off = kFwUpdate});
  {
    Client c = open_unit(hid, "stand-in");
    const std::uint32_t flags = c.capabilities()->flags;
    EXPECT_EQ(flags & kFwUpdate, 0u);
    EXPECT_NE(flags & kBootsel, 0u);
    EXPECT_FALSE(*c.reboot_request(1));
    EXPECT_FALSE(c.version().ok());
  }
  const fs::path drive = fs::path(root.path()) / "Volumes" / "RPI-RP2";
  auto volume = [&] { return firmware::bootsel_volume(root.path(), nullptr); };

  hid.boot_rom_pass();
  EXPECT_FALSE(volume());
  clock->now += kDriveMountUs;
  hid.boot_rom_pass();
  ASSERT_EQ(volume(), drive);  // where the firmware job looks for it

  // Anything but a whole image stays on the drive and is not taken.
  const Bytes image = stand_in_image("1.5.0", 4);
  put(drive / "x.uf2", as_bytes("not an image"));
  put(drive / "half.uf2", ByteView(image).first(2 * 512));
  for (int i = 0; i < 3; ++i) {
    clock->now += kDriveFlashUs;
    hid.boot_rom_pass();
  }
  EXPECT_TRUE(volume());
  EXPECT_TRUE(listed(hid).empty());

  put(drive / "half.uf2", image);
  hid.boot_rom_pass();
  clock->now += kDriveFlashUs - 1;
  hid.boot_rom_pass();
  EXPECT_TRUE(volume());
  clock->now += 1;
  hid.boot_rom_pass();
  EXPECT_FALSE(fs::exists(drive));
  EXPECT_TRUE(listed(hid).empty());
  clock->now += kStandInAbsentUs;
  EXPECT_EQ(listed(hid), std::vector<std::string>{"stand-in"});
  EXPECT_EQ(firmware_of(hid, "stand-in"), "0.11.5");

  // Unplugged in its boot ROM, its drive goes with it.
  EXPECT_FALSE(*open_unit(hid, "stand-in").reboot_request(1));
  clock->now += kDriveMountUs;
  hid.boot_rom_pass();
  ASSERT_TRUE(volume());
  EXPECT_TRUE(hid.unplug("stand-in"));
  hid.boot_rom_pass();
  EXPECT_FALSE(fs::exists(drive));
}

}  // namespace
}  // namespace korven::app
