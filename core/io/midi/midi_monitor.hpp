#pragma once
// A monitor on one input port: the service's thread decodes each message into a bounded queue that the app
// drains when the page polls.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "midi/midi_backend.hpp"
#include "midi/midi_event.hpp"

namespace korven::midi {

// Shared by the monitor and its callback, so a callback that runs late finds it still there.
class EventQueue {
 public:
  explicit EventQueue(std::size_t limit) : limit_(limit) {}
  // Never waits for room: a full or closed queue drops the event.
  void offer(MidiEvent event);
  std::vector<MidiEvent> take();
  void close();

 private:
  std::mutex mu_;
  std::deque<MidiEvent> events_;
  std::size_t limit_;
  bool closed_ = false;
};

class MidiMonitor {
 public:
  static constexpr std::size_t kQueueLimit = 4096;
  static constexpr const char* kConnectionName = "korven-monitor";

  // Unavailable, InputMissing (the label) or Busy.
  static Result<MidiMonitor, MidiError> open(const std::string& label, MidiBackend& via = backend());

  MidiMonitor(MidiMonitor&&) = default;
  MidiMonitor& operator=(MidiMonitor&&) = default;
  ~MidiMonitor();

  // Everything queued since the last drain, oldest first; never blocks.
  std::vector<MidiEvent> drain() { return queue_->take(); }
  const std::string& name() const { return name_; }

 private:
  MidiMonitor(std::string name, std::shared_ptr<EventQueue> queue, std::unique_ptr<MidiInClient> client)
      : name_(std::move(name)), queue_(std::move(queue)), client_(std::move(client)) {}

  std::string name_;
  std::shared_ptr<EventQueue> queue_;
  std::unique_ptr<MidiInClient> client_;  // last, so it closes first
};

}  // namespace korven::midi
