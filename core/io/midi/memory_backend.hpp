#pragma once
// A MIDI service in memory for tests: scripted port names (unreadable ones too), messages delivered on a
// thread of its own as a real service does, refusals on demand, and a record of what was sent where.
// A virtual output appears as an input port while its client lives, and what it sends reaches monitors on it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "midi/midi_backend.hpp"

namespace korven::midi {

class MemoryBackend final : public MidiBackend {
 public:
  MemoryBackend();
  ~MemoryBackend() override;
  MemoryBackend(const MemoryBackend&) = delete;
  MemoryBackend& operator=(const MemoryBackend&) = delete;

  // Port names as the service reports them; nullopt is one it cannot report.
  void set_inputs(std::vector<std::optional<std::string>> names);
  void set_outputs(std::vector<std::optional<std::string>> names);
  // Every client fails with Unavailable and this reason; nullopt makes the service usable again.
  void set_unavailable(std::optional<std::string> reason);
  void fail_connects(bool fail);
  void fail_sends(bool fail);
  void fail_virtual(bool fail);
  // Connects wait until release_connects(); connects_waiting() counts those held.
  void hold_connects();
  void release_connects();
  std::size_t connects_waiting() const;

  // A message from input port `index` (of set_inputs), delivered on the service's thread.
  void play(std::size_t index, Bytes message);
  // Waits until everything played or sent so far has been delivered.
  void wait_delivered();

  // What reached output port `index`, or the virtual port of that name, in order.
  std::vector<Bytes> sent_to_output(std::size_t index) const;
  std::vector<Bytes> sent_to_virtual(const std::string& name) const;
  // Clients and connections now open; connect attempts so far.
  std::size_t clients_open() const;
  std::size_t connections_open() const;
  std::size_t connect_attempts() const;

  Result<std::unique_ptr<MidiInClient>, MidiError> input_client() override;
  Result<std::unique_ptr<MidiOutClient>, MidiError> output_client() override;
  bool virtual_supported() override;

 private:
  class InClient;
  class OutClient;
  using PortId = std::uint64_t;  // fixed inputs: their index; virtual ports: above kVirtualBase
  static constexpr PortId kVirtualBase = 1u << 20;

  struct Listener {
    PortId port;
    Deliver deliver;
  };

  std::vector<std::pair<PortId, std::string>> input_ports_locked() const;
  Status<MidiError> connect_gate(std::unique_lock<std::mutex>& lock);
  void run();

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::optional<std::string>> inputs_;
  std::vector<std::optional<std::string>> outputs_;
  std::optional<std::string> unavailable_;
  bool fail_connects_ = false;
  bool fail_sends_ = false;
  bool fail_virtual_ = false;
  bool hold_ = false;
  std::size_t waiting_ = 0;
  std::size_t clients_ = 0;
  std::size_t attempts_ = 0;
  std::map<PortId, std::string> virtuals_;  // live virtual ports by id
  PortId next_virtual_ = kVirtualBase;
  std::map<std::size_t, std::vector<Bytes>> sent_outputs_;
  std::map<std::string, std::vector<Bytes>> sent_virtuals_;

  // Delivery: the queue is guarded by mu_, the listeners by their own lock, which the delivery thread holds
  // while it calls them, so a closed connection is never called afterwards.
  std::deque<std::pair<PortId, Bytes>> pending_;
  bool delivering_ = false;
  bool stopping_ = false;
  mutable std::mutex listeners_mu_;
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_listener_ = 1;
  std::thread thread_;
};

}  // namespace korven::midi
