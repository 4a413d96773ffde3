// Firmware jobs against a korven-sim child: what the virtual unit refuses, and the on-unit confirmation
// answered with the simulator's own buttons. The app-side waits run in virtual time, except the question on
// the unit's screen, which a person answers in real time.
#include <gtest/gtest.h>

#ifdef KORVEN_SIM_PATH
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app_process.hpp"
#include "process/spawn.hpp"
#include "firmware/start.hpp"
#include "firmware_support.hpp"
#include "units/session_commands.hpp"

namespace korven::app {
namespace {

using apptest::TempDir;
using testing::korven_image;

// Sleeps take no time, except while the job waits for the user's answer on the unit.
class PersonClock : public testing::FakeClock {
 public:
  // The fake clock moves on first, then the thread really sleeps for the same span if `real_now`
  // says so. It is asked anew at each sleep, so one job passes between virtual and real time as
  // its phase changes. With an empty `real_now` no real sleep is added.
  void sleep_us(std::uint64_t us) override {
    FakeClock::sleep_us(us);
    if (real_now && real_now()) std::this_thread::sleep_for(std::chrono::microseconds(us));
  }
  std::function<bool()> real_now;
};

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed sin_port has the kernel pick an unused port at bind; getsockname then reads back
  // which one it was, in network byte order.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t n = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
  ::close(fd);
  return ntohs(sa.sin_port);
}

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The probe is a whole connection, closed again without a byte sent, so the server sees a client
  // come and go.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

bool eventually(const std::function<bool()>& condition,
                std::chrono::seconds limit = std::chrono::seconds(15)) {
  // Real time, since what is waited for happens on other threads or in the child process, which no
  // fake clock drives.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the deadline, as the condition may have come true during the final 5 ms
  // sleep.
  return condition();
}

// korven-sim serving on a free loopback port, its log kept in a file.
class SimChild {
 public:
  explicit SimChild(const TempDir& dir) : port_(free_port()), log_(dir / "sim.log") {
    process::Child sim;
    sim.argv = {KORVEN_SIM_PATH, "--serve", "--host", "127.0.0.1", "--port", std::to_string(port_),
                "--exit-with-parent"};
    sim.out = process::Stream::file(log_);
    sim.err = process::Stream::file(dir / "sim.err");
    pid_ = process::spawn(sim);
  }
  ~SimChild() {
    // Without a real pid there must be no kill: pid 0 would signal the test's own process group,
    // and -1 every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool serving() const {
    // A failed spawn answers false at once instead of polling for the full 5 seconds.
    return pid_ > 0 && eventually([&] { return accepts(port_); }, std::chrono::seconds(5));
  }
  std::uint16_t port() const { return port_; }
  std::string log() const {
    std::stringstream ss;
    // Read afresh at each call, because the child keeps appending. A file that is still empty or
    // absent gives an empty string.
    ss << std::ifstream(log_).rdbuf();
    return ss.str();
  }

 private:
  std::uint16_t port_;
  std::string log_;
  pid_t pid_ = -1;
};

struct SimRig {
  SimRig() {
    state.clock = clock;
    // Nothing is plugged into this bus, so its listing is empty and the tests reach the simulator
    // by other ids.
    state.hid = std::make_shared<testing::TestBus>();
    state.drive_root = std::filesystem::path(dir.path());
    // Captures `this`, so a rig must stay where it was built. While the phase is "confirm" the
    // job's sleeps take real time, which leaves the test time to press a button.
    clock->real_now = [this] { return state.lock()->firmware.phase == "confirm"; };
  }
  FirmwareJob job() { return state.lock()->firmware; }
  FirmwareJob ended() {
    // The 60 s here are real. A virtual wait of 120 s still fits, because outside the confirm
    // phase it takes next to no time.
    EXPECT_TRUE(eventually([&] { return !job().running; }, std::chrono::seconds(60)));
    return job();
  }
  // The simulator's config buttons: 0 left, 1 right.
  void button(std::uint8_t which, bool down) {
    // The lock is held until the event is injected, so the client checked below is the one used. A
    // failed ASSERT leaves only this helper, not the calling test.
    auto inner = state.lock();
    ASSERT_TRUE(inner->client);
    EXPECT_TRUE(inner->client->device().inject_control(3, which, down ? 1 : 0));
  }

