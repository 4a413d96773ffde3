#pragma once
// The window layer as the start-up sees it. Only the window program links one (GTK and WebKitGTK); the
// loopback program has none and never loads those libraries.
#include <memory>
#include <string>

#include "state/file_dialogs.hpp"
#include "util/result.hpp"

namespace korven::app {

class AppShell;

// One window, made for the app once the display is open.
class AppWindow {
 public:
  virtual ~AppWindow() = default;
  // False when another instance held the app's name and was asked to come forward: this launch ends with 0.
  virtual Result<bool, std::string> claim_single_instance() = 0;
  // Creates the window and starts loading the page.
  virtual Status<std::string> build() = 0;
};

class WindowLayer {
 public:
  virtual ~WindowLayer() = default;
  // False when no display opens (the app then serves the page over loopback).
  virtual bool open_display() = 0;
  virtual std::shared_ptr<files::FileDialogs> dialogs() = 0;
  virtual std::unique_ptr<AppWindow> make_window(AppShell& app) = 0;
};

}  // namespace korven::app
