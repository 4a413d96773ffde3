/*
 * Finds matching HID interfaces, opens one through a HidBackend and exchanges frames with it. Both
 * lookups enumerate first and end in HidDevice::open, which ties the handle to a clock. Requests
 * run through exchange, which reads reports until one carries the request's sequence number and
 * sets events aside in events_; poll_event empties that same queue before it reads the handle.
 */
#include "link/hid_device.hpp"

#include <cstdio>

#include "kp_protocol.h"
#include "link/system_clock.hpp"

namespace korven {

// Both usage values must match; after that an exact manufacturer or a product prefix is enough, so
// an interface reporting neither string is refused.
bool is_korven_interface(const HidInfo& info) {
  if (info.usage_page != KP_USAGE_PAGE || info.usage != KP_USAGE) return false;
  if (info.manufacturer && *info.manufacturer == "ostrelwerk") return true;
  return info.product && info.product->starts_with("KORVEN");
}

Result<std::vector<HidCandidate>, DeviceError> enumerate(HidBackend& backend) {
  auto all = backend.enumerate();
  if (!all) return Err{DeviceError::transport(all.error())};
  std::vector<HidCandidate> out;
  for (const HidInfo& info : *all) {
    if (!is_korven_interface(info)) continue;
    out.push_back({info.path, info.product.value_or(""), info.manufacturer.value_or(""),
                   info.serial.value_or(""), info.vendor_id, info.product_id});
  }
  return out;
}

Result<std::unique_ptr<HidDevice>, DeviceError> HidDevice::open(const HidCandidate& candidate,
                                                                HidBackend& backend,
                                                                std::shared_ptr<Clock> clock) {
  // A C string ends at its first NUL, so such a path could be cut short and name something else.
  if (auto nul = candidate.path.find('\0'); nul != std::string::npos)
    return Err{DeviceError::transport("path holds a NUL byte at position " + std::to_string(nul))};
  auto handle = backend.open(candidate.path);
  if (!handle) return Err{DeviceError::transport(handle.error())};
  // The deadlines in exchange need a clock, so a null one is replaced here.
  if (!clock) clock = system_clock();
  return std::unique_ptr<HidDevice>(new HidDevice(candidate, std::move(handle).value(), std::move(clock)));
}

Result<std::unique_ptr<HidDevice>, DeviceError> HidDevice::open_first(HidBackend& backend,
                                                                      std::shared_ptr<Clock> clock) {
  auto found = enumerate(backend);
  if (!found) return Err{std::move(found).error()};
  if (found->empty()) return Err{DeviceError::not_found()};
  return open(found->front(), backend, std::move(clock));
}

Result<std::unique_ptr<HidDevice>, DeviceError> HidDevice::open_path(const std::string& path,
                                                                     HidBackend& backend,
                                                                     std::shared_ptr<Clock> clock) {
  auto found = enumerate(backend);
  if (!found) return Err{std::move(found).error()};
  // Only a path that enumeration lists is opened, which keeps other HID interfaces out even when
  // their path is known.
  for (const HidCandidate& c : *found)
    if (c.path == path) return open(c, backend, std::move(clock));
  return Err{DeviceError::not_found()};
}

Result<std::optional<Frame>, DeviceError> HidDevice::read_report(std::uint64_t timeout_us) {
  std::uint8_t buf[kReportSize] = {};
  // Rounded down to whole milliseconds: 1999 us waits 1 ms and 999 us does not wait at all. The
  // cap below keeps a long wait within int.
  const std::uint64_t ms = timeout_us / 1000;
  const int n = handle_->read_timeout(buf, sizeof buf, ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms));
  if (n < 0) return Err{DeviceError::transport(handle_->error())};
  // Silence is no error; the empty optional ends the current try in exchange, which then sends
  // again or times out.
  if (n == 0) return std::optional<Frame>{};
  auto frame = Frame::from_report(ByteView(buf, static_cast<std::size_t>(n)));
  if (!frame) return Err{DeviceError::frame_error(frame.error())};
  return std::optional<Frame>{std::move(frame).value()};
}

Result<Frame, DeviceError> HidDevice::transact_within(const Frame& request, std::uint64_t per_try_us,
                                                      int tries) {
  // Encoded once, so every try writes the same bytes and sequence number, and a late answer to an
  // earlier try still counts.
  auto buffer = request.to_hid_write_buffer();
  if (!buffer) return Err{DeviceError::frame_error(buffer.error())};
  return exchange(
      request, per_try_us, tries, events_, [this] { return clock_->now_us(); },
      [&](const Frame&) -> Status<DeviceError> {
        if (handle_->write(*buffer) < 0) return Err{DeviceError::transport(handle_->error())};
        return Unit{};
      },
      [this](std::uint64_t timeout_us) { return read_report(timeout_us); });
}

Result<Frame, DeviceError> HidDevice::transact(const Frame& request) {
  return transact_within(request, KP_NORMAL_TIMEOUT_MS * 1000ull, KP_NORMAL_ATTEMPTS);
}

Result<Frame, DeviceError> HidDevice::transact_slow(const Frame& request) {
  return transact_within(request, KP_SLOW_TIMEOUT_MS * 1000ull, KP_SLOW_ATTEMPTS);
}

std::optional<Frame> HidDevice::poll_event() {
  // A wait of 0 only picks up what has already arrived. A failed read looks the same as no event
  // here.
  return next_event(events_, 0, [this](std::uint64_t timeout_us) { return read_report(timeout_us); });
}

Status<DeviceError> HidDevice::send(const Frame& frame) {
  auto buffer = frame.to_hid_write_buffer();
  if (!buffer) return Err{DeviceError::frame_error(buffer.error())};
  if (handle_->write(*buffer) < 0) return Err{DeviceError::transport(handle_->error())};
  return Unit{};
}

DeviceDescription HidDevice::description() const {
  std::string product = candidate_.product;
  if (product.empty()) {
    // Room for nine characters and the NUL: ids 0x12 and 0xAB give "0012:00AB".
    char ids[10];
    std::snprintf(ids, sizeof ids, "%04X:%04X", candidate_.vendor_id, candidate_.product_id);
    product = ids;
  }
  return {"raw hid", product, candidate_.path, false};
}

}  // namespace korven
