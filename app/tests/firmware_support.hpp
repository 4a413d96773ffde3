/*
 * Builds small firmware images and plays the USB side of the firmware job tests without hardware.
 * A test plugs a scripted unit in under a path; listing shows the plugged paths, and opening one
 * gives a handle that shares the slot behind it. Frames written to a handle go to the unit, and
 * its answers queue in that handle until they are read. Unplugging a path, or plugging over it,
 * marks the old slot as gone, which open handles notice at their next call. A test that passes the
 * same unit in again gets its kept state back behind a new slot.
 */
#pragma once
// Helpers of the firmware job tests: KORVEN images in UF2 form, and a USB bus of scripted units behind the
// HID seam. A unit keeps its state while unplugged, as its flash does across a restart.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/hid_backend.hpp"
#include "protocol/frame.hpp"
#include "units_support.hpp"

namespace korven::app::testing {

// `blocks` UF2 blocks of RP2040 flash, numbered in order, the model string in the first.
inline Bytes korven_image(std::size_t blocks) {
  Bytes out;
  for (std::size_t i = 0; i < blocks; ++i) {
    Bytes block;
    push_u32(block, 0x0A324655);
    push_u32(block, 0x9E5D5157);
    push_u32(block, 0x00002000);
    // Each block carries 256 bytes, so the addresses run on without gaps: block 2 lands at
    // 0x10000200.
    push_u32(block, static_cast<std::uint32_t>(0x10000000 + 256 * i));
    push_u32(block, 256);
    push_u32(block, static_cast<std::uint32_t>(i));
    push_u32(block, static_cast<std::uint32_t>(blocks));
    push_u32(block, 0xE48BFF56);
    const std::string text = i == 0 ? "OSWK-0002 firmware" : "block " + std::to_string(i);
    block.insert(block.end(), text.begin(), text.end());
    while (block.size() < 32 + 256) block.push_back(static_cast<std::uint8_t>(block.size() * 7 + i));
    // The header takes 32 bytes and text plus filler the next 256; zeros then run up to offset
    // 508, where the closing magic completes the 512 bytes of a UF2 block.
    block.resize(508, 0);
    push_u32(block, 0x0AB16F30);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

class TestBus : public HidBackend {
 public:
  struct Slot {
    std::string serial;
    std::shared_ptr<ScriptedUnit> unit;
    // Goes from false to true once and never back, so a handle from before an unplug stays dead
    // after a replug. Atomic because handles read it without the bus lock.
    std::atomic<bool> gone = false;
  };

  // Called at the start of every listing (without any lock of the bus held).
  std::function<void()> on_enumerate;

  std::shared_ptr<ScriptedUnit> plug(const std::string& path, const std::string& serial,
                                     std::shared_ptr<ScriptedUnit> unit = nullptr) {
    if (!unit) unit = std::make_shared<ScriptedUnit>(serial);
    std::lock_guard lock(mutex_);
    if (auto old = slots_.find(path); old != slots_.end()) old->second->gone = true;
    auto slot = std::make_shared<Slot>();
    slot->serial = serial;
    slot->unit = unit;
    slots_[path] = slot;
    // A path plugged again moves to the end; left in place it would be listed twice.
    std::erase(order_, path);
    order_.push_back(path);
    return unit;
  }

  void unplug(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (auto it = slots_.find(path); it != slots_.end()) it->second->gone = true;
    slots_.erase(path);
    std::erase(order_, path);
  }

  Result<std::vector<HidInfo>, std::string> enumerate() override {
    // Runs before the lock is taken because the hook may call `plug` or `unplug`, which lock the
    // same non-recursive mutex.
    if (on_enumerate) on_enumerate();
    std::lock_guard lock(mutex_);
    std::vector<HidInfo> out;
    for (const std::string& path : order_)
      out.push_back({path, 0x2E8A, 0x10C4, slots_.at(path)->serial, std::string("ostrelwerk"),
                     std::string("KORVEN"), 0xFF60, 0x61});
    return out;
  }

  Result<std::unique_ptr<HidHandle>, std::string> open(const std::string& path) override {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(path);
    if (it == slots_.end()) return Err{std::string("No such device")};
    return std::unique_ptr<HidHandle>(std::make_unique<Handle>(it->second));
  }

 private:
  class Handle : public HidHandle {
   public:
    explicit Handle(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    int write(ByteView buffer) override {
      if (slot_->gone) return -1;
      // A buffer of the full write size has one byte in front of the report, which is dropped; any
      // other size is taken as the bare report.
      const ByteView report = buffer.size() == kHidWriteSize ? buffer.subspan(1) : buffer;
      auto frame = Frame::from_report(report);
      // Bytes that don't parse as a frame still count as written, and simply get no reply.
      if (!frame) return static_cast<int>(buffer.size());
      auto reply = slot_->unit->transact(*frame);
      if (reply) {
        if (auto bytes = reply->to_report()) pending_.push_back(*bytes);
      }
      return static_cast<int>(buffer.size());
    }
    int read_timeout(std::uint8_t* buffer, std::size_t length, int /*milliseconds*/) override {
      // Queued replies come out first, even after an unplug; only an empty queue reports the loss
      // or polls the unit for an event. The timeout is ignored, so 0 comes back at once when there
      // is nothing to read.
      if (pending_.empty()) {
        if (slot_->gone) return -1;
        if (auto event = slot_->unit->poll_event())
          if (auto bytes = event->to_report()) pending_.push_back(*bytes);
      }
      if (pending_.empty()) return 0;
      const Report r = pending_.front();
      pending_.pop_front();
      const std::size_t n = std::min(length, r.size());
      std::copy_n(r.begin(), n, buffer);
      return static_cast<int>(n);
    }
    std::string error() override { return "The device has been disconnected"; }

   private:
    std::shared_ptr<Slot> slot_;
    std::deque<Report> pending_;
  };

  std::mutex mutex_;
  // Holds the same paths as `slots_`, in plugging order, which the map would lose by sorting. Both
  // change together under `mutex_`.
  std::vector<std::string> order_;
  std::map<std::string, std::shared_ptr<Slot>> slots_;
};

}  // namespace korven::app::testing
