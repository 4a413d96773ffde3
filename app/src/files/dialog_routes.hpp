#pragma once
// The test routes that answer the scripted file dialogs (--test-hooks only).
#include "state/app_state.hpp"

namespace httplib {
class Server;
}

namespace korven::app {

// Adds the routes when the state's dialogs are scripted; otherwise nothing.
//   POST /test/dialog/answer {"path"} | {"cancel": true} | {"not_path": "why"}   queues the next answer
//   POST /test/dialog/asked  -> [{"kind", "title", "filters": [{"name", "extensions"}], "name",
//                                 "multiple", "directory"}, ...]
void install_dialog_routes(httplib::Server& server, const AppState& state);

}  // namespace korven::app
