#pragma once
// GTK's native file dialogs. Each one runs on the thread that runs GTK's main loop while the asking worker
// waits; no GTK type shows here, so the rest of the app builds without GTK.
#include "state/file_dialogs.hpp"

namespace korven::app::files {

class GtkDialogs final : public FileDialogs {
 public:
  // `main_context` is the GMainContext that GTK's loop runs; null for the default one.
  explicit GtkDialogs(void* main_context = nullptr) : context_(main_context) {}
  DialogAnswer ask(const DialogRequest& request) override;

 private:
  void* context_;
};

}  // namespace korven::app::files
