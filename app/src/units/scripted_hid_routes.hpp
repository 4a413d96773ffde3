#pragma once
// The test routes that plug and unplug the fake units of ScriptedHid and make stand-in firmware images
// (--test-hooks only).
#include "state/app_state.hpp"

namespace korven::app::http {
class Routes;
}

namespace korven::app {

// Adds the routes when the state's HID layer is a ScriptedHid; otherwise nothing.
//   POST /test/hid/plug     {"path", "serial", "product"?, "open_error"?, "record_to"?, "stand_in"?,
//                            "flags_off"?}
//   POST /test/hid/unplug   {"path"}
//   POST /test/hid/received {"path"} -> {"opens": n, "reports": [{"cmd": n, "payload": "hex"}, ...]}
//   POST /test/firmware/image {"version", "blocks"?} -> a made-up UF2 image of that version
void install_scripted_hid_routes(http::Routes& routes, const AppState& state);

}  // namespace korven::app
