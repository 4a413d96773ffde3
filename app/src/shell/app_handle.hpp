#pragma once
// What a command reaches of the shell: events and channel messages to the page, and ending the app.
// The loopback backend and the window backend each implement it.
#include <cstdint>
#include <string>
#include <string_view>

namespace korven::app {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // An event the page listens for ("quit-requested"), with its payload as JSON text.
  virtual void emit(std::string_view event, std::string json_payload) = 0;
  // One message on a channel the page passed as an argument.
  virtual void send_channel(std::uint64_t channel, std::string json_message) = 0;
  // The app's own exit with code 0: nothing is asked; the panels are handed back and the app shuts down in
  // order. Safe from any thread; it takes effect on the main thread after the caller returns.
  virtual void quit() = 0;
  // The answer to a terminate request that is waiting for the page (SIGTERM or SIGINT while edits were
  // unwritten): true lets the app end, false keeps it running.
  virtual void reply_to_terminate(bool terminate) {
    if (terminate) quit();
  }
};

// A channel the page passed as an argument ({"korvenChannel": id}); its messages reach the page's callback.
class Channel {
 public:
  Channel(std::uint64_t id, AppHandle* app) : id_(id), app_(app) {}
  std::uint64_t id() const { return id_; }
  void send(std::string json_message) const {
    if (app_) app_->send_channel(id_, std::move(json_message));
  }

 private:
  std::uint64_t id_;
  AppHandle* app_;
};

}  // namespace korven::app
