/*
 * Turns messages arriving on the MIDI service's thread into timestamped events that another thread
 * collects in batches. open() finds the port by label, then connects a callback that shares the
 * queue; each message is decoded, stamped and offered, and take() empties the queue under the same
 * mutex.
 */
#include "midi/midi_monitor.hpp"

#include <chrono>

#include "midi/midi_ports.hpp"

namespace korven::midi {
namespace {

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which would become a huge number when cast to
  // unsigned.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

void EventQueue::offer(MidiEvent event) {
  std::lock_guard lock(mu_);
  // The newest event is the one lost: with 4096 waiting, the next is dropped and the older ones
  // stay.
  if (closed_ || events_.size() >= limit_) return;
  events_.push_back(std::move(event));
}

std::vector<MidiEvent> EventQueue::take() {
  std::lock_guard lock(mu_);
  std::vector<MidiEvent> out(std::make_move_iterator(events_.begin()),
                             std::make_move_iterator(events_.end()));
  // Moved-from events still sit in the deque and would count towards limit_.
  events_.clear();
  return out;
}

void EventQueue::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  events_.clear();
}

Result<MidiMonitor, MidiError> MidiMonitor::open(const std::string& label, MidiBackend& via) {
  auto client = via.input_client();
  if (!client) return Err{std::move(client).error()};
  auto index = find_port((*client)->port_names(), label);
  if (!index) return Err{MidiError::input_missing(label)};
  auto queue = std::make_shared<EventQueue>(kQueueLimit);
  // Holds the queue and label by value, not the monitor, which does not exist yet when the first
  // message may arrive.
  Deliver deliver = [queue, label](ByteView message) {
    try {
      MidiEvent event = decode(message);
      event.timestamp_ms = now_ms();
      event.port = label;
      queue->offer(std::move(event));
    } catch (...) {
      // Out of memory on the service's thread: the message is lost, the service keeps running.
    }
  };
  if (auto connected = (*client)->connect(*index, kConnectionName, std::move(deliver)); !connected)
    return Err{std::move(connected).error()};
  return MidiMonitor(label, std::move(queue), std::move(client).value());
}

MidiMonitor::~MidiMonitor() {
  // Null after a move, when the new owner closes the queue.
  if (queue_) queue_->close();
}

}  // namespace korven::midi
