#pragma once
// The OSC mapping document: read, replace, load from and save to a file the user chose.
#include <string>

#include "live/mapping_draft.hpp"
#include "osc/mapping.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

Result<MappingDraft, AppError> mapping_get(const AppState& state);
Result<MappingDraft, AppError> mapping_set(const AppState& state, osc::MappingSet mapping);
Result<MappingDraft, AppError> mapping_set_toml(const AppState& state, std::string toml);
Result<MappingDraft, AppError> mapping_load_file(const AppState& state, std::string path);
Result<MappingDraft, AppError> mapping_save_file(const AppState& state, std::string path);

}  // namespace korven::app::commands
