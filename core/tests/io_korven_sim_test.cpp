// The socket transport against the real firmware simulator program.
#ifdef KORVEN_SIM_PATH

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "device/client.hpp"
#include "device/config_write.hpp"
#include "device/device_event.hpp"
#include "link/socket_device.hpp"

namespace korven {
namespace {

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

// korven-sim serving on a free loopback port, with its flash in a fresh file; stopped when dropped.
class RunningSim {
 public:
  RunningSim() : port_(free_port()) {
    char dir_template[] = "/tmp/korven-sim-test-XXXXXX";
    dir_ = ::mkdtemp(dir_template);
    flash_ = dir_ + "/virtual-flash.bin";
    const std::string port = std::to_string(port_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(KORVEN_SIM_PATH, KORVEN_SIM_PATH, "--flash", flash_.c_str(), "--serve", "--host", "127.0.0.1",
              "--port", port.c_str(), "--exit-with-parent", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~RunningSim() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::remove(flash_.c_str());
    ::rmdir(dir_.c_str());
  }

  // Connects once the program listens, waiting up to 5 s as the app does.
  std::unique_ptr<SocketDevice> connect() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
      auto dev = SocketDevice::connect(SocketAddress::tcp("127.0.0.1", port_));
      if (dev) return std::move(dev).value();
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << dev.error().display();
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  std::uint16_t port_;
  std::string dir_;
  std::string flash_;
  pid_t pid_ = -1;
};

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
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(dev->display_state() && dev->display_state()->leds_shown && dev->display_state()->oled_shown) &&
         std::chrono::steady_clock::now() < give_up)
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
