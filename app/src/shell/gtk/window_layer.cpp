/*
 * Adapts WindowBackend and GTK's file dialogs to the window layer interface. gtk_window_layer
 * hands out one shared GtkLayer, built on the first call; the GtkWindow it makes owns its backend
 * by value and passes its calls on.
 */
#include "shell/gtk/window_layer.hpp"

#include "files/gtk/gtk_dialogs.hpp"
#include "shell/gtk/window_backend.hpp"

namespace korven::app {
namespace {

class GtkWindow final : public AppWindow {
 public:
  explicit GtkWindow(AppShell& app) : backend_(app) {}
  Result<bool, std::string> claim_single_instance() override {
    auto claimed = backend_.claim_single_instance();
    if (!claimed) return Err(claimed.error());
    // Forwarded becomes false, which is a success; only a failed claim is an error.
    return claimed.value() == WindowBackend::Instance::First;
  }
  Status<std::string> build() override { return backend_.build(); }

 private:
  WindowBackend backend_;
};

class GtkLayer final : public WindowLayer {
 public:
  bool open_display() override { return WindowBackend::open_display(); }
  std::shared_ptr<files::FileDialogs> dialogs() override { return std::make_shared<files::GtkDialogs>(); }
  std::unique_ptr<AppWindow> make_window(AppShell& app) override { return std::make_unique<GtkWindow>(app); }
};

}  // namespace

WindowLayer& gtk_window_layer() {
  static GtkLayer layer;
  return layer;
}

}  // namespace korven::app
