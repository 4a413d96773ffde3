/*
 * Stands in for a real unit so that tests can choose each reply and inspect each request. A test
 * fills a shared script, the device takes answers from it and logs the frames, and the client owns
 * the device. Because the test and the device share the script, it can be changed and read between
 * calls. The fake clock lets waiting code run without real delay.
 */
#pragma once
// A unit for tests: answers requests from a script and logs every frame it was given.
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "device/client.hpp"
#include "device/clock.hpp"
#include "device/device.hpp"
#include "protocol/bytes.hpp"

namespace korven::testing {

// Little-endian 32-bit words, as the unit sends them.
inline Bytes u32s(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (auto v : values) push_u32(out, v);
  return out;
}

// Sleeping returns at once and moves the time forward. The slept total counts sleeps alone, so a
// test can change the time directly without affecting it.
class FakeClock : public Clock {
 public:
  std::uint64_t now_us() override { return now; }
  void sleep_us(std::uint64_t us) override {
    now += us;
    slept += us;
  }
  std::uint64_t now = 1'000'000;
  std::uint64_t slept = 0;
};

// Records which device method carried the frame.
enum class Via { Normal, Slow, Send };

struct Exchange {
  Frame request;
  Via via;
  std::uint64_t at_us;
};

using Answer = std::function<Result<Frame, DeviceError>(const Frame&)>;

// Copies command and sequence number from the request, so the reply matches it. The payload is
// captured by value, which lets the answer outlive this call and serve repeatedly as a fallback.
inline Answer ok(Bytes payload = {}) {
  return [payload](const Frame& r) -> Result<Frame, DeviceError> { return Frame{r.cmd, r.seq, 0, payload}; };
}
inline Answer with_status(std::uint8_t status, Bytes payload = {}) {
  return [=](const Frame& r) -> Result<Frame, DeviceError> { return Frame{r.cmd, r.seq, status, payload}; };
}
inline Answer fail(DeviceError e) {
  return [e](const Frame&) -> Result<Frame, DeviceError> { return Err{e}; };
}

struct Script {
  std::deque<Answer> answers;
  Answer fallback;  // used once the queue is empty; none: Timeout
  std::vector<Exchange> log;
  std::deque<Frame> events;
  // Not owned, so the clock must outlive its use here. Without one, log entries carry time 0.
  FakeClock* clock = nullptr;

  std::vector<Frame> requests(std::uint8_t cmd) const {
    std::vector<Frame> out;
    for (const auto& e : log)
      if (e.request.cmd == cmd) out.push_back(e.request);
    return out;
  }
};

class ScriptedDevice : public Device {
 public:
  explicit ScriptedDevice(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  Result<Frame, DeviceError> transact(const Frame& request) override { return answer(request, Via::Normal); }
  Result<Frame, DeviceError> transact_slow(const Frame& request) override {
    return answer(request, Via::Slow);
  }
  // No reply is expected, so a timeout, which is also what an empty script gives, counts as
  // success. Other errors pass through. A send still uses up a queued answer.
  Status<DeviceError> send(const Frame& frame) override {
    auto reply = answer(frame, Via::Send);
    if (!reply && reply.error().kind != DeviceError::Kind::Timeout) return Err{reply.error()};
    return Unit{};
  }
  std::optional<Frame> poll_event() override {
    if (script_->events.empty()) return std::nullopt;
    Frame f = script_->events.front();
    script_->events.pop_front();
    return f;
  }
  DeviceDescription description() const override { return {"scripted", "scripted unit", "script", false}; }

 private:
  Result<Frame, DeviceError> answer(const Frame& request, Via via) {
    // Logged before an answer is chosen, so frames that fail are in the log too.
    script_->log.push_back({request, via, script_->clock ? script_->clock->now : 0});
    if (script_->answers.empty()) {
      if (script_->fallback) return script_->fallback(request);
      return Err{DeviceError::timeout()};
    }
    // Taken off the queue before it runs, so an answer may itself add to the queue.
    Answer next = std::move(script_->answers.front());
    script_->answers.pop_front();
    return next(request);
  }

  std::shared_ptr<Script> script_;
};

// A Client over a fresh script.
struct Scripted {
  // Must stay declared before the client, whose initializer uses it.
  std::shared_ptr<Script> script = std::make_shared<Script>();
  Client client{std::make_unique<ScriptedDevice>(script)};
};

}  // namespace korven::testing
