#pragma once
// The app as the web-view framework would hold it: the shared state, the settings, the page's door (plug-ins,
// permissions, dispatcher), the main loop, and the run events with the guarded quit. Both backends deliver
// the page's calls here; events reach every attached page.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/dispatcher.hpp"
#include "shell/app_handle.hpp"
#include "shell/app_settings.hpp"
#include "shell/event_hub.hpp"
#include "shell/main_loop.hpp"
#include "shell/menu.hpp"
#include "shell/page_calls.hpp"
#include "shell/plugins.hpp"
#include "shell/window_control.hpp"
#include "state/app_state.hpp"

namespace korven::app {

class AppShell final : public AppHandle {
 public:
  AppShell(AppState state, Settings settings, PluginRegistry plugins = {});
  ~AppShell() override;

  const AppState& state() const { return state_; }
  const Settings& settings() const { return settings_; }
  MainLoop& main_loop() { return loop_; }
  // The loopback backend's event streams.
  EventHub& events() { return events_; }
  PageCalls& calls() { return calls_; }
  const Menu& menu() const { return menu_; }

  void attach_window(WindowControl* window) { window_ = window; }
  WindowControl* window() const { return window_; }

  // A step the exit runs on the main thread once the panels are back and the window state is kept, just
  // before the process ends; given the exit code. Steps run in the order they were added.
  void on_exit(std::function<void(int exit_code)> step);

  // SIGTERM and SIGINT become the platform's terminate request, taken on the main loop; SIGHUP ends the app
  // in order. True when the hook is in place.
  bool install_terminate_hook();

  // To every attached page: the event streams (answering how many it reached) and the window's page.
  std::size_t emit_to_pages(std::string_view event, std::string json_payload);
  std::size_t send_to_pages(std::uint64_t channel, std::string json_message);

  // AppHandle: to every attached page.
  void emit(std::string_view event, std::string json_payload) override;
  void send_channel(std::uint64_t channel, std::string json_message) override;
  void quit() override;
  void reply_to_terminate(bool terminate) override;

  // Run events and the guard, on the main thread.
  // An exit request: without a code (the user, the last window closing) it is held while something needs
  // asking; otherwise the panels are handed back and the loop ends.
  void exit_requested(std::optional<int> code);
  // The main window's close request; true when the window may close (the app then exits).
  bool close_requested();
  void menu_event(std::string_view id);
  void terminate_requested();
  void ready();
  bool must_ask_before_quit() const;
  // Brings the window forward and sends the page "quit-requested".
  void ask_to_quit();
  // Quits at once, or asks the page.
  void request_quit();

  // Runs the main loop until an exit goes ahead, then the exit event: the panels (once), the window state,
  // the exit steps. Answers the exit code.
  int run();

  // The exit code of a fatal end: the guard found the shared state unusable.
  static constexpr int kFatal = 101;

 private:
  // Runs a run event; a poisoned state lock found on the way is fatal: the app ends with kFatal.
  template <typename F>
  void guarded(F&& event);
  void end(int code);

  AppState state_;
  Settings settings_;
  PluginRegistry plugins_;
  Menu menu_;
  MainLoop loop_;
  EventHub events_;
  Dispatcher dispatcher_;
  PageCalls calls_;
  WindowControl* window_ = nullptr;
  std::vector<std::function<void(int)>> exit_steps_;
  std::vector<unsigned> signal_sources_;
  int exit_code_ = 0;
  bool exiting_ = false;
};

}  // namespace korven::app
