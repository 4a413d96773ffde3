// The pump's outgoing half: a scripted unit hands the pump N control events per pass, pump_once turns them
// into OSC and sends them to a real UDP receiver on loopback. Beside it, a bare loop sends the same number
// of datagrams with sendto. Then 1000 events/s in passes of 10 ms, timing each datagram's arrival at the
// receiver from the start of its pass. Goals: the pump at 0.8x the bare send or more, p99 added latency
// under 0.5 ms.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "config/config_text.hpp"
#include "device/simulator_device.hpp"
#include "link/system_clock.hpp"
#include "live/bridge_sync.hpp"
#include "live/pump.hpp"
#include "osc/codec.hpp"
#include "state/app_state.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using korven::Frame;

// The built-in unit answers commands; its events come from a script the benchmark fills per pass.
class ScriptedUnit : public korven::Device {
 public:
  explicit ScriptedUnit(std::string serial)
      : unit_(korven::system_clock(), korven::default_unit_documents(), serial) {}
  // Requests go straight to the built-in unit, so the client's capability and configuration reads
  // in main get real answers; only events are replaced.
  korven::Result<Frame, korven::DeviceError> transact(const Frame& request) override {
    return unit_.transact(request);
  }
  // Hands out the script front first and reports nothing once it is empty, so one pass can take no
  // more events than feed queued for it. Events waiting inside unit_ do not come out here;
  // report_of fetches those.
  std::optional<Frame> poll_event() override {
    if (script.empty()) return std::nullopt;
    Frame f = std::move(script.front());
    script.pop_front();
    return f;
  }
  korven::DeviceDescription description() const override { return unit_.description(); }

  // The report the unit itself sends for a control moved to `value`.
  std::optional<Frame> report_of(std::uint8_t kind, std::uint8_t index, std::uint16_t value) {
    if (!unit_.inject_control(kind, index, value)) return std::nullopt;
    return unit_.poll_event();
  }

  // Filled by main through a plain pointer while the client owns the device; the pump empties it
  // on the same thread, so it has no lock.
  std::deque<Frame> script;

 private:
  korven::SimulatorDevice unit_;
};

// With port 0 the kernel picks the port, and getsockname writes the choice back into `at`; that is
// how callers learn it. Returns -1 when the address cannot be bound.
int udp_socket(std::uint16_t port, sockaddr_in& at) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  at = sockaddr_in{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(port);
  // Asks for 8 MiB (8 << 20 = 8388608 bytes), of which the kernel may grant less. A pass of 1000
  // events sends in one burst, and UDP drops what finds the buffer full.
  int big = 8 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return -1;
  socklen_t len = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  return fd;
}

// Binds to a port the kernel picks, notes its number and closes the socket again, so that the
// number can be bound by whoever it is handed to.
std::uint16_t free_port() {
  sockaddr_in at{};
  int fd = udp_socket(0, at);
  const std::uint16_t port = ntohs(at.sin_port);
  ::close(fd);
  return port;
}

// Counts datagrams and notes when each one arrived.
class Receiver {
 public:
  Receiver() { fd_ = udp_socket(0, at_); }
  ~Receiver() {
    stop();
    ::close(fd_);
  }
  std::uint16_t port() const { return ntohs(at_.sin_port); }
  const sockaddr_in& address() const { return at_; }

  // The thread wakes at least every 20 ms even when nothing arrives, to look at running_ again;
  // this bounds how long stop waits on a quiet socket.
  void start() {
    running_ = true;
    thread_ = std::thread([this] {
      char buf[2048];
      while (running_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        // Empties the socket without blocking: recv returns -1 when nothing is left, and the
        // thread goes back to poll.
        while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
          // Taken before the counter and the lock, so that waiting for the mutex is not added to
          // the arrival time.
          const auto now = Steady::now();
          ++count;
          // Off during the throughput rounds, which would otherwise pay for a lock and a stored
          // time point per datagram.
          if (stamping) {
            std::lock_guard lock(mutex_);
            arrivals_.push_back(now);
          }
        }
      }
    });
  }
  // May be called twice, as main and then the destructor do: the second call finds nothing to
  // join. The join has to come before the socket is closed, since the thread polls it.
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  // Returns a copy, so the caller can walk it while the thread still runs.
  std::vector<Steady::time_point> arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

  std::atomic<std::uint64_t> count{0};
  std::atomic<bool> stamping{false};

 private:
  int fd_ = -1;
  sockaddr_in at_{};
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Steady::time_point> arrivals_;
};

// Sorts its own copy and takes the element at the truncated index, without interpolation: for 3000
// values and p = 0.99, 0.99 * 2999 = 2969.01 gives index 2969.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  return v[at];
}

}  // namespace

