// Reports, events, unit records and firmware images as a peer might send them, and requests as a host
// might send them to the built-in simulated unit.
#include <cstddef>
#include <cstdint>

#include "device/calibration_snapshot.hpp"
#include "device/capabilities.hpp"
#include "device/device_event.hpp"
#include "device/device_status.hpp"
#include "device/simulator_device.hpp"
#include "device/version_info.hpp"
#include "protocol/frame.hpp"
#include "protocol/reply_status.hpp"
#include "protocol/uf2.hpp"

namespace {

// Sleeping only advances the counter and returns at once, so waits through this clock take no real
// time and an input replays the same way.
struct StepClock : korven::Clock {
  std::uint64_t now = 0;
  std::uint64_t now_us() override { return now; }
  void sleep_us(std::uint64_t us) override { now += us; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korven;
  const ByteView input(data, size);
  (void)uf2::check_korven(input);

  auto clock = std::make_shared<StepClock>();
  SimulatorDevice unit(clock, UnitDocuments{});
  // Each piece needs at least two bytes, since piece[0] and piece[1] are read below: 65 input
  // bytes give one piece and the last byte is dropped.
  for (std::size_t at = 0; at + 1 < size; at += 64) {
    const ByteView piece = input.subspan(at, std::min<std::size_t>(64, size - at));
    if (auto frame = Frame::from_report(piece)) {
      (void)DeviceEvent::decode(*frame);
      (void)VersionInfo::decode(frame->payload);
      (void)Capabilities::decode(frame->payload);
      (void)DeviceStatus::decode(frame->payload);
      (void)CalibrationSnapshot::decode(frame->payload);
      (void)detail_for(frame->status, frame->payload);
    }
    // Built straight from the bytes, so pieces that from_report refuses still reach the unit as
    // requests.
    Frame request{piece[0], piece[1], 0, Bytes(piece.begin() + 2, piece.end())};
    if (request.payload.size() > kMaxPayload) request.payload.resize(kMaxPayload);
    auto reply = unit.transact(request);
    // Whatever the request, the unit must answer, echo its command and keep the payload within the
    // bound.
    if (!reply || reply->cmd != request.cmd || reply->payload.size() > kMaxPayload) __builtin_trap();
    // Moves time by up to 2.55 s (255 * 10000 us) before polling, so time-driven events can fall
    // due.
    clock->now += piece[0] * 10000u;
    (void)unit.poll_event();
  }
  return 0;
}
