#pragma once
// The test routes that answer the scripted file dialogs (--test-hooks only).
#include "state/app_state.hpp"

namespace korven::app::http {
class Routes;
}

namespace korven::app {

// Adds the routes when the state's dialogs are scripted; otherwise nothing.
//   POST /test/dialog/answer {"path"} | {"cancel": true} | {"not_path": "why"}   queues the next answer
//   POST /test/dialog/asked  -> [{"kind", "title", "filters": [{"name", "extensions"}], "name",
//                                 "multiple", "directory"}, ...]
void install_dialog_routes(http::Routes& routes, const AppState& state);

}  // namespace korven::app
