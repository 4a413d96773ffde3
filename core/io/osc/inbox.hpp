#pragma once
// What the receiver threads read, waiting for the pump. Bounded: a flood between two pump passes costs the
// oldest arrivals, which are counted, never memory without end.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "osc/endpoint.hpp"
#include "osc/instant.hpp"
#include "osc/packet.hpp"
#include "protocol/bytes.hpp"
#include "sync/wake.hpp"

namespace korven::osc {

// One received datagram: its messages in packet order, or "undecodable packet: {}".
struct Arrival {
  Endpoint from;
  Instant at;
  std::variant<std::vector<Message>, std::string> content;
};

// Decodes one datagram into an arrival.
Arrival arrival_of(ByteView datagram, Endpoint from, Instant at);

class Inbox {
 public:
  static constexpr std::size_t kCapacity = 4096;

  // The newest always gets in; beyond the capacity the oldest goes and is counted in `dropped`.
  void push(Arrival arrival);
  // Every queued arrival, oldest first.
  std::vector<Arrival> drain();
  std::size_t size() const;
  // Reads and resets the loss count in one step, so no loss is lost or told twice.
  std::uint64_t take_dropped() { return dropped.exchange(0); }
  // Raised after every push, so whoever drains need not poll.
  void set_wake(std::shared_ptr<Wake> wake);

  std::atomic<std::uint64_t> dropped{0};
  // What the system says it dropped on the receive socket before the inbox saw it (its running total).
  std::atomic<std::uint64_t> kernel_dropped{0};

 private:
  mutable std::mutex mutex_;
  std::deque<Arrival> queue_;
  std::shared_ptr<Wake> wake_;
};

}  // namespace korven::osc
