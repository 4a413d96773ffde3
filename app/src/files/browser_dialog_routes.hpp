#pragma once
// The loopback routes through which the page answers the browser's file dialogs (browser_dialogs.hpp):
//   POST /file-dialog/<id>/upload?name=<file name>   the chosen file's bytes as the body
//   POST /file-dialog/<id>/cancel
//   POST /file-dialog/<id>/save                      the page will take the saved file as a download
//   GET  /file-download/<id>                         the file saved through dialog <id>, as an attachment
// They pass the loopback's session checks like every other route.
#include "state/app_state.hpp"

namespace korven::app::http {
class Routes;
}

namespace korven::app {

// Adds the routes when the state's dialogs are the browser's; otherwise nothing.
void install_browser_dialog_routes(http::Routes& routes, const AppState& state);

}  // namespace korven::app
