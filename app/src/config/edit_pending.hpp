#pragma once
// Whether the page holds edits it has not sent yet; the guarded quit and the unplug handling read it.
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

Unit edit_pending(const AppState& state, bool pending);

}  // namespace korven::app::commands
