#include "midi/rtmidi_backend.hpp"

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/str_cat.hpp"

namespace korven::midi {
namespace {

void quiet(const char*) {}

// libjack's own messages about a server that is not there are expected here.
template <typename F>
auto without_jack_messages(F&& call) {
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
  auto result = call();
  jack_set_error_function(nullptr);
  jack_set_info_function(nullptr);
  return result;
}

// A client that never starts a server: RtMidi's JACK virtual port dereferences a missing client when no
// server runs, so nothing of RtMidi's is made before this says one does.
bool jack_server_runs() {
  return without_jack_messages([] {
    jack_status_t status{};
    jack_client_t* probe = jack_client_open(kClientName, JackNoStartServer, &status);
    if (probe) jack_client_close(probe);
    return probe != nullptr;
  });
}

// Clients of a JACK server that went away are never closed or freed: libjack crashes closing their ports.
// Kept reachable so leak checks do not count them.
void keep_forever(std::shared_ptr<void> thing) {
  static std::mutex mu;
  static auto* kept = new std::vector<std::shared_ptr<void>>();
  std::lock_guard lock(mu);
  kept->push_back(std::move(thing));
}

std::string failure_text(const std::exception& e) {
  std::string text = e.what();
  return text.empty() ? std::string("the MIDI service failed") : text;
}

}  // namespace

struct JackLife {
  std::atomic<bool> alive{true};
  // The server's process cycles, counted by the watcher.
  std::atomic<std::uint64_t> cycles{0};
  jack_client_t* watcher = nullptr;

  // Whether this run's clients must be left alone: the watcher heard the server go, or it is not there now
  // (the news may still be on its way).
  bool gone() const { return !alive.load() || !jack_server_runs(); }

