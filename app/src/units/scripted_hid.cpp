#include "units/scripted_hid.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <thread>

#include "device/simulator_device.hpp"
#include "link/system_clock.hpp"

namespace korven::app {

struct ScriptedHid::Fake {
  explicit Fake(Unit u) : unit(std::move(u)), sim(system_clock(), default_unit_documents(), unit.serial) {}

  std::mutex mutex;
  Unit unit;
  SimulatorDevice sim;
  std::deque<Report> pending;  // replies and events not yet read
  std::vector<Frame> received;
  bool gone = false;
};

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_record(const std::string& file, ByteView report) {
  std::string line;
  for (std::uint8_t b : report) {
    line += kHex[b >> 4];
    line += kHex[b & 0xF];
  }
  std::ofstream(file, std::ios::app) << line << '\n';
}

class FakeHandle : public HidHandle {
 public:
  explicit FakeHandle(std::shared_ptr<ScriptedHid::Fake> fake) : fake_(std::move(fake)) {}

  int write(ByteView buffer) override {
    std::lock_guard lock(fake_->mutex);
    if (fake_->gone) return -1;
    // Report id 0 first, as hidapi takes it.
    const ByteView report = buffer.size() == kHidWriteSize ? buffer.subspan(1) : buffer;
    auto frame = Frame::from_report(report);
    if (!frame) return static_cast<int>(buffer.size());  // a unit ignores what it cannot read
    fake_->received.push_back(*frame);
    if (fake_->unit.record_to) append_record(*fake_->unit.record_to, report);
    auto reply = fake_->sim.transact(*frame);
    if (reply) {
      if (auto bytes = reply->to_report()) fake_->pending.push_back(*bytes);
    }
    return static_cast<int>(buffer.size());
  }

  int read_timeout(std::uint8_t* buffer, std::size_t length, int milliseconds) override {
    {
      std::lock_guard lock(fake_->mutex);
      if (fake_->gone) return -1;
      if (fake_->pending.empty()) {
        if (auto event = fake_->sim.poll_event()) {
          if (auto bytes = event->to_report()) fake_->pending.push_back(*bytes);
        }
      }
      if (!fake_->pending.empty()) {
        const Report r = fake_->pending.front();
        fake_->pending.pop_front();
        const std::size_t n = std::min(length, r.size());
        std::copy_n(r.begin(), n, buffer);
        return static_cast<int>(n);
      }
    }
    // Nothing comes later but the unit's own events: wait a little, not the whole time-out.
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(milliseconds, 2)));
    return 0;
  }

  std::string error() override { return "The device has been disconnected"; }

 private:
  std::shared_ptr<ScriptedHid::Fake> fake_;
};

}  // namespace

void ScriptedHid::plug(Unit unit) {
  auto fake = std::make_shared<Fake>(unit);
  std::lock_guard lock(mutex_);
  if (auto old = units_.find(unit.path); old != units_.end()) {
    std::lock_guard old_lock(old->second->mutex);
    old->second->gone = true;
  }
  if (std::find(order_.begin(), order_.end(), unit.path) == order_.end()) order_.push_back(unit.path);
  units_[unit.path] = std::move(fake);
}

bool ScriptedHid::unplug(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = std::find(order_.begin(), order_.end(), path);
  if (it == order_.end()) return false;
  order_.erase(it);
  std::lock_guard unit_lock(units_[path]->mutex);
  units_[path]->gone = true;
  return true;
}

std::vector<Frame> ScriptedHid::received(const std::string& path) const {
  std::shared_ptr<Fake> fake;
  {
    std::lock_guard lock(mutex_);
    auto it = units_.find(path);
    if (it == units_.end()) return {};
    fake = it->second;
  }
  std::lock_guard lock(fake->mutex);
  return fake->received;
}

Result<std::vector<HidInfo>, std::string> ScriptedHid::enumerate() {
  std::lock_guard lock(mutex_);
  std::vector<HidInfo> out;
  for (const std::string& path : order_) {
    const Unit& u = units_.at(path)->unit;
    out.push_back({u.path, 0x2E8A, 0x10C4, u.serial, std::string("ostrelwerk"), u.product, 0xFF60, 0x61});
  }
  return out;
}

std::size_t ScriptedHid::opens(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = opens_.find(path);
  return it == opens_.end() ? 0 : it->second;
}

Result<std::unique_ptr<HidHandle>, std::string> ScriptedHid::open(const std::string& path) {
  std::lock_guard lock(mutex_);
  ++opens_[path];
  if (std::find(order_.begin(), order_.end(), path) == order_.end())
    return Err{std::string("No such device")};
  std::shared_ptr<Fake> fake = units_.at(path);
  std::lock_guard unit_lock(fake->mutex);
  if (fake->unit.open_error) return Err{*fake->unit.open_error};
  return std::unique_ptr<HidHandle>(std::make_unique<FakeHandle>(fake));
}

}  // namespace korven::app
