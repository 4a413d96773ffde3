#pragma once
// The live bridge in-process: an AppState holding built-in simulated units, pump cycles run by the test
// (so arrivals can wait while the pump is held), and UDP peers on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../core/tests/osc_udp_peers.hpp"
#include "config/config_text.hpp"
#include "device/simulator_device.hpp"
#include "link/system_clock.hpp"
#include "live/bridge_sync.hpp"
#include "live/pump.hpp"
#include "protocol/commands.hpp"
#include "state/app_state.hpp"

namespace korven::app::testing {

using osc::peers::UdpPeer;
using namespace std::chrono_literals;

// A clock that moves only when told.
class ManualClock : public Clock {
 public:
  std::uint64_t now_us() override { return us.load(); }
  void sleep_us(std::uint64_t d) override { us += d; }
  void advance(std::chrono::milliseconds d) { us += static_cast<std::uint64_t>(d.count()) * 1000; }
  std::atomic<std::uint64_t> us{1'000'000};
};

// The built-in simulated unit, with chosen commands timing out, or the whole link lost.
class FlakyUnit : public Device {
 public:
  explicit FlakyUnit(std::string serial, std::shared_ptr<Clock> clock = system_clock())
      : unit_(std::move(clock), default_unit_documents(), std::move(serial)) {}

  Result<Frame, DeviceError> transact(const Frame& request) override {
    ++calls[request.cmd];
    if (lost) return Err{DeviceError::transport("the unit is gone")};
    if (time_out.count(request.cmd)) return Err{DeviceError::timeout()};
    return unit_.transact(request);
  }
  std::optional<Frame> poll_event() override { return lost ? std::nullopt : unit_.poll_event(); }
  // What the unit plays, as USB-MIDI packets; handed out once.
  Bytes take_midi() override { return std::exchange(midi, {}); }
  DeviceDescription description() const override { return unit_.description(); }
  bool inject_control(std::uint8_t kind, std::uint8_t index, std::uint16_t value) override {
    return unit_.inject_control(kind, index, value);
  }
  std::optional<DisplayState> display_state() override { return unit_.display_state(); }

  SimulatorDevice& unit() { return unit_; }

  std::atomic<bool> lost{false};
  std::set<std::uint8_t> time_out;
  std::map<std::uint8_t, int> calls;
  Bytes midi;

 private:
  SimulatorDevice unit_;
};

// The configuration a fresh built-in unit holds.
inline config::Config unit_config(Client& client) {
  auto text = client.read_config();
  EXPECT_TRUE(text) << text.error().display();
  auto read = config::parse_lenient(text ? text.value() : "schema_version = 1\n");
  EXPECT_TRUE(read);
  return read ? read.value().config : config::Config{};
}

class LiveRig {
 public:
  AppState state = AppState::make_default();
  pump::PumpThread thread;

  // Makes a new built-in unit the selected one, OSC on towards `send_port` and receiving on `recv_port`.
  FlakyUnit* select(std::string serial, std::uint16_t send_port, std::uint16_t recv_port,
                    std::shared_ptr<Clock> clock = system_clock()) {
    auto device = std::make_unique<FlakyUnit>(serial, std::move(clock));
    FlakyUnit* raw = device.get();
    auto inner = state.lock();
    inner->client.emplace(std::move(device));
    inner->selected_id = "sim:" + serial;
    inner->serial = serial;
    inner->capabilities = inner->client->capabilities().value();
    config::Config c = unit_config(*inner->client);
    inner->stored = c;
    c.osc.enabled = true;
    c.osc.send_port = send_port;
    c.osc.recv_port = recv_port;
    inner->draft = c;
    (void)sync_bridge(*inner);
    return raw;
  }

  // Adds a built-in unit to the parked ones, OSC on as above; `name` is its stored device name.
  FlakyUnit* park(std::string serial, std::uint16_t send_port, std::uint16_t recv_port,
                  std::string name = {}) {
    auto device = std::make_unique<FlakyUnit>(serial);
    FlakyUnit* raw = device.get();
    Client client(std::move(device));
    config::Config c = unit_config(client);
    if (!name.empty()) c.device.name = name;
    config::Config draft = c;
    draft.osc.enabled = true;
    draft.osc.send_port = send_port;
    draft.osc.recv_port = recv_port;
    auto inner = state.lock();
    Capabilities caps = client.capabilities().value();
    inner->parked.push_back(ParkedDevice{"sim:" + serial,
                                         std::move(client),
                                         serial,
                                         draft,
                                         c,
                                         {},
                                         {},
                                         osc::MappingEngine(osc::MappingSet::make_default()),
                                         {},
                                         std::nullopt,
                                         caps});
    (void)sync_bridge(*inner);
    return raw;
  }

  // Forgets the selected unit as a disconnect does, then brings the bridge in line.
  void drop_selected() {
    auto inner = state.lock();
    inner->client.reset();
    inner->selected_id.reset();
    inner->serial.reset();
    inner->capabilities.reset();
    inner->draft.reset();
    inner->stored.reset();
    inner->events.clear();
    inner->leds.release();
    inner->osc_leds_held = false;
    inner->back_off_until.reset();
    (void)sync_bridge(*inner);
  }

  std::chrono::microseconds cycle() { return pump::cycle(state, thread); }

  // The bridge log so far (kept across calls).
  const std::vector<std::string>& log() {
    for (auto& line : state.lock()->take_log()) log_.push_back(std::move(line));
    return log_;
  }
  bool logged(const std::string& line) {
    const auto& all = log();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  std::size_t count_logged(const std::string& line) {
    const auto& all = log();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
  }
  OscTraffic traffic() {
    OscTraffic got = state.lock()->take_traffic();
    traffic_.accepted.insert(traffic_.accepted.end(), got.accepted.begin(), got.accepted.end());
    traffic_.rejected.insert(traffic_.rejected.end(), got.rejected.begin(), got.rejected.end());
    return traffic_;
  }

  // Cycles the pump until `done` holds or the deadline passes.
  template <typename F>
  bool cycle_until(F&& done, std::chrono::milliseconds limit = 5s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (true) {
      cycle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(2ms);
    }
  }

  // Waits, without running the pump, until the bridge holds `n` arrivals.
  bool queued(std::size_t n, std::chrono::milliseconds limit = 5s) {
    return osc::peers::wait_until(
        [&] {
          auto inner = state.lock();
          return inner->bridge && inner->bridge->queued() >= n;
        },
        limit);
  }

  std::uint16_t bridge_port() {
    auto inner = state.lock();
    return inner->bridge ? inner->bridge->local_port() : 0;
  }

 private:
  std::vector<std::string> log_;
  OscTraffic traffic_;
};

}  // namespace korven::app::testing
