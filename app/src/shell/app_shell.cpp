#include "shell/app_shell.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <utility>

#include "shell/quit_guard.hpp"
#include "shell/release_panels.hpp"

namespace korven::app {

AppShell::AppShell(AppState state, Settings settings, PluginRegistry plugins)
    : state_(std::move(state)),
      settings_(std::move(settings)),
      plugins_(std::move(plugins)),
      dispatcher_(state_, this),
      calls_(dispatcher_, plugins_, settings_.permissions) {
  auto menu = menu_with_guarded_quit(default_menu(settings_.product_name), settings_.product_name);
  menu_ = menu ? std::move(menu).value() : default_menu(settings_.product_name);
}

AppShell::~AppShell() {
  for (unsigned id : signal_sources_) g_source_remove(id);
}

void AppShell::on_exit(std::function<void(int)> step) {
  exit_steps_.push_back(std::move(step));
}

bool AppShell::install_terminate_hook() {
  auto terminate = [](gpointer self) -> gboolean {
    static_cast<AppShell*>(self)->terminate_requested();
    return G_SOURCE_CONTINUE;
  };
  auto hang_up = [](gpointer self) -> gboolean {
    static_cast<AppShell*>(self)->exit_requested(0);
    return G_SOURCE_CONTINUE;
  };
  for (int sig : {SIGTERM, SIGINT}) {
    unsigned id = g_unix_signal_add(sig, terminate, this);
    if (id == 0) return false;
    signal_sources_.push_back(id);
  }
  if (unsigned id = g_unix_signal_add(SIGHUP, hang_up, this)) signal_sources_.push_back(id);
  return true;
}

std::size_t AppShell::emit_to_pages(std::string_view event, std::string json_payload) {
  std::size_t reached = events_.emit(event, json_payload);
  if (window_) {
    // The window's page is reached on the main thread only.
    loop_.post([this, name = std::string(event), payload = std::move(json_payload)] {
      if (window_) window_->emit(name, payload);
    });
  }
  return reached;
}

std::size_t AppShell::send_to_pages(std::uint64_t channel, std::string json_message) {
  std::size_t reached = events_.send_channel(channel, json_message);
  if (window_) {
    loop_.post([this, channel, message = std::move(json_message)] {
      if (window_) window_->send_channel(channel, message);
    });
  }
  return reached;
}

void AppShell::emit(std::string_view event, std::string json_payload) {
  emit_to_pages(event, std::move(json_payload));
}

void AppShell::send_channel(std::uint64_t channel, std::string json_message) {
  send_to_pages(channel, std::move(json_message));
}

void AppShell::quit() {
  // After the running command has answered, as the framework's exit does.
  loop_.post([this] { exit_requested(0); });
}

void AppShell::reply_to_terminate(bool terminate) {
  // Keeping the app running needs no step here: the request was never let through.
  if (terminate) quit();
}

template <typename F>
void AppShell::guarded(F&& event) {
  try {
    std::forward<F>(event)();
  } catch (const std::exception& e) {
    // The window layer's callbacks cannot carry an exception; the state cannot say what is unwritten.
    std::fprintf(stderr, "korven-app: the app must end: %s\n", e.what());
    end(kFatal);
  }
}

void AppShell::end(int code) {
  if (exiting_) return;
  release_panels(state_);
  exiting_ = true;
  exit_code_ = code;
  loop_.quit();
}

void AppShell::exit_requested(std::optional<int> code) {
  if (exiting_) return;
  guarded([&] {
    if (!code && must_ask_before_quit()) {
      ask_to_quit();
      return;
    }
    end(code.value_or(0));
  });
}

bool AppShell::close_requested() {
  bool may_close = false;
  guarded([&] {
    if (must_ask_before_quit()) {
      ask_to_quit();
    } else {
      may_close = true;
    }
  });
  return may_close;
}

void AppShell::menu_event(std::string_view id) {
  if (id == kGuardedQuitId) guarded([this] { request_quit(); });
}

void AppShell::terminate_requested() {
  if (exiting_) return;
  guarded([this] {
    auto drop = [this](const char* why) {
      const std::string dropped = dropped_edits(*state_.lock());
      if (!dropped.empty()) std::fprintf(stderr, "korven-app: %s; %s\n", why, dropped.c_str());
      end(0);
    };
    // A request while the page has not answered the last one ends the app at once: the page may be gone,
    // or the user means it.
    if (state_.lock()->terminate_pending) return drop("asked again to quit");
    if (!must_ask_before_quit()) {
      end(0);
      return;
    }
    state_.lock()->terminate_pending = true;
    if (window_) {
      ask_to_quit();
      return;
    }
    // Over loopback the page is asked only when one is open; with none, nobody could answer.
    if (emit_to_pages("quit-requested", "null") == 0) drop("no page is open to ask before quitting");
  });
}

void AppShell::ready() {
  if (window_) window_->ready();
}

bool AppShell::must_ask_before_quit() const {
  return app::must_ask_before_quit(state_);
}

void AppShell::ask_to_quit() {
  if (window_) window_->bring_forward();
  emit("quit-requested", "null");
}

void AppShell::request_quit() {
  if (!must_ask_before_quit()) {
    end(0);
    return;
  }
  ask_to_quit();
}

int AppShell::run() {
  loop_.post([this] { ready(); });
  loop_.run();
  // The exit event.
  release_panels(state_);
  if (window_) window_->closing();
  for (auto& step : exit_steps_) step(exit_code_);
  return exit_code_;
}

}  // namespace korven::app
