/*
 * Drives the USB link code against a scripted HID backend and a fake clock, so no test needs
 * hardware or real waiting. A test fills a shared script with interfaces, errors and reports; the
 * fake backend hands out handles that play the reports back and record what the link writes and
 * how long it asks to wait. Time moves only when a fake read moves it, which lets the tests check
 * retries and time-outs to the microsecond. Script changes take effect at the next call, because
 * backend and handles refer to the script instead of copying it.
 */
#include <gtest/gtest.h>

#include <deque>

#include "device_scripted_unit.hpp"
#include "link/hid_device.hpp"

namespace korven {
namespace {

using testing::FakeClock;

// What the fake handle hands out on a read.
struct ReadItem {
  // Error makes the read return -1; Nothing uses up one whole time-out, which is how a test places
  // a pause between two reports.
  enum Kind { Report, Error, Nothing } kind = Report;
  Bytes bytes;
};

// Must outlive the backend and the handles, which keep references to it. The clock is shared with
// the device under test, so time spent in a fake read counts against that device's deadlines.
struct HidScript {
  std::vector<HidInfo> interfaces;
  std::optional<std::string> enumerate_error;
  std::optional<std::string> open_error;
  // Successful opens only: a path refused through open_error is not noted.
  std::vector<std::string> opened;
  std::vector<Bytes> writes;
  std::deque<ReadItem> reads;
  std::vector<int> read_timeouts;
  bool write_fails = false;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

class FakeHandle : public HidHandle {
 public:
  explicit FakeHandle(HidScript& s) : s_(s) {}
  int write(ByteView buffer) override {
    // A failed write leaves no trace in writes, so that list counts just what went out.
    if (s_.write_fails) return -1;
    s_.writes.emplace_back(buffer.begin(), buffer.end());
    return static_cast<int>(buffer.size());
  }
  int read_timeout(std::uint8_t* buffer, std::size_t length, int ms) override {
    s_.read_timeouts.push_back(ms);
    // An exhausted script behaves like a silent device, so a test of time-outs need not queue
    // anything.
    if (s_.reads.empty() || s_.reads.front().kind == ReadItem::Nothing) {
      if (!s_.reads.empty()) s_.reads.pop_front();
      s_.clock->now += static_cast<std::uint64_t>(ms) * 1000;  // waited the whole time-out
      return 0;
    }
    ReadItem item = std::move(s_.reads.front());
    s_.reads.pop_front();
    if (item.kind == ReadItem::Error) return -1;
    // A delivered report costs 1 ms whatever time-out was asked for; the clock counts
    // microseconds.
    s_.clock->now += 1000;
    const std::size_t n = std::min(length, item.bytes.size());
    std::copy_n(item.bytes.begin(), n, buffer);
    return static_cast<int>(n);
  }
  std::string error() override { return "device gone"; }

 private:
  HidScript& s_;
};

class FakeBackend : public HidBackend {
 public:
  explicit FakeBackend(HidScript& s) : s_(s) {}
  Result<std::vector<HidInfo>, std::string> enumerate() override {
    if (s_.enumerate_error) return Err{*s_.enumerate_error};
    return s_.interfaces;
  }
  Result<std::unique_ptr<HidHandle>, std::string> open(const std::string& path) override {
    if (s_.open_error) return Err{*s_.open_error};
    s_.opened.push_back(path);
    return std::unique_ptr<HidHandle>(std::make_unique<FakeHandle>(s_));
  }

 private:
  HidScript& s_;
};

// The default page and usage are the pair the filter accepts, so a test names them only to be
// turned away. A nullopt stands for a string the interface does not report.
HidInfo iface(std::string path, std::optional<std::string> manufacturer, std::optional<std::string> product,
              std::uint16_t page = 0xFF60, std::uint16_t usage = 0x61) {
  return {std::move(path), 0x2E8A, 0x10C4, "S1", std::move(manufacturer), std::move(product), page, usage};
}

// The result of to_report is used unchecked, so the payload must fit a frame: 60 bytes at most.
Bytes report(std::uint8_t cmd, std::uint8_t seq, Bytes payload, std::uint8_t status = 0) {
  auto r = Frame{cmd, seq, status, std::move(payload)}.to_report();
  return Bytes(r->begin(), r->end());
}

TEST(IoHid, EnumerationFilter) {
  HidScript s;
  // With the right page and usage, either string is enough: "a" passes by manufacturer alone, "i"
  // by product alone. Case counts, which rules out "c" and "g"; "e" and "f" have good strings but
  // the wrong page or usage.
  s.interfaces = {
      iface("a", "ostrelwerk", std::nullopt),
      iface("b", "Someone", "KORVEN Tobrin"),
      iface("c", "Someone", "korven"),
      iface("d", std::nullopt, "KORV"),
      iface("e", "ostrelwerk", "KORVEN", 0xFF00, 0x61),
      iface("f", "ostrelwerk", "KORVEN", 0xFF60, 0x01),
      iface("g", "Ostrelwerk", "Pad"),
      iface("h", std::nullopt, std::nullopt),
      iface("i", std::nullopt, "KORVEN"),
  };
  FakeBackend backend(s);
  auto found = enumerate(backend);
  ASSERT_TRUE(found);
  std::vector<std::string> paths;
  for (const auto& c : *found) paths.push_back(c.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "b", "i"}));
  EXPECT_EQ(found->front().product, "");
  EXPECT_EQ(found->front().manufacturer, "ostrelwerk");