  TempDir dir;
  AppState state = AppState::make_default();
  std::shared_ptr<PersonClock> clock = std::make_shared<PersonClock>();
};

TEST(FirmwareOnKorvenSim, TheVirtualUnitRunsTheAppsOwnFirmware) {
  ::setenv("KORVEN_SIM", KORVEN_SIM_PATH, 1);
  SimRig rig;
  auto connected = commands::connect(rig.state, "virtual");
  ASSERT_TRUE(connected) << connected.error().display();
  ASSERT_EQ(rig.state.lock()->selected_id, std::optional<std::string>("virtual"));
  const Bytes image = korven_image(2);
  // korven-sim takes no firmware over HID, and that is said before the virtual unit's own refusal.
  auto hid = firmware::start_image(rig.state, image, "fw.uf2", Method::Hid);
  ASSERT_FALSE(hid);
  EXPECT_EQ(hid.error().display(), "This device does not accept firmware over Raw HID");
  auto bootsel = firmware::start_image(rig.state, image, "fw.uf2", Method::Bootsel);
  ASSERT_FALSE(bootsel);
  EXPECT_EQ(bootsel.error().display(), "The Virtual device runs the firmware of this Tobrin");
  // Both refusals came before a job was set up: the state still holds a default one.
  EXPECT_EQ(rig.job(), FirmwareJob{});
}

TEST(FirmwareOnKorvenSim, TheUnitsButtonsAnswerTheRestartQuestion) {
  // The rig is declared before the child and so destroyed after it: the simulator has ended before
  // the folder with its log goes away.
  SimRig rig;
  SimChild sim(rig.dir);
  ASSERT_TRUE(sim.serving());
  const std::string id = "socket:127.0.0.1:" + std::to_string(sim.port());
  auto connected = commands::connect(rig.state, id);
  ASSERT_TRUE(connected) << connected.error().display();
  {
    auto inner = rig.state.lock();
    ASSERT_EQ(inner->selected_id, std::optional<std::string>(id));
    EXPECT_FALSE(inner->client->device().description().simulated) << "reached over its socket, as a unit";
  }
  const Bytes image = korven_image(2);

  // Left: cancel.
  ASSERT_TRUE(firmware::start_image(rig.state, image, "fw.uf2", Method::Bootsel));
  ASSERT_TRUE(eventually([&] { return rig.job().phase == "confirm"; }));
  rig.button(0, true);
  FirmwareJob j = rig.ended();
  // Released only after the job has ended, so the left button is up again before the second
  // question is asked.
  rig.button(0, false);
  EXPECT_EQ(j.failed_in, std::optional<std::string>("confirm"));
  EXPECT_EQ(j.message, "Cancelled on KORVEN");

  // Right, held: the unit restarts into its boot ROM; no drive shows up here.
  ASSERT_TRUE(firmware::start_image(rig.state, image, "fw.uf2", Method::Bootsel));
  ASSERT_TRUE(eventually([&] { return rig.job().phase == "confirm"; }));
  rig.button(1, true);
  EXPECT_TRUE(eventually([&] { return sim.log().find("reboot requested: BOOTSEL") != std::string::npos; }))
      << sim.log();
  j = rig.ended();
  EXPECT_EQ(j.failed_in, std::optional<std::string>("waiting_volume"));
  EXPECT_EQ(j.message, "The RPI-RP2 drive did not appear within 120 s");
  // Counted on the fake clock: the whole 120 s pass here well within the 60 real seconds that
  // `ended` allows.
  EXPECT_EQ(j.waited_s, 120u);
  EXPECT_FALSE(rig.state.lock()->selected_id) << "the unit was let go of before the wait";
}

}  // namespace
}  // namespace korven::app
#endif
