// The stand-in units through korven-app's test routes: a firmware update over HID and one through the boot
// drive under --drive-root, followed to the end as the page follows them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_process.hpp"

namespace korven::apptest {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Gives each test its own app with the test routes on and its own empty folder for the boot drive.
// A test plugs a unit, starts an update through the app's commands, and then polls the job until
// it is done.
class StandInApp : public testing::Test {
 protected:
  void SetUp() override {
    AppOptions o;
    o.test_hooks = true;
    o.args = {"--drive-root", drive.path(), "--midi", "none"};
    // A value set in the shell that runs the tests must not reach the app and change which units
    // it offers.
    o.unset_env = {"KORVEN_SIM"};
    app = std::make_unique<AppProcess>(o);
    // A fatal failure in SetUp keeps the test body from running against an app that did not start.
    ASSERT_TRUE(app->ok()) << app->failure();
  }

  Reply post(const std::string& route, const json& body) { return app->request("POST", route, body.dump()); }

  // Plugs a stand-in and waits until the USB watch has made it the selected unit.
  void plug(const json& unit) {
    ASSERT_EQ(post("/test/hid/plug", unit).status, 200);
    const auto until = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < until) {
      json c = json_of(app->invoke("connection_get"));
      // The version is no object until a unit has answered, and the serial number shows that it is
      // this unit and not one selected earlier.
      if (c.is_object() && c["version"].is_object() && c["version"]["serial"] == unit["serial"]) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // This leaves only plug, not the test, which is why callers wrap plug in
    // ASSERT_NO_FATAL_FAILURE.
    FAIL() << "the stand-in was not taken up";
  }

  std::vector<int> image(const std::string& version, int blocks) {
    Reply r = post("/test/firmware/image", {{"version", version}, {"blocks", blocks}});
    EXPECT_EQ(r.status, 200) << r.body;
    // The command takes the image as a JSON array of numbers. Reading through unsigned char turns
    // the byte 0xFF into 255, where a signed char would give -1.
    return std::vector<int>(reinterpret_cast<const unsigned char*>(r.body.data()),
                            reinterpret_cast<const unsigned char*>(r.body.data()) + r.body.size());
  }

  // The record once the job ends, and every phase it showed on the way, in order.
  std::pair<json, std::vector<std::string>> follow() {
    std::vector<std::string> phases;
    json job;
    // If time runs out, the last record seen is returned and the caller's check of ok reports it.
    const auto until = Clock::now() + std::chrono::seconds(40);
    while (Clock::now() < until) {
      job = json_of(app->invoke("firmware_status"));
      const std::string phase = job.value("phase", "");
      // Only changes are noted. A phase shorter than the 10 ms between polls can be missed, so the
      // tests ask for an order of certain phases and not for an exact list.
      if (phases.empty() || phases.back() != phase) phases.push_back(phase);
      if (job["done"] == true) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {job, phases};
  }

  // Declared before the app, so it is destroyed after it and the folder outlasts the app that uses
  // it.
  TempDir drive;
  std::unique_ptr<AppProcess> app;
};

// True if the wanted words occur in this order, with others allowed between them: for a, b, c, d
// the wanted b, d passes and d, b does not.
bool in_order(const std::vector<std::string>& seen, const std::vector<std::string>& wanted) {
  auto at = seen.begin();
  for (const std::string& w : wanted) {
    at = std::find(at, seen.end(), w);
    if (at == seen.end()) return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += w + " ";
  return out;
}

TEST_F(StandInApp, OverHidItRestartsOffTheBusAndIsTakenUpAgainOnItsNewFirmware) {
  ASSERT_NO_FATAL_FAILURE(plug({{"path", "hid-s"}, {"serial", "STANDIN0000001"}, {"stand_in", true}}));
  const json c = json_of(app->invoke("connection_get"));
  EXPECT_EQ(c["version"]["firmware"], "0.11.4");
  EXPECT_EQ(c["description"]["simulated"], false);

  for (const json& body :
       {json::object(), json{{"version", "1.5.0"}, {"blocks", 0}},
        json{{"version", "1.5.0"}, {"blocks", 4097}}, json{{"version", "1.5.0"}, {"blocks", "8"}}})
    EXPECT_EQ(post("/test/firmware/image", body).status, 400) << body.dump();
  // Without a block count the route makes 256 blocks of 512 bytes, the block size of UF2.
  EXPECT_EQ(post("/test/firmware/image", {{"version", "1.5.0"}}).body.size(), 256u * 512);
  const std::vector<int> bytes = image("1.5.0", 8);
  ASSERT_EQ(bytes.size(), 8u * 512);
  Reply started =
      app->invoke("firmware_start_image",
                  json{{"name", "KORVEN-firmware-1.5.0.uf2"}, {"image", bytes}, {"method", "hid"}}.dump());
  ASSERT_EQ(started.status, 200) << started.body;
  auto [job, phases] = follow();
  EXPECT_EQ(job["ok"], true) << job.dump();
  EXPECT_EQ(job["version_before"], "0.11.4");
  EXPECT_EQ(job["version_after"], "0.11.5");
  // A second off the bus: the wait for the device is always seen.
  EXPECT_TRUE(in_order(phases, {"waiting_device", "done"})) << joined(phases);
  EXPECT_EQ(json_of(app->invoke("connection_get"))["version"]["firmware"], "0.11.5");
}

TEST_F(StandInApp, WithoutFirmwareOverHidItTakesTheImageOffTheTestsBootDrive) {
  ASSERT_NO_FATAL_FAILURE(
      plug({{"path", "hid-b"}, {"serial", "STANDIN0000002"}, {"stand_in", true}, {"flags_off", 64}}));
  // flags_off cleared bit 64, the capability that the hid method depends on.
  EXPECT_EQ(json_of(app->invoke("connection_get"))["capabilities"]["flags"].get<int>() & 64, 0);
  // The refusal comes from the start call itself and leaves no job behind that would block the
  // second start.
  Reply refused = app->invoke(
      "firmware_start_image",
      json{{"name", "KORVEN-firmware-1.5.0.uf2"}, {"image", image("1.5.0", 4)}, {"method", "hid"}}.dump());
  EXPECT_EQ(json_of(refused)["message"], "This device does not accept firmware over Raw HID") << refused.body;

  Reply started = app->invoke(
      "firmware_start_image",
      json{{"name", "KORVEN-firmware-1.5.0.uf2"}, {"image", image("1.5.0", 4)}, {"method", "bootsel"}}
          .dump());
  ASSERT_EQ(started.status, 200) << started.body;
  auto [job, phases] = follow();
  EXPECT_EQ(job["ok"], true) << job.dump();
  EXPECT_EQ(job["version_after"], "0.11.5");
  EXPECT_TRUE(in_order(phases, {"waiting_volume", "copying", "waiting_device", "done"})) << joined(phases);
  // The unit's drive has to disappear when it restarts, or the next update would find an old one.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(drive.path()) / "Volumes" / "RPI-RP2"));
}

}  // namespace
}  // namespace korven::apptest
