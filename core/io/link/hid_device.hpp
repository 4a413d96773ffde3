/*
 * Gives one USB unit the Device interface over a HidHandle that a HidBackend opens. enumerate()
 * lists the matching interfaces as HidCandidate values, and a HidDevice then comes from one of
 * three static functions. Since the constructor is private, those functions are the only way in
 * from outside, and they report failure as a DeviceError in place of a device. Each device owns
 * its handle and its event queue, while the clock may be shared with other holders.
 */
#pragma once
// A unit on USB, reached through its vendor-defined raw HID interface.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "device/clock.hpp"
#include "device/device.hpp"
#include "link/exchange.hpp"
#include "link/hid_backend.hpp"

namespace korven {

struct HidCandidate {
  std::string path;
  std::string product;
  std::string manufacturer;
  std::string serial;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;

  // Compares all six fields, path included, so two units with the same ids and strings but
  // different paths count as different candidates.
  bool operator==(const HidCandidate&) const = default;
};

// Whether an interface belongs to a unit: by its usage and USB strings, never by vendor or product id.
bool is_korven_interface(const HidInfo& info);

// The matching interfaces in enumeration order.
Result<std::vector<HidCandidate>, DeviceError> enumerate(HidBackend& backend = hidapi_backend());

class HidDevice : public Device {
 public:
  static Result<std::unique_ptr<HidDevice>, DeviceError> open(const HidCandidate& candidate,
                                                              HidBackend& backend = hidapi_backend(),
                                                              std::shared_ptr<Clock> clock = nullptr);
  static Result<std::unique_ptr<HidDevice>, DeviceError> open_first(HidBackend& backend = hidapi_backend(),
                                                                    std::shared_ptr<Clock> clock = nullptr);
  static Result<std::unique_ptr<HidDevice>, DeviceError> open_path(const std::string& path,
                                                                   HidBackend& backend = hidapi_backend(),
                                                                   std::shared_ptr<Clock> clock = nullptr);

  // Nothing when no report arrived in time.
  Result<std::optional<Frame>, DeviceError> read_report(std::uint64_t timeout_us);
  Result<Frame, DeviceError> transact_within(const Frame& request, std::uint64_t per_try_us, int tries);

  Result<Frame, DeviceError> transact(const Frame& request) override;
  Result<Frame, DeviceError> transact_slow(const Frame& request) override;
  std::optional<Frame> poll_event() override;
  Status<DeviceError> send(const Frame& frame) override;
  DeviceDescription description() const override;

  // The reference points into the device and is good only while the device lives.
  const HidCandidate& candidate() const { return candidate_; }
  std::size_t pending_events() const { return events_.size(); }
  std::uint64_t dropped_events() const { return events_.dropped(); }

 private:
  // Becomes the sole owner of the handle it is given. It has no way to report an error, which
  // leaves that to the static functions.
  HidDevice(HidCandidate candidate, std::unique_ptr<HidHandle> handle, std::shared_ptr<Clock> clock)
      : candidate_(std::move(candidate)), handle_(std::move(handle)), clock_(std::move(clock)) {}

  HidCandidate candidate_;
  EventQueue events_;
  std::unique_ptr<HidHandle> handle_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace korven