  auto dev = HidDevice::open(found->front(), backend, s.clock);
  ASSERT_TRUE(dev);
  // An interface without a product string is described as "raw hid" instead of by an empty name.
  EXPECT_EQ((*dev)->description(), (DeviceDescription{"raw hid", "2E8A:10C4", "a", false}));
  auto named = HidDevice::open(found->at(1), backend, s.clock);
  EXPECT_EQ((*named)->description().product, "KORVEN Tobrin");

  s.enumerate_error = "no hid";
  EXPECT_EQ(enumerate(backend).error(), DeviceError::transport("no hid"));
}

TEST(IoHid, OpeningByPath) {
  HidScript s;
  s.interfaces = {iface("/dev/hidraw1", "x", "KORVEN"), iface("/dev/hidraw2", "x", "other")};
  FakeBackend backend(s);
  EXPECT_TRUE(HidDevice::open_path("/dev/hidraw1", backend, s.clock));
  // Listed but not a KORVEN, and below not listed at all: both give the same error, and the opened
  // list shows that neither path reached the backend.
  EXPECT_EQ(HidDevice::open_path("/dev/hidraw2", backend, s.clock).error(), DeviceError::not_found());
  EXPECT_EQ(HidDevice::open_path("/dev/hidraw9", backend, s.clock).error().display(),
            "no KORVEN found on USB");
  EXPECT_EQ(s.opened, std::vector<std::string>{"/dev/hidraw1"});

  auto first = HidDevice::open_first(backend, s.clock);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->candidate().path, "/dev/hidraw1");

  // The explicit length of 12 keeps the NUL and the three characters after it. The fake backend
  // would accept this path, so the error has to come from the device code's own check.
  HidCandidate with_nul{std::string("/dev/hid\0raw", 12), "", "", "", 0, 0};
  EXPECT_EQ(HidDevice::open(with_nul, backend, s.clock).error().kind, DeviceError::Kind::Transport);
  s.open_error = "permission denied";
  EXPECT_EQ(HidDevice::open_first(backend, s.clock).error().display(), "transport failed: permission denied");
  // open_error is still set, yet the answer is not found: without a candidate, no open is tried.
  s.interfaces.clear();
  EXPECT_EQ(HidDevice::open_first(backend, s.clock).error(), DeviceError::not_found());
}

// Member order matters: the backend is built on the script, and the device, declared last, is
// destroyed before both.
struct Opened {
  HidScript s;
  FakeBackend backend{s};
  std::unique_ptr<HidDevice> dev;
  Opened() {
    s.interfaces = {iface("p", "ostrelwerk", "KORVEN")};
    dev = std::move(HidDevice::open_first(backend, s.clock)).value();
  }
};