int main() {
  using namespace korven;
  using namespace korven::app;

  // Started first because its port goes into the draft's OSC settings below.
  Receiver receiver;
  receiver.start();

  AppState state = AppState::make_default();
  auto inner = state.lock();
  auto device = std::make_unique<ScriptedUnit>("SIM0000000000001");
  // Taken before the move, since `device` is empty afterwards; valid as long as the client keeps
  // the unit.
  ScriptedUnit* unit = device.get();
  inner->client.emplace(std::move(device));
  inner->selected_id = "sim:SIM0000000000001";
  inner->serial = "SIM0000000000001";
  inner->capabilities = inner->client->capabilities().value();
  auto text = inner->client->read_config();
  auto read = config::parse_lenient(text ? text.value() : "schema_version = 1\n");
  if (!read) {
    std::fprintf(stderr, "the built-in unit's configuration did not read\n");
    return 1;
  }
  inner->stored = read.value().config;
  // Only the draft gets the OSC settings; the stored configuration stays as it was read. They have
  // to be in place before sync_bridge runs.
  config::Config draft = read.value().config;
  draft.osc.enabled = true;
  draft.osc.host = "127.0.0.1";
  draft.osc.send_port = receiver.port();
  draft.osc.recv_port = free_port();
  inner->draft = draft;
  (void)sync_bridge(*inner);
  if (!inner->bridge) {
    std::fprintf(stderr, "no bridge\n");
    return 1;
  }
  (void)pump::pump_once(*inner);  // the announcement

  // Every fader and knob, swinging end to end, so each event is a change worth sending.
  std::vector<Frame> reports;
  // The value is the outer loop, so the list holds all controls at 0 and then all at 4095: at most
  // 2 * 2 * 4 = 16 reports. Played in a circle, it moves a control to its other end each time it
  // comes up.
  for (std::uint16_t value : {std::uint16_t{0}, std::uint16_t{4095}})
    for (std::uint8_t kind = 0; kind < 2; ++kind)
      for (std::uint8_t index = 1; index <= 4; ++index)
        if (auto f = unit->report_of(kind, index, value)) reports.push_back(*f);
  while (unit->poll_event()) {
  }
  if (reports.empty()) {
    std::fprintf(stderr, "the unit gave no reports\n");
    return 1;
  }
  // Runs on across passes and rounds. With 16 reports, a pass of 100 ends on report 3 and the next
  // starts on report 4; starting again at 0 would repeat values the controls already have.
  std::size_t next = 0;
  auto feed = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) unit->script.push_back(reports[next++ % reports.size()]);
  };

  std::printf("pump_once to a UDP receiver on loopback, built-in unit scripted, default mapping\n");
  std::vector<Bytes> datagrams;
  for (std::size_t per_pass : {std::size_t{100}, std::size_t{1000}}) {
    // Both rounds play 200000 events: 2000 passes of 100, then 200 passes of 1000.
    const std::size_t passes = 200000 / per_pass;
    std::uint64_t messages = 0;
    std::uint64_t errors = 0;
    Steady::duration spent{};
    for (std::size_t p = 0; p < passes; ++p) {
      // Queued before the clock starts, so that copying the frames is not charged to the pump.
      feed(per_pass);
      const auto t0 = Steady::now();
      auto pass = pump::pump_once(*inner);
      spent += Steady::now() - t0;
      // Counts messages sent, not events played; the bare loop below sends this same number.
      messages += pass.value().sent.size();
      errors += pass.value().errors.size();
    }
    const double secs = std::chrono::duration<double>(spent).count();
    const double pump_rate = static_cast<double>(messages) / secs;

    // The same datagrams by a bare loop.
    if (datagrams.empty()) {
      // Encoded once, ahead of the timed loop, so that the bare figure holds the cost of sendto
      // and not of encoding.
      datagrams.push_back(osc::encode(osc::Message{"/korven/fader/1", {osc::Arg::float32(0.503937f)}}));
      datagrams.push_back(osc::encode(osc::Message{"/korven/fader/1/raw", {osc::Arg::int32(64)}}));
    }
    sockaddr_in from{};
    int fd = udp_socket(0, from);
    const sockaddr_in to = receiver.address();
    const auto b0 = Steady::now();
    for (std::uint64_t i = 0; i < messages; ++i) {
      const Bytes& d = datagrams[i % datagrams.size()];
      ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    const double bare_secs = std::chrono::duration<double>(Steady::now() - b0).count();
    ::close(fd);
    // Both rates share the same message count, so their ratio is the inverse of the times: 0.8x
    // means the pump took 1.25 times as long.
    const double bare_rate = static_cast<double>(messages) / bare_secs;
    std::printf(
        "  %4zu events/pass: %8llu messages (%llu errors)  pump %9.0f msg/s  bare sendto %9.0f msg/s  "
        "pump/bare %.2fx  (goal >= 0.8x)\n",
        per_pass, static_cast<unsigned long long>(messages), static_cast<unsigned long long>(errors),
        pump_rate, bare_rate, pump_rate / bare_rate);
  }

  // Added latency at 1000 events/s: 10 events per 10 ms pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The pause above gives the receiver time to work off the throughput rounds, whose datagrams
  // should not be timed.
  receiver.stamping = true;
  std::vector<Steady::time_point> starts;
  constexpr int kPasses = 300;
  for (int p = 0; p < kPasses; ++p) {
    feed(10);
    // After feed and right before the pump, so that the latency covers the pass itself. The times
    // are appended in rising order, which the search below relies on.
    starts.push_back(Steady::now());
    (void)pump::pump_once(*inner);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  receiver.stamping = false;
  std::vector<double> added_us;
  for (Steady::time_point a : receiver.arrivals()) {
    // Finds the first start later than the arrival; the one before it is the pass the datagram is
    // counted to. With starts at 0, 10 and 20 ms, an arrival at 10.2 ms gives 200 us. This holds
    // while latencies stay below the 10 ms or more between passes.
    auto it = std::upper_bound(starts.begin(), starts.end(), a);
    // Arrived before the first pass, so there is no start to measure from.
    if (it == starts.begin()) continue;
    added_us.push_back(std::chrono::duration<double, std::micro>(a - *(it - 1)).count());
  }
  std::printf(
      "  1000 events/s: %zu datagrams timed; arrival - pass start p50 %.1f us, p99 %.1f us "
      "(goal p99 < 500 us)\n",
      added_us.size(), percentile(added_us, 0.5), percentile(added_us, 0.99));
  receiver.stop();
  return 0;
}
