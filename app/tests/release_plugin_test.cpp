// What the app does before it becomes a newly installed release.
#include "shell/release_plugin.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "app_process.hpp"
#include "process/spawn.hpp"
#include "device_scripted_unit.hpp"
#include "shell/release_panels.hpp"

namespace korven::app {
namespace {

// korven-sim as the app starts its child; `term_blocked` as a child that inherited the app's signal mask.
pid_t start_sim(const std::string& flash, bool exit_with_parent, bool term_blocked) {
  process::Child sim;
  sim.argv = {KORVEN_SIM_PATH, "--flash", flash, "--serve", "--port", "0"};
  if (exit_with_parent) sim.argv.push_back("--exit-with-parent");
  sim.out = process::Stream::null();
  sim.err = process::Stream::null();
  sim.blocked = term_blocked ? std::vector<int>{SIGTERM} : std::vector<int>{};
  return process::spawn(sim);
}

// posix_spawn returns while the kernel may still be setting up the child's arguments; until then its
// /proc cmdline reads empty and the child could not be told bound or not.
bool arguments_readable(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path, std::ios::binary);
    if (in.get() != std::ifstream::traits_type::eof()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool reaped(pid_t pid) {
  return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(BeforeRestart, EndsTheChildrenThatWaitForTheirParentAndNoOther) {
  apptest::TempDir dir;
  const pid_t unbound = start_sim(dir / "a.bin", false, false);
  const pid_t bound = start_sim(dir / "b.bin", true, false);
  const pid_t deaf = start_sim(dir / "c.bin", true, true);
  ASSERT_GT(unbound, 0);
  ASSERT_GT(bound, 0);
  ASSERT_GT(deaf, 0);
  for (pid_t pid : {unbound, bound, deaf}) ASSERT_TRUE(arguments_readable(pid)) << pid;

  EXPECT_EQ(end_parent_bound_children(std::chrono::milliseconds(500)), 2u);
  EXPECT_TRUE(reaped(bound));
  EXPECT_TRUE(reaped(deaf));
  EXPECT_EQ(waitpid(unbound, nullptr, WNOHANG), 0);  // still running
  kill(unbound, SIGKILL);
  waitpid(unbound, nullptr, 0);
}

// The hand-back is once per process, so it runs in a child of its own.
TEST(BeforeRestart, HandsTheSelectedUnitsLedsAndOledBackOnce) {
  EXPECT_EXIT(
      {
        korven::testing::Scripted unit;
        unit.script->fallback = korven::testing::ok();
        AppState state = AppState::make_default();
        state.lock()->client.emplace(std::move(unit.client));
        before_restart(state);
        release_panels(state);  // the exit's own hand-back, after the restart's
        std::vector<int> sent;
        for (const auto& e : unit.script->log) sent.push_back(e.request.cmd);
        _exit(sent == std::vector<int>{0x32, 0x42} ? 0 : 10 + static_cast<int>(sent.size()));
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korven::app
