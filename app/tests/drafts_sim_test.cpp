// Drafts written to a real korven-sim child through the real korven-app, then read back from the
// simulator's flash image once the app has stopped.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "app_process.hpp"
#include "process/spawn.hpp"
#include "big_config.hpp"
#include "config/config_json.hpp"
#include "util/crc32.hpp"

namespace korven::apptest {
namespace {

#ifdef KORVEN_SIM_PATH

// The app learns from this environment variable which simulator binary to start, so the tests run
// against the one they were built with.
AppOptions with_sim() {
  AppOptions o;
  o.env["KORVEN_SIM"] = KORVEN_SIM_PATH;
  return o;
}

// The image lies under the app's own config home, so the path is valid only for this AppProcess.
std::string flash_of(const AppProcess& app) {
  return app.config_home() + "/app.ostrelwerk.korven-tobrin/virtual-flash.bin";
}

// Runs korven-sim on a flash image with console verbs; its log.
std::string sim_log(const TempDir& dir, const std::string& flash, const std::string& verbs) {
  const std::string scenario = dir / "verbs.txt";
  // The temporary stream is closed at the end of the statement, so the verbs are on disk before
  // the simulator opens the file.
  std::ofstream(scenario) << verbs;
  const std::string out = dir / "sim-out.txt";
  process::Child sim;
  sim.argv = {KORVEN_SIM_PATH, "--flash", flash, "--scenario", scenario};
  sim.out = process::Stream::file(out);
  const pid_t pid = process::spawn(sim);
  int status = 0;
  // Waits for the simulator to exit, since the output file is complete only then.
  waitpid(pid, &status, 0);
  std::stringstream ss;
  ss << std::ifstream(out).rdbuf();
  return ss.str();
}

// Eight upper-case digits padded with zeros, so 0x1A2B gives 00001A2B. The ninth byte of the
// buffer is for the terminating NUL.
std::string hex8(std::uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

class DraftsOnSim : public testing::Test {
 protected:
  // Every test starts connected to the virtual unit. A failed ASSERT here keeps the test body from
  // running.
  void SetUp() override {
    ASSERT_TRUE(app.ok()) << app.failure();
    Reply r = app.invoke("connect", R"({"target":"virtual"})");
    ASSERT_EQ(r.status, 200) << r.body;
  }

  nlohmann::json draft() {
    Reply r = app.invoke("config_get");
    EXPECT_EQ(r.status, 200) << r.body;
    return json_of(r);
  }
  Reply set(const nlohmann::json& config) {
    return app.invoke("config_set", nlohmann::json{{"config", config}}.dump());
  }

  AppProcess app{with_sim()};
  TempDir dir;
};

TEST_F(DraftsOnSim, AWholeWriteLandsInTheSimulatorsFlash) {
  nlohmann::json config = draft()["config"];
  config["device"]["name"] = "Stage Left";
  // Presets are numbered from 1 in answers and from 0 in the JSON array, so index 1 comes back as
  // 2 in changed_presets.
  config["preset"][1]["name"] = "SecondOne";
  Reply r = set(config);
  ASSERT_EQ(r.status, 200) << r.body;
  nlohmann::json d = json_of(r);
  EXPECT_EQ(d["dirty"], true);
  EXPECT_EQ(d["changed_presets"], nlohmann::json::array({2}));
  EXPECT_EQ(d["changed_global"], true);
  // Kept because the simulator later reports the length and CRC of what it stored, and both must
  // match this exact text.
  const std::string toml = d["toml"];

  r = app.invoke("config_commit");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"reenumerating":false})");
  EXPECT_EQ(draft()["dirty"], false);

  // The app has to be stopped first: sim_log starts another simulator on the same image file.
  ASSERT_EQ(app.stop(std::chrono::seconds(30)), 0) << app.stderr_text();
  const std::string log = sim_log(dir, flash_of(app), "config\nconfig-grep SecondOne\n");
  EXPECT_NE(log.find("config " + std::to_string(toml.size()) + " bytes crc=" + hex8(crc32(toml)) +
                     " preset=1 name=Stage Left"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("config-grep name = \"SecondOne\""), std::string::npos) << log;
}

TEST_F(DraftsOnSim, OnePresetIsWrittenWithTheDraftsOtherSections) {
  nlohmann::json config = draft()["config"];
  // Picks a value that differs from the current one, 81 if it is 80 and otherwise 80, so the draft
  // is sure to change.
  const int brightness = config["led"]["brightness"].get<int>() == 80 ? 81 : 80;
  config["led"]["brightness"] = brightness;
  config["preset"][2]["name"] = "ThirdOne";
  config["preset"][4]["name"] = "FifthOne";
  ASSERT_EQ(set(config).status, 200);
  // Counts from 1: this writes the preset at index 2 together with the brightness, and leaves the
  // one at index 4 in the draft.
  Reply r = app.invoke("config_commit_slot", R"({"n":3})");
  ASSERT_EQ(r.status, 200) << r.body;
  // Preset 3 is no longer listed, while preset 5 still waits to be written.
  EXPECT_EQ(draft()["changed_presets"], nlohmann::json::array({5}));

  ASSERT_EQ(app.stop(std::chrono::seconds(30)), 0) << app.stderr_text();
  // Both new names end in One\" as the TOML writes them, so the pattern would find FifthOne as
  // well if it had been written.
  const std::string log = sim_log(dir, flash_of(app), "config-grep brightness\nconfig-grep One\"\n");
  EXPECT_NE(log.find("config-grep brightness = " + std::to_string(brightness)), std::string::npos) << log;
  EXPECT_NE(log.find("ThirdOne"), std::string::npos) << log;
  EXPECT_EQ(log.find("FifthOne"), std::string::npos) << log;
}

TEST_F(DraftsOnSim, OtherCommandsAreAnsweredDuringALongWrite) {
  // About 100 KB: some 1800 chunks.
  const std::string big = config::serialize_json_text(app::testing::big_config());
  Reply r = set(nlohmann::json::parse(big));
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(json_of(r)["report"]["errors"].empty()) << r.body;
  std::atomic<bool> done{false};
  // The write blocks its caller until it is finished, so it gets a thread and a client of its own,
  // with a read timeout of 60 seconds to cover it.
  std::thread writer([&] {
    auto client = app.new_client();
    client->set_read_timeout(60, 0);
    (void)client->Post("/invoke/config_commit", app.session(), "{}",
                       "application/json");
    done = true;
  });
  // The unit itself says the write is under way when the answer comes from between two of its steps.
  bool answered_mid_write = false;
  auto client = app.new_client();
  // Ends at the first answer given during the write, or when the write is over. In the second case
  // the flag stays false and the test fails.
  while (!done && !answered_mid_write) {
    auto got = client->Post("/invoke/connection_get", app.session(), "{}",
                            "application/json");
    if (!got || got->status != 200) continue;
    nlohmann::json c = nlohmann::json::parse(got->body, nullptr, false);
    answered_mid_write = c["status"]["state"] == "ConfigWrite";
  }
  // Joined before the check, because the thread uses done and app by reference.
  writer.join();
  EXPECT_TRUE(answered_mid_write);
}

#endif

}  // namespace
}  // namespace korven::apptest
