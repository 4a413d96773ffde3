#pragma once
// What the shell asks of the window, when there is one (the WebKitGTK backend implements it). All on the main
// thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace korven::app {

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Un-minimises, shows and focuses the main window.
  virtual void bring_forward() = 0;
  // Delivers an event or a channel message to the page in the window.
  virtual void emit(std::string_view event, const std::string& json_payload) = 0;
  virtual void send_channel(std::uint64_t channel, const std::string& json_message) = 0;
  // The loop has started: keep the window inside its monitor's work area.
  virtual void ready() = 0;
  // The app is ending: keep the window's size, position and state for the next start, and let go of the
  // single-instance claim so that a restart can take it.
  virtual void closing() = 0;

  // For the test routes: the window as JSON, a script run in the page (its JSON answer, or a JSON string
  // naming the failure), hiding the window.
  virtual std::string describe() = 0;
  virtual void evaluate(std::string body, std::function<void(std::string json)> done) = 0;
  virtual void hide() = 0;
};

}  // namespace korven::app
