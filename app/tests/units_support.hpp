#pragma once
// Helpers of the units tests: a clock that moves only when told, a unit whose exchanges are recorded or
// scripted, and opening built-in simulated units straight into an Inner.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <unistd.h>

#include "device/device.hpp"
#include "device/simulator_device.hpp"
#include "link/system_clock.hpp"
#include "state/app_state.hpp"

namespace korven::app::testing {

// Sleeping moves it forward at once, so a wait of 40 s takes no time.
class FakeClock : public Clock {
 public:
  std::uint64_t now_us() override { return now.load(); }
  void sleep_us(std::uint64_t us) override { now += us; }
  std::atomic<std::uint64_t> now{1'000'000'000};
};

// A unit whose every request is recorded (by command byte) and may be answered by a script first; what the
// script leaves alone goes to a built-in simulated unit.
class ScriptedUnit : public Device {
 public:
  using Script = std::function<std::optional<Frame>(const Frame&)>;

  explicit ScriptedUnit(std::string serial = "SIM0000000000099")
      : sim_(system_clock(), default_unit_documents(), std::move(serial)),
        log_(std::make_shared<std::vector<std::uint8_t>>()) {}

  Result<Frame, DeviceError> transact(const Frame& request) override {
    note_caller();
    log_->push_back(request.cmd);
    if (script) {
      if (auto answer = script(request)) return *answer;
    }
    return sim_.transact(request);
  }
  std::optional<Frame> poll_event() override {
    note_caller();
    if (!events.empty()) {
      Frame e = std::move(events.front());
      events.pop_front();
      return e;
    }
    return sim_.poll_event();
  }
  DeviceDescription description() const override { return sim_.description(); }
  bool inject_control(std::uint8_t kind, std::uint8_t index, std::uint16_t value) override {
    return sim_.inject_control(kind, index, value);
  }
  bool inject_firmware(ByteView image) override { return sim_.inject_firmware(image); }

  // The command bytes sent so far; shared, so it outlives the unit.
  std::shared_ptr<std::vector<std::uint8_t>> log() const { return log_; }

  // The kernel thread ids of every thread that has talked to the unit.
  std::set<pid_t> callers() const {
    std::lock_guard<std::mutex> hold(callers_mutex_);
    return callers_;
  }

  Script script;
  std::deque<Frame> events;  // handed out before the simulated unit's own

 private:
  void note_caller() {
    std::lock_guard<std::mutex> hold(callers_mutex_);
    callers_.insert(::gettid());
  }

  mutable std::mutex callers_mutex_;
  std::set<pid_t> callers_;
  SimulatorDevice sim_;
  std::shared_ptr<std::vector<std::uint8_t>> log_;
};

inline Frame reply_to(const Frame& request, std::uint8_t status, Bytes payload = {}) {
  return Frame{request.cmd, request.seq, status, std::move(payload)};
}

// A built-in simulated unit opened and filled in as `connect` does, without the page's involvement.
inline std::string open_sim(Inner& inner) {
  (void)inner.park_selected();
  std::string id = inner.connect_simulator();
  inner.serial = inner.client->version()->serial;
  inner.capabilities = *inner.client->capabilities();
  return id;
}

}  // namespace korven::app::testing
