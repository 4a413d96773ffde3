/*
 * Turns each datagram into an arrival, holding either its messages or the decoder's error text,
 * and queues arrivals under one mutex until a drain takes them all.
 */
#include "osc/inbox.hpp"

#include "osc/codec.hpp"

namespace korven::osc {

Arrival arrival_of(ByteView datagram, Endpoint from, Instant at) {
  auto packet = decode(datagram);
  if (!packet) return Arrival{from, at, packet.error().display()};
  return Arrival{from, at, flatten(packet.value())};
}

void Inbox::push(Arrival arrival) {
  std::shared_ptr<Wake> wake;
  {
    std::lock_guard lock(mutex_);
    while (queue_.size() >= kCapacity) {
      queue_.pop_front();
      dropped.fetch_add(1);
    }
    queue_.push_back(std::move(arrival));
    // Copied under the lock but raised after it, so a woken drainer does not meet a mutex still
    // held here.
    wake = wake_;
  }
  if (wake) wake->raise();
}

void Inbox::set_wake(std::shared_ptr<Wake> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

std::vector<Arrival> Inbox::drain() {
  std::deque<Arrival> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(queue_);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

std::size_t Inbox::size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace korven::osc
