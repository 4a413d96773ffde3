// The socket transport against the real firmware simulator program.
#ifdef KORVEN_SIM_PATH

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "device/client.hpp"
#include "device/config_write.hpp"
#include "device/device_event.hpp"
#include "io_running_sim.hpp"
#include "link/socket_device.hpp"

namespace korven {
namespace {

// Drives the device link and its client against a running simulator, one fresh instance per test.
// Frames travel both ways over one socket: the tests send requests, while the LED and OLED state
// and events arrive unasked, so they are found by reading until a condition holds or a deadline
// passes. The display state changes only as frames are read, which is why the waiting loops keep
// reading. NoSleepClock gives the configuration write real time and really sleeps the thread.
struct NoSleepClock : Clock {
  std::uint64_t now_us() override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  void sleep_us(std::uint64_t us) override { std::this_thread::sleep_for(std::chrono::microseconds(us)); }
};

TEST(IoKorvenSim, TransportAgainstTheProgram) {
  RunningSim sim;
  auto dev = sim.connect();
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->description().transport, "socket");
  // The reply must carry the command and sequence number of this request, which tells it apart
  // from the frames the program sends unasked.
  auto reply = dev->transact(Frame{0x7F, 1, 0, {1, 2, 3}});
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->cmd, 0x7F);
  EXPECT_EQ(reply->seq, 1);
  // The program mirrors its LEDs and OLED to a new client at once.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The state may still be absent, so it is tested before its flags are read. Both flags are
  // needed, because LEDs and OLED may arrive in different frames.
  while (!(dev->display_state() && dev->display_state()->leds_shown && dev->display_state()->oled_shown) &&
         std::chrono::steady_clock::now() < give_up)
    (void)dev->poll_event();
  auto display = dev->display_state();
  ASSERT_TRUE(display);
  EXPECT_EQ(display->leds.size(), 24u);
  EXPECT_TRUE(display->oled_shown);
  EXPECT_EQ(display->oled_frame->size(), 1024u);
}

// Reads what the program sends until the mirrored LED colours satisfy the condition, for at most 5 s.
template <class Pred>
std::optional<std::vector<Rgb>> leds_when(SocketDevice& dev, Pred pred) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < give_up) {
    // A read error fails the test here, while a passed deadline only gives nullopt and leaves the
    // verdict to the caller's ASSERT.
    auto frame = dev.read_frame(20'000);
    if (!frame) {
      ADD_FAILURE() << frame.error().display();
      return std::nullopt;
    }
    auto display = dev.display_state();
    if (display && display->leds_shown && pred(display->leds)) return display->leds;
  }
  return std::nullopt;
}

TEST(IoKorvenSim, LedColoursAreMirroredToTheApp) {
  RunningSim sim;
  auto dev = sim.connect();
  ASSERT_TRUE(dev);
  // The first colours come at connect: factory preset 1's idle #808080 at brightness 60.
  auto first = leds_when(*dev, [](const std::vector<Rgb>&) { return true; });
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 24u);
  // 0x80 is 128, and 60 percent of it is 76.8, cut to 76, which is 0x4C.
  for (const Rgb& c : *first) EXPECT_EQ(c, (Rgb{0x4C, 0x4C, 0x4C}));

  auto reply = dev->transact(Frame{0x30, 2, 0, {1, 0, 0xFF, 0x00, 0x00}});
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->status, 0);
  // Waits for a change away from the idle grey, since a frame read first may still show the old
  // colours.
  auto lit = leds_when(*dev, [](const std::vector<Rgb>& leds) { return leds[0] != Rgb{0x4C, 0x4C, 0x4C}; });
  ASSERT_TRUE(lit);
  // 255 at 60 percent is 153, or 0x99, so the brightness applies to a set colour too. LED 1 keeps
  // its idle colour.
  EXPECT_EQ((*lit)[0], (Rgb{0x99, 0x00, 0x00}));
  EXPECT_EQ((*lit)[1], (Rgb{0x4C, 0x4C, 0x4C}));
}

TEST(IoKorvenSim, ClientOperationsAgainstTheProgram) {
  RunningSim sim;
  auto dev = sim.connect();
  ASSERT_TRUE(dev);
  // The client owns the device from here on; the test reaches it through client.device().
  Client client(std::move(dev));

  auto version = client.version();
  ASSERT_TRUE(version) << version.error().display();
  EXPECT_EQ(version->model, "OSWK-0002");
  auto caps = client.capabilities();
  ASSERT_TRUE(caps) << caps.error().display();
  EXPECT_EQ(caps->faders, 4);
  EXPECT_EQ(caps->presets, 8);

  auto stored = client.read_config();
  ASSERT_TRUE(stored) << stored.error().display();
  ASSERT_FALSE(stored->empty());

  // One extra newline makes the text differ from what is stored, so reading it back proves that
  // the write took effect.
  const std::string edited = *stored + "\n";
  NoSleepClock clock;
  auto write = ConfigWrite::begin(client, as_bytes(edited));
  ASSERT_TRUE(write) << write.error().display();
  // The write advances one step per call and must be driven until a step reports finished; a
  // failing step ends the test.
  while (true) {
    auto step = write->step(client, clock);
    ASSERT_TRUE(step) << step.error().display();
    if (step->finished) break;
  }
  EXPECT_EQ(client.read_config().value(), edited);

  ASSERT_TRUE(client.select_preset(2));
  std::optional<std::uint8_t> preset;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!preset && std::chrono::steady_clock::now() < give_up) {
    // Frames that decode to other events are dropped, and an empty poll just goes round again
    // until the deadline.
    if (auto f = client.device().poll_event()) {
      auto e = DeviceEvent::decode(*f);
      if (auto* p = std::get_if<event::PresetChanged>(&e.kind)) preset = p->preset;
    }
  }
  EXPECT_EQ(preset, 2);
}

}  // namespace
}  // namespace korven

#endif