  // Waits until a cycle that began after this call has begun: the watcher's first cycle after the call may
  // have begun before it, its second began later. False when the server stopped or the deadline passed.
  bool await_later_cycle(std::chrono::milliseconds deadline) const {
    const std::uint64_t from = cycles.load();
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (cycles.load() - from < 2) {
      if (!alive.load() || std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  static std::shared_ptr<JackLife> watch() {
    auto life = std::make_shared<JackLife>();
    life->watcher = without_jack_messages([] {
      jack_status_t status{};
      return jack_client_open("KORVEN Host watch", JackNoStartServer, &status);
    });
    if (!life->watcher) return nullptr;
    jack_on_shutdown(life->watcher, &JackLife::on_shutdown, life.get());
    if (jack_set_process_callback(life->watcher, &JackLife::on_cycle, life.get()) != 0 ||
        jack_activate(life->watcher) != 0) {
      jack_client_close(life->watcher);
      return nullptr;
    }
    return life;
  }

  static void on_shutdown(void* self) { static_cast<JackLife*>(self)->alive.store(false); }
  static int on_cycle(jack_nframes_t, void* self) {
    static_cast<JackLife*>(self)->cycles.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
};

namespace {

// What RtMidi reported through its callback during one call; calls on one client come from one thread at
// a time, but an input's reports may come from the service's thread.
class ErrorSink {
 public:
  static void record(RtMidiError::Type type, const std::string& text, void* self) {
    if (type == RtMidiError::DEBUG_WARNING) return;
    auto* sink = static_cast<ErrorSink*>(self);
    std::lock_guard lock(sink->mu_);
    if (!sink->text_) sink->text_ = text.empty() ? std::string("the MIDI service failed") : text;
  }
  void clear() {
    std::lock_guard lock(mu_);
    text_.reset();
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(text_, std::nullopt);
  }

 private:
  std::mutex mu_;
  std::optional<std::string> text_;
};

// Runs one RtMidi call: a throw or a reported error becomes Busy.
template <typename F>
Status<MidiError> guarded(ErrorSink& sink, F&& call) {
  sink.clear();
  try {
    call();
  } catch (const std::exception& e) {
    return Err{MidiError::busy(failure_text(e))};
  }
  if (auto text = sink.take()) return Err{MidiError::busy(std::move(*text))};
  return Unit{};
}

template <typename Port>
std::vector<std::string> names_of(ErrorSink& sink, Port& port) {
  std::vector<std::string> names;
  sink.clear();
  try {
    const unsigned count = port.getPortCount();
    for (unsigned i = 0; i < count; ++i) names.push_back(port.getPortName(i));
  } catch (const std::exception&) {
    // A port list the service cannot give reads as what it gave so far.
  }
  sink.take();
  return names;
}

// Closes an RtMidi port object, unless its JACK server went away: then it is kept, silenced.
template <typename Port>
void close_port(std::unique_ptr<Port> port, const std::shared_ptr<JackLife>& life) {
  if (!port || !life || !life->gone()) return;
  if constexpr (std::is_same_v<Port, RtMidiIn>) port->cancelCallback();
  port->setErrorCallback(nullptr, nullptr);
  keep_forever(std::shared_ptr<Port>(std::move(port)));
}

// A JACK connection holds from the next cycle on. The cycle under way still runs without it, and on a loaded
// machine our part of that cycle can come after the first message, which then goes nowhere: a port just
// connected is handed over once a later cycle has begun.
Status<MidiError> taken_up(Status<MidiError> opened, const std::shared_ptr<JackLife>& life) {
  if (!opened || !life) return opened;
  if (!life->await_later_cycle(std::chrono::seconds(2)))
    return Err{MidiError::busy("the JACK server did not take up the connection")};
  return Unit{};
}

RtMidi::Api api_of(const std::shared_ptr<JackLife>& life) {
  return life ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
}

class RtInClient final : public MidiInClient {
 public:
  explicit RtInClient(std::shared_ptr<JackLife> life)
      : life_(std::move(life)), port_(std::make_unique<RtMidiIn>(api_of(life_), kClientName)) {
    port_->setErrorCallback(&ErrorSink::record, &sink_);
  }
  ~RtInClient() override { close_port(std::move(port_), life_); }

  std::vector<std::string> port_names() override { return names_of(sink_, *port_); }

  Status<MidiError> connect(std::size_t index, const std::string& connection_name, Deliver deliver) override {
    // The service's thread runs from construction on; the flag hands it `deliver_` written in full (the
    // callback RtMidi keeps is no synchronisation: its flag is a plain bool).
    deliver_ = std::move(deliver);
    delivering_.store(true, std::memory_order_release);
    auto opened = guarded(sink_, [&] {
      port_->ignoreTypes(false, false, false);
      port_->setCallback(&RtInClient::on_message, this);
      port_->openPort(static_cast<unsigned>(index), connection_name);
    });
    return taken_up(std::move(opened), life_);
  }

 private:
  static void on_message(double /*delta*/, std::vector<unsigned char>* message, void* self) {
    auto* client = static_cast<RtInClient*>(self);
    if (!message || !client->delivering_.load(std::memory_order_acquire)) return;
    if (client->deliver_) client->deliver_(ByteView(message->data(), message->size()));
  }

  std::shared_ptr<JackLife> life_;
  ErrorSink sink_;
  Deliver deliver_;  // set once, by connect
  std::atomic<bool> delivering_{false};
  std::unique_ptr<RtMidiIn> port_;  // last, so it stops calling back before the rest goes
};

class RtOutClient final : public MidiOutClient {
 public:
  explicit RtOutClient(std::shared_ptr<JackLife> life)
      : life_(std::move(life)), port_(std::make_unique<RtMidiOut>(api_of(life_), kClientName)) {
    port_->setErrorCallback(&ErrorSink::record, &sink_);
  }
  ~RtOutClient() override { close_port(std::move(port_), life_); }

  std::vector<std::string> port_names() override { return names_of(sink_, *port_); }

  Status<MidiError> connect(std::size_t index, const std::string& connection_name) override {
    auto opened = guarded(sink_, [&] { port_->openPort(static_cast<unsigned>(index), connection_name); });
    return taken_up(std::move(opened), life_);
  }

  Status<MidiError> create_virtual(const std::string& port_name) override {
    // Listing ports makes RtMidi connect its JACK client; a server that went away since the probe shows
    // as an error here instead of a crash in the port registration.
    if (life_) {
      if (auto listed = guarded(sink_, [&] { port_->getPortCount(); }); !listed) return listed;
    }
    return guarded(sink_, [&] { port_->openVirtualPort(port_name); });
  }

  Status<MidiError> send(ByteView message) override {
    // RtMidi waits for room in its JACK buffer, which nothing empties once the server is gone.
    if (life_ && !life_->alive) return Err{MidiError::busy("the JACK server stopped")};
    return guarded(sink_, [&] { port_->sendMessage(message.data(), message.size()); });
  }

 private:
  std::shared_ptr<JackLife> life_;
  ErrorSink sink_;
  std::unique_ptr<RtMidiOut> port_;
};

}  // namespace

RtMidiBackend::~RtMidiBackend() {
  if (!jack_) return;
  if (jack_->gone()) {
    keep_forever(std::move(jack_));
  } else {
    jack_client_close(jack_->watcher);
  }
}

Result<RtMidiBackend::Pick, MidiError> RtMidiBackend::pick() {
  std::lock_guard lock(mu_);
  std::string reasons;
  if (api_ != MidiApi::Jack) {
    if (!alsa_tried_) {
      alsa_tried_ = true;
      try {
        RtMidiOut probe(RtMidi::LINUX_ALSA, kClientName);
      } catch (const std::exception& e) {
        alsa_error_ = failure_text(e);
      }
    }
    if (!alsa_error_) return Pick{};
    reasons = str_cat({"ALSA: ", *alsa_error_});
  }
  if (api_ != MidiApi::Alsa) {
    if (jack_ && jack_->alive) return Pick{jack_};
    // The watcher of a server that went away is a dead client too.
    if (jack_) keep_forever(std::exchange(jack_, nullptr));
    if ((jack_ = JackLife::watch())) return Pick{jack_};
    reasons += reasons.empty() ? "JACK: no server is running" : "; JACK: no server is running";
  }
  return Err{MidiError::unavailable(std::move(reasons))};
}

Result<std::unique_ptr<MidiInClient>, MidiError> RtMidiBackend::input_client() {
  auto service = pick();
  if (!service) return Err{std::move(service).error()};
  try {
    return std::unique_ptr<MidiInClient>(std::make_unique<RtInClient>(service->jack));
  } catch (const std::exception& e) {
    return Err{MidiError::unavailable(failure_text(e))};
  }
}

Result<std::unique_ptr<MidiOutClient>, MidiError> RtMidiBackend::output_client() {
  auto service = pick();
  if (!service) return Err{std::move(service).error()};
  try {
    return std::unique_ptr<MidiOutClient>(std::make_unique<RtOutClient>(service->jack));
  } catch (const std::exception& e) {
    return Err{MidiError::unavailable(failure_text(e))};
  }
}

bool RtMidiBackend::virtual_supported() {
  return pick().ok();
}

}  // namespace korven::midi
