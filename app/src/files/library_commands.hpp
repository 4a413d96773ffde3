#pragma once
// The built-in preset library.
#include <cstdint>
#include <string>
#include <vector>

#include "config/draft.hpp"
#include "config/preset_library.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

// The five starting points in library order; takes no state and cannot fail.
std::vector<config::LibraryEntry> preset_library_list();
Result<Draft, AppError> preset_library_load(const AppState& state, std::uint8_t n, std::string id);

}  // namespace korven::app::commands
