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
  auto reply = dev->transact(Frame{0x7F, 1, 0, {1, 2, 3}});
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->cmd, 0x7F);
  EXPECT_EQ(reply->seq, 1);
  // The program mirrors its LEDs and OLED to a new client at once.
  for (int i = 0; i < 500 && !(dev->display_state() && dev->display_state()->leds_shown &&
                               dev->display_state()->oled_shown);
       ++i)
    (void)dev->poll_event();
  auto display = dev->display_state();
  ASSERT_TRUE(display);
  EXPECT_EQ(display->leds.size(), 24u);
  EXPECT_TRUE(display->oled_shown);
  EXPECT_EQ(display->oled_frame->size(), 1024u);
}

TEST(IoKorvenSim, ClientOperationsAgainstTheProgram) {
  RunningSim sim;
  auto dev = sim.connect();
  ASSERT_TRUE(dev);
  Client client(std::move(dev));

  auto version = client.version();
  if (!version && version.error().kind == DeviceError::Kind::Status && version.error().value == 1)
    GTEST_SKIP() << "this korven-sim does not answer GET_VERSION yet";
  ASSERT_TRUE(version) << version.error().display();
  EXPECT_EQ(version->model, "OSWK-0002");
  auto caps = client.capabilities();
  ASSERT_TRUE(caps) << caps.error().display();
  EXPECT_EQ(caps->faders, 4);
  EXPECT_EQ(caps->presets, 8);

  auto stored = client.read_config();
  ASSERT_TRUE(stored) << stored.error().display();
  ASSERT_FALSE(stored->empty());

  const std::string edited = *stored + "\n";
  NoSleepClock clock;
  auto write = ConfigWrite::begin(client, as_bytes(edited));
  ASSERT_TRUE(write) << write.error().display();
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
