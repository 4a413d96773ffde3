/*
 * Plays the part of a MIDI system in memory, with settable ports, failures and held connects, and
 * records what is sent. Clients keep a reference to the backend and so must be destroyed before
 * it. Messages from play() and from sends to virtual ports go into pending_, which a delivery
 * thread empties by calling the listeners connected to that port. mu_ guards the ports, switches
 * and queue, and listeners_mu_ the listeners; the functions here never take one while holding the
 * other. changed_ announces changes to the state under mu_.
 */
#include "midi/memory_backend.hpp"

namespace korven::midi {

class MemoryBackend::InClient final : public MidiInClient {
 public:
  explicit InClient(MemoryBackend& b) : b_(b) {}
  ~InClient() override {
    // run() holds listeners_mu_ while it calls listeners, so this waits for a delivery in progress
    // and the callback cannot run once the client is gone. For the same reason a callback must not
    // destroy a connected input client.
    if (listener_) {
      std::lock_guard lock(b_.listeners_mu_);
      b_.listeners_.erase(*listener_);
    }
    std::lock_guard lock(b_.mu_);
    --b_.clients_;
  }

  std::vector<std::string> port_names() override {
    std::lock_guard lock(b_.mu_);
    // Kept so that connect() resolves an index against the list this client was shown, even if the
    // ports have changed since. Before the first call it is empty and connect() refuses every
    // index.
    seen_ = b_.input_ports_locked();
    std::vector<std::string> names;
    for (const auto& [id, name] : seen_) names.push_back(name);
    return names;
  }

  Status<MidiError> connect(std::size_t index, const std::string& /*connection_name*/,
                            Deliver deliver) override {
    std::unique_lock lock(b_.mu_);
    if (auto gate = b_.connect_gate(lock); !gate) return gate;
    if (index >= seen_.size()) return Err{MidiError::busy("the port is gone")};
    // Released first because a callback running under listeners_mu_ may call send(), which needs
    // mu_; holding both here could deadlock.
    lock.unlock();
    std::lock_guard listeners(b_.listeners_mu_);
    listener_ = b_.next_listener_++;
    b_.listeners_.emplace(*listener_, Listener{seen_[index].first, std::move(deliver)});
    return Unit{};
  }

 private:
  MemoryBackend& b_;
  std::vector<std::pair<PortId, std::string>> seen_;
  std::optional<std::uint64_t> listener_;
};

class MemoryBackend::OutClient final : public MidiOutClient {
 public:
  explicit OutClient(MemoryBackend& b) : b_(b) {}
  ~OutClient() override {
    std::lock_guard lock(b_.mu_);
    if (virtual_) b_.virtuals_.erase(*virtual_);
    --b_.clients_;
  }

  std::vector<std::string> port_names() override {
    std::lock_guard lock(b_.mu_);
    std::vector<std::string> names;
    for (const auto& name : b_.outputs_) names.push_back(name.value_or(""));
    return names;
  }

  Status<MidiError> connect(std::size_t index, const std::string& /*connection_name*/) override {
    std::unique_lock lock(b_.mu_);
    if (auto gate = b_.connect_gate(lock); !gate) return gate;
    if (index >= b_.outputs_.size()) return Err{MidiError::busy("the port is gone")};
    output_ = index;
    return Unit{};
  }

  Status<MidiError> create_virtual(const std::string& port_name) override {
    std::lock_guard lock(b_.mu_);
    if (b_.fail_virtual_) return Err{MidiError::busy("virtual ports refused by the test")};
    virtual_ = b_.next_virtual_++;
    b_.virtuals_.emplace(*virtual_, port_name);
    virtual_name_ = port_name;
    return Unit{};
  }

  Status<MidiError> send(ByteView message) override {
    std::lock_guard lock(b_.mu_);
    if (b_.fail_sends_) return Err{MidiError::busy("sending refused by the test")};
    Bytes bytes(message.begin(), message.end());
    // A connected output wins over a virtual port when the client has both.
    if (output_) {
      b_.sent_outputs_[*output_].push_back(std::move(bytes));
    } else if (virtual_) {
      // Recorded by name, so the record outlives the port, and virtual ports sharing a name share
      // it. Delivery goes by port id instead.
      b_.sent_virtuals_[virtual_name_].push_back(bytes);
      b_.pending_.emplace_back(*virtual_, std::move(bytes));
      b_.changed_.notify_all();
    } else {
      return Err{MidiError::busy("no port is connected")};
    }
    return Unit{};
  }

 private:
  MemoryBackend& b_;
  std::optional<std::size_t> output_;
  std::optional<PortId> virtual_;
  std::string virtual_name_;
};

// run() starts here, so the members it uses must be declared before thread_.
MemoryBackend::MemoryBackend() : thread_([this] { run(); }) {}

MemoryBackend::~MemoryBackend() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    hold_ = false;
  }
  changed_.notify_all();
  thread_.join();
}

void MemoryBackend::set_inputs(std::vector<std::optional<std::string>> names) {
  std::lock_guard lock(mu_);
  inputs_ = std::move(names);
}

