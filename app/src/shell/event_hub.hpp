#pragma once
// Events and channel messages on their way to the page: each open event stream gets every message.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korven::app {

class EventStream {
 public:
  // Waits up to `wait` for messages: the ones queued (possibly none, on time-out), or none at all once the
  // hub closed.
  std::optional<std::vector<std::string>> next(std::chrono::milliseconds wait);
  // For a reader that waits on many streams at once: called, under the stream's lock, whenever a message is
  // queued or the stream ends. It must not block or call back into the stream.
  void set_notify(std::function<void()> notify);

 private:
  friend class EventHub;
  void signal();  // under mutex_
  void end();
  static constexpr std::size_t kMaxQueued = 1024;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  bool closed_ = false;
  std::function<void()> notify_;
};

class EventHub {
 public:
  // Past this many open streams a new one closes the oldest (a page that went away without closing its
  // stream), so streams cannot pile up.
  static constexpr std::size_t kMaxStreams = 16;

  std::shared_ptr<EventStream> open();
  void close(const std::shared_ptr<EventStream>& stream);
  // Ends every stream; later ones start closed.
  void close_all();

  // {"event": name, "payload": <json>}; answers how many streams it reached.
  std::size_t emit(std::string_view event, std::string_view json_payload);
  // {"channel": id, "message": <json>}.
  std::size_t send_channel(std::uint64_t channel, std::string_view json_message);

 private:
  std::size_t publish(std::string data);

  std::mutex mutex_;
  std::vector<std::shared_ptr<EventStream>> streams_;
  bool closed_ = false;
};

}  // namespace korven::app