TEST(IoHid, UnansweredRequestIsTriedThreeTimes) {
  Opened o;
  const Frame request{0x01, 9, 0, {}};
  const std::uint64_t start = o.s.clock->now;
  auto reply = o.dev->transact(request);
  EXPECT_EQ(reply.error(), DeviceError::timeout());
  // Three tries of 200 ms each, as no read returns anything.
  EXPECT_EQ(o.s.clock->now - start, 600'000u);
  ASSERT_EQ(o.s.writes.size(), 3u);
  for (const auto& w : o.s.writes) EXPECT_EQ(w, o.s.writes[0]);
  // A zero byte goes ahead of the 64-byte report, which moves the sequence number from index 1 to
  // index 2.
  EXPECT_EQ(o.s.writes[0].size(), 65u);
  EXPECT_EQ(o.s.writes[0][0], 0);
  EXPECT_EQ(o.s.writes[0][2], 9);

  o.s.writes.clear();
  const std::uint64_t slow_start = o.s.clock->now;
  EXPECT_EQ(o.dev->transact_slow(request).error(), DeviceError::timeout());
  EXPECT_EQ(o.s.writes.size(), 1u);
  // A slow request is written once and waits 5 s for its answer, with no second try.
  EXPECT_EQ(o.s.clock->now - slow_start, 5'000'000u);
}

TEST(IoHid, RepliesEventsAndStaleReports) {
  Opened o;
  // On the way to its reply the request keeps the event for later and skips the answer to sequence
  // 4.
  o.s.reads = {{ReadItem::Report, report(0x60, 255, {2, 3})},
               {ReadItem::Report, report(0x01, 4, {})},
               {ReadItem::Report, report(0x03, 5, {7})}};
  auto reply = o.dev->transact(Frame{0x03, 5, 0, {}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->payload, Bytes{7});
  // A late reply of an earlier try of the same request still counts.
  o.s.reads = {{ReadItem::Nothing, {}},
               {ReadItem::Report, report(0x60, 255, {4})},
               {ReadItem::Report, report(0x03, 6, {})}};
  EXPECT_TRUE(o.dev->transact(Frame{0x03, 6, 0, {}}));
  EXPECT_EQ(o.s.writes.size(), 3u) << "one write, then a second try";

  o.s.reads = {{ReadItem::Report, report(0x60, 255, {5})}, {ReadItem::Report, report(0x60, 3, {6})}};
  // Events set aside during the two requests come out first, in order of arrival, before anything
  // new is read.
  EXPECT_EQ(o.dev->poll_event()->payload, (Bytes{2, 3}));
  EXPECT_EQ(o.dev->poll_event()->payload, Bytes{4});
  EXPECT_EQ(o.dev->poll_event()->payload, Bytes{5});
  EXPECT_EQ(o.dev->poll_event(), std::nullopt) << "a non-event report is dropped";
  EXPECT_EQ(o.dev->poll_event(), std::nullopt);
  // Polling asks for a zero time-out, so it never holds up its caller.
  EXPECT_EQ(o.s.read_timeouts.back(), 0);
  o.s.reads = {{ReadItem::Error, {}}};
  EXPECT_EQ(o.dev->poll_event(), std::nullopt);
}

TEST(IoHid, EventsWaitingAreBoundedDroppingTheOldest) {
  Opened o;
  const std::size_t flood = EventQueue::kMaxPending + 76;
  // Each event carries its index, so the first one kept tells how many were lost: 0 to 75 go, 76
  // stays. The slow request leaves the flood time to arrive at 1 ms a report.
  for (std::size_t i = 0; i < flood; ++i)
    o.s.reads.push_back({ReadItem::Report, report(0x60, 255, {static_cast<std::uint8_t>(i), 0})});
  o.s.reads.push_back({ReadItem::Report, report(0x03, 7, {1})});
  ASSERT_TRUE(o.dev->transact_slow(Frame{0x03, 7, 0, {}}));
  EXPECT_EQ(o.dev->pending_events(), EventQueue::kMaxPending);
  EXPECT_EQ(o.dev->dropped_events(), 76u);
  EXPECT_EQ(o.dev->poll_event()->payload, (Bytes{76, 0}));  // the oldest kept
}

TEST(IoHid, MalformedReportsAndFailuresEndTheRequestAtOnce) {
  Opened o;
  Bytes bad = report(0x01, 1, {});
  // Index 3 holds the payload length; 61 is one more than fits after the 4-byte header.
  bad[3] = 61;
  o.s.reads = {{ReadItem::Report, bad}};
  EXPECT_EQ(o.dev->transact(Frame{0x01, 1, 0, {}}).error(),
            DeviceError::frame_error(FrameError::header_length(61)));
  EXPECT_EQ(o.s.writes.size(), 1u);

  o.s.reads = {{ReadItem::Report, Bytes(20, 0)}};
  EXPECT_EQ(o.dev->transact(Frame{0x01, 2, 0, {}}).error(),
            DeviceError::frame_error(FrameError::report_length(20)));

  o.s.reads = {{ReadItem::Error, {}}};
  EXPECT_EQ(o.dev->transact(Frame{0x01, 3, 0, {}}).error(), DeviceError::transport("device gone"));

  o.s.writes.clear();
  // An oversized payload is refused while the frame is built, before anything is written.
  EXPECT_EQ(o.dev->transact(Frame{0x01, 3, 0, Bytes(61, 0)}).error(),
            DeviceError::frame_error(FrameError::payload_too_long(61)));
  EXPECT_TRUE(o.s.writes.empty());

  // Sending succeeds with no reply queued, since it does not wait for one.
  EXPECT_TRUE(o.dev->send(Frame{0x33, 4, 0, {3, 19}}));
  EXPECT_EQ(o.s.writes.size(), 1u);
  o.s.write_fails = true;
  EXPECT_EQ(o.dev->send(Frame{0x33, 5, 0, {}}).error(), DeviceError::transport("device gone"));
  EXPECT_EQ(o.dev->transact(Frame{0x01, 6, 0, {}}).error(), DeviceError::transport("device gone"));
}

// Operations that need a simulated unit fall back to false, an empty list or nullopt on a USB
// link.
TEST(IoHid, DefaultsForVirtualOnlyOperations) {
  Opened o;
  EXPECT_FALSE(o.dev->inject_control(0, 1, 100));
  EXPECT_FALSE(o.dev->inject_raw(0, 1, 100));
  EXPECT_FALSE(o.dev->inject_firmware(Bytes(512, 0)));
  EXPECT_TRUE(o.dev->take_midi().empty());
  EXPECT_EQ(o.dev->display_state(), std::nullopt);
}

}  // namespace
}  // namespace korven