void MemoryBackend::set_outputs(std::vector<std::optional<std::string>> names) {
  std::lock_guard lock(mu_);
  outputs_ = std::move(names);
}

void MemoryBackend::set_unavailable(std::optional<std::string> reason) {
  std::lock_guard lock(mu_);
  unavailable_ = std::move(reason);
}

void MemoryBackend::fail_connects(bool fail) {
  std::lock_guard lock(mu_);
  fail_connects_ = fail;
}

void MemoryBackend::fail_sends(bool fail) {
  std::lock_guard lock(mu_);
  fail_sends_ = fail;
}

void MemoryBackend::fail_virtual(bool fail) {
  std::lock_guard lock(mu_);
  fail_virtual_ = fail;
}

void MemoryBackend::hold_connects() {
  std::lock_guard lock(mu_);
  hold_ = true;
}

void MemoryBackend::release_connects() {
  {
    std::lock_guard lock(mu_);
    hold_ = false;
  }
  changed_.notify_all();
}

std::size_t MemoryBackend::connects_waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

void MemoryBackend::play(std::size_t index, Bytes message) {
  {
    std::lock_guard lock(mu_);
    // The index doubles as the port id, matching the ids that input_ports_locked() gives to the
    // entries of inputs_.
    pending_.emplace_back(static_cast<PortId>(index), std::move(message));
  }
  changed_.notify_all();
}

void MemoryBackend::wait_delivered() {
  std::unique_lock lock(mu_);
  // An empty queue is not enough: run() takes a message out before delivering it, and delivering_
  // covers that gap. Called from a listener, this would wait for ever.
  changed_.wait(lock, [this] { return pending_.empty() && !delivering_; });
}

std::vector<Bytes> MemoryBackend::sent_to_output(std::size_t index) const {
  std::lock_guard lock(mu_);
  auto it = sent_outputs_.find(index);
  return it == sent_outputs_.end() ? std::vector<Bytes>{} : it->second;
}

std::vector<Bytes> MemoryBackend::sent_to_virtual(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = sent_virtuals_.find(name);
  return it == sent_virtuals_.end() ? std::vector<Bytes>{} : it->second;
}

std::size_t MemoryBackend::clients_open() const {
  std::lock_guard lock(mu_);
  return clients_;
}

std::size_t MemoryBackend::connections_open() const {
  std::lock_guard lock(listeners_mu_);
  return listeners_.size();
}

std::size_t MemoryBackend::connect_attempts() const {
  std::lock_guard lock(mu_);
  return attempts_;
}

Result<std::unique_ptr<MidiInClient>, MidiError> MemoryBackend::input_client() {
  std::lock_guard lock(mu_);
  if (unavailable_) return Err{MidiError::unavailable(*unavailable_)};
  // Balanced by the client's destructor, so clients_open() counts the live clients of both
  // directions.
  ++clients_;
  return std::unique_ptr<MidiInClient>(std::make_unique<InClient>(*this));
}

Result<std::unique_ptr<MidiOutClient>, MidiError> MemoryBackend::output_client() {
  std::lock_guard lock(mu_);
  if (unavailable_) return Err{MidiError::unavailable(*unavailable_)};
  ++clients_;
  return std::unique_ptr<MidiOutClient>(std::make_unique<OutClient>(*this));
}

bool MemoryBackend::virtual_supported() {
  std::lock_guard lock(mu_);
  return !unavailable_;
}

std::vector<std::pair<MemoryBackend::PortId, std::string>> MemoryBackend::input_ports_locked() const {
  std::vector<std::pair<PortId, std::string>> ports;
  for (std::size_t i = 0; i < inputs_.size(); ++i) ports.emplace_back(i, inputs_[i].value_or(""));
  for (const auto& [id, name] : virtuals_) ports.emplace_back(id, name);
  return ports;
}

// Called with mu_ held, which the wait gives up while connects are on hold. Outputs may change in
// that time, so OutClient checks its index only afterwards.
Status<MidiError> MemoryBackend::connect_gate(std::unique_lock<std::mutex>& lock) {
  ++attempts_;
  ++waiting_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !hold_; });
  --waiting_;
  // Read after the hold, so a test can hold a connect, switch failure on and then release it to
  // see it refused.
  if (fail_connects_) return Err{MidiError::busy("the port refused the connection")};
  return Unit{};
}

void MemoryBackend::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    // Stopping goes first, so messages still pending at destruction are dropped.
    if (stopping_) return;
    auto [port, message] = std::move(pending_.front());
    pending_.pop_front();
    delivering_ = true;
    // mu_ is let go during delivery so that a listener can itself call send() or play(); what it
    // queues is delivered in a later round.
    lock.unlock();
    {
      std::lock_guard listeners(listeners_mu_);
      for (auto& [id, listener] : listeners_)
        if (listener.port == port) listener.deliver(message);
    }
    lock.lock();
    delivering_ = false;
    changed_.notify_all();
  }
}

}  // namespace korven::midi
