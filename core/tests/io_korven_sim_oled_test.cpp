// The unit's OLED picture through the socket transport, against the real firmware simulator.
#ifdef KORVEN_SIM_PATH

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "io_running_sim.hpp"
#include "link/socket_device.hpp"
#include "util/crc32.hpp"

namespace korven {
namespace {

using Picture = std::vector<std::uint8_t>;

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Reads what the program sends for a while and answers the picture mirrored last.
std::optional<Picture> picture_after(SocketDevice& dev, std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    auto frame = dev.read_frame(5'000);
    if (!frame) {
      ADD_FAILURE() << frame.error().display();
      return std::nullopt;
    }
  }
  auto state = dev.display_state();
  if (!state || !state->oled_frame) return std::nullopt;
  return *state->oled_frame;
}

// A PBM raster (rows of 16 bytes, bit 7 the leftmost pixel) in the OLED's page layout.
Picture pages_of_pbm(const std::string& pbm) {
  Picture p(1024, 0);
  if (pbm.size() != 1034) return p;
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 128; x++)
      if ((std::uint8_t)pbm[10 + y * 16 + x / 8] & (0x80 >> (x % 8))) p[(y / 8) * 128 + x] |= 1 << (y % 8);
  return p;
}

bool lit_anywhere(const Picture& p) {
  for (auto b : p)
    if (b) return true;
  return false;
}

TEST(IoKorvenSimOled, StartScreenThenHomeAsTheDumpShowsIt) {
  RunningSim sim(true);
  auto dev = sim.connect();
  ASSERT_TRUE(dev);
  const auto connected = std::chrono::steady_clock::now();
  // The program mirrors its picture to a new client at once: the start screen.
  std::optional<Picture> start;
  while (!start && std::chrono::steady_clock::now() < connected + std::chrono::seconds(10)) {
    auto frame = dev->read_frame(20'000);
    ASSERT_TRUE(frame) << frame.error().display();
    auto state = dev->display_state();
    if (state && state->oled_frame) start = *state->oled_frame;
  }
  ASSERT_TRUE(start);
  ASSERT_EQ(start->size(), 1024u);
  EXPECT_TRUE(lit_anywhere(*start));  // the start screen, not an empty picture

  // 1.5 s after the start the home screen replaces it: the next picture the program sends.
  std::optional<Picture> home;
  const auto deadline = connected + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    auto frame = dev->read_frame(20'000);
    ASSERT_TRUE(frame) << frame.error().display();
    auto state = dev->display_state();
    if (state && state->oled_frame && *state->oled_frame != *start) {
      home = *state->oled_frame;
      break;
    }
  }
  ASSERT_TRUE(home);
  home = picture_after(*dev, std::chrono::milliseconds(100));  // nothing moves on the home screen

  // The picture behind "oled dump" at that time is the one the app holds.
  ASSERT_TRUE(dev->control("oled dump now"));
  std::string crc_line;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (crc_line.empty() && std::chrono::steady_clock::now() < give_up) {
    auto frame = dev->read_frame(20'000);
    ASSERT_TRUE(frame) << frame.error().display();
    std::istringstream log(read_file(sim.dir() + "/log.txt"));
    for (std::string line; std::getline(log, line);)
      if (line.find(" oled now crc=") != std::string::npos) crc_line = line;
  }
  ASSERT_FALSE(crc_line.empty());
  auto shown = picture_after(*dev, std::chrono::milliseconds(100));
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, *home);
  EXPECT_EQ(pages_of_pbm(read_file(sim.dir() + "/now.pbm")), *shown);
  char want[16];
  std::snprintf(want, sizeof want, "crc=%08X", crc32(std::span<const std::uint8_t>(*shown)));
  EXPECT_NE(crc_line.find(want), std::string::npos) << crc_line;
}

}  // namespace
}  // namespace korven

#endif
