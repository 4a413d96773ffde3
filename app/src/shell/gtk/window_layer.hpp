#pragma once
// The GTK window and GTK's file dialogs as the start-up's window layer.
#include "shell/window_layer.hpp"

namespace korven::app {

WindowLayer& gtk_window_layer();

}  // namespace korven::app
