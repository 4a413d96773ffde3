#pragma once
// What every transport does the same way: one request answered by the report with its sequence number,
// events set aside on the way in a bounded queue, a quiet try sent again.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "device/device_error.hpp"
#include "protocol/frame.hpp"
#include "util/result.hpp"

namespace korven {

// Events that arrived while a request waited. Past the bound the oldest is dropped and counted, so a unit
// that floods us while nobody polls cannot grow memory without limit.
class EventQueue {
 public:
  static constexpr std::size_t kMaxPending = 1024;

  void push(Frame frame) {
    if (pending_.size() >= kMaxPending) {
      pending_.pop_front();
      ++dropped_;
    }
    pending_.push_back(std::move(frame));
  }
  std::optional<Frame> pop() {
    if (pending_.empty()) return std::nullopt;
    Frame f = std::move(pending_.front());
    pending_.pop_front();
    return f;
  }
  std::size_t size() const { return pending_.size(); }
  std::uint64_t dropped() const { return dropped_; }

 private:
  std::deque<Frame> pending_;
  std::uint64_t dropped_ = 0;
};

// send(request) -> Status<DeviceError>; read(timeout_us) -> Result<std::optional<Frame>, DeviceError>;
// now() -> microseconds. A report with another sequence number is a stale reply and dropped.
template <class Now, class Send, class Read>
Result<Frame, DeviceError> exchange(const Frame& request, std::uint64_t per_try_us, int tries,
                                    EventQueue& events, Now now, Send send, Read read) {
  for (int attempt = 1;; ++attempt) {
    if (auto sent = send(request); !sent) return Err{std::move(sent).error()};
    const std::uint64_t deadline = now() + per_try_us;
    for (std::uint64_t t = now(); t < deadline; t = now()) {
      auto report = read(deadline - t);
      if (!report) return Err{std::move(report).error()};
      if (!*report) break;
      Frame& frame = **report;
      if (frame.seq == kEventSeq)
        events.push(std::move(frame));
      else if (frame.seq == request.seq)
        return std::move(frame);
    }
    if (attempt >= tries) return Err{DeviceError::timeout()};
  }
}

// The oldest event set aside, else one read with the given wait; a reply that turns up here is stale.
template <class Read>
std::optional<Frame> next_event(EventQueue& events, std::uint64_t wait_us, Read read) {
  if (auto queued = events.pop()) return queued;
  auto report = read(wait_us);
  if (report && *report && (*report)->seq == kEventSeq) return std::move(**report);
  return std::nullopt;
}

}  // namespace korven
