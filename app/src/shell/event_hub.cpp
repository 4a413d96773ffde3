/*
 * Carries events and channel messages from the app to the open page streams. emit and send_channel
 * wrap their JSON in a small envelope, and publish frames it as server-sent event text and queues
 * a copy on each open stream. A reader takes the queue in one go with next, or is told through its
 * notify callback. The hub's lock guards the list of streams and each stream's own lock guards its
 * queue; where both are held, the hub's is taken first.
 */
#include "shell/event_hub.hpp"

#include <algorithm>

#include "encoding/json_text.hpp"

namespace korven::app {

std::optional<std::vector<std::string>> EventStream::next(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(mutex_);
  ready_.wait_for(hold, wait, [this] { return closed_ || !queue_.empty(); });
  // Closing wins over what is still queued: those messages are not delivered.
  if (closed_) return std::nullopt;
  std::vector<std::string> out(std::make_move_iterator(queue_.begin()),
                               std::make_move_iterator(queue_.end()));
  queue_.clear();
  return out;
}

void EventStream::set_notify(std::function<void()> notify) {
  std::lock_guard<std::mutex> hold(mutex_);
  notify_ = std::move(notify);
  // Messages queued before the callback was set, or an end already reached, would otherwise go
  // unnoticed until the next signal.
  if (notify_ && (closed_ || !queue_.empty())) notify_();
}

void EventStream::signal() {
  ready_.notify_all();
  if (notify_) notify_();
}

void EventStream::end() {
  std::lock_guard<std::mutex> hold(mutex_);
  closed_ = true;
  signal();
}

std::shared_ptr<EventStream> EventHub::open() {
  auto stream = std::make_shared<EventStream>();
  std::shared_ptr<EventStream> oldest;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_) {
      // No lock is needed on the stream, as no other thread has it yet.
      stream->closed_ = true;
      return stream;
    }
    if (streams_.size() >= kMaxStreams) {
      oldest = streams_.front();
      streams_.erase(streams_.begin());
    }
    streams_.push_back(stream);
  }
  // Ended after the hub's lock is released, so the stream's callback does not hold up the hub
  // here.
  if (oldest) oldest->end();
  return stream;
}

void EventHub::close(const std::shared_ptr<EventStream>& stream) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    std::erase(streams_, stream);
  }
  stream->end();
}

void EventHub::close_all() {
  std::vector<std::shared_ptr<EventStream>> streams;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Set under the same lock as the swap, so a stream being opened meanwhile is either in the
    // swapped list or starts closed.
    closed_ = true;
    streams.swap(streams_);
  }
  for (auto& s : streams) s->end();
}

std::size_t EventHub::publish(std::string data) {
  // One "data:" line per line of the text; the page's event source joins them again.
  std::string frame = "data: ";
  // "a\nb" becomes "data: a\ndata: b" and the blank line added below ends the event. Carriage
  // returns are dropped because they too would end a line in this format.
  for (char c : data) {
    if (c == '\n') {
      frame += "\ndata: ";
    } else if (c != '\r') {
      frame += c;
    }
  }
  frame += "\n\n";
  std::lock_guard<std::mutex> hold(mutex_);
  for (auto& s : streams_) {
    std::lock_guard<std::mutex> hold_stream(s->mutex_);
    // A stream nobody reads any more must not grow without end; the page polls everything that matters.
    if (s->queue_.size() == EventStream::kMaxQueued) s->queue_.pop_front();
    // With 1024 messages waiting, the oldest has just been dropped, so the queue stays at 1024.
    s->queue_.push_back(frame);
    s->signal();
  }
  return streams_.size();
}

std::size_t EventHub::emit(std::string_view event, std::string_view json_payload) {
  std::string data = "{\"event\":";
  encoding::append_json_string(data, event);
  data += ",\"payload\":";
  // The payload goes in as it is and must already be valid JSON; an empty one becomes null to keep
  // the envelope parseable.
  data += json_payload.empty() ? std::string_view("null") : json_payload;
  data += '}';
  return publish(std::move(data));
}

std::size_t EventHub::send_channel(std::uint64_t channel, std::string_view json_message) {
  std::string data = "{\"channel\":" + std::to_string(channel) + ",\"message\":";
  data += json_message.empty() ? std::string_view("null") : json_message;
  data += '}';
  return publish(std::move(data));
}

}  // namespace korven::app
