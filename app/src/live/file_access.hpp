#pragma once
// What the mapping commands need of the file grants: files the page may read or write are only those the
// user picked in a dialog during the run. Stand-ins until the grants land with the file commands; they fail
// closed, so until then no path counts as chosen.
#include <filesystem>
#include <string>
#include <utility>

#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::file_access {

// The grant check for reading (under the state lock), then the file's text.
Result<std::pair<std::filesystem::path, std::string>, AppError> read_chosen(const AppState& state,
                                                                            const std::string& path);
// The grant check for writing; the caller holds the state lock.
Result<std::filesystem::path, AppError> allowed_for_writing(Inner& inner, const std::string& path);
// The path counts as chosen for writing for the rest of the run.
void keep_writing(Inner& inner, const std::filesystem::path& path);
// The page may ask to show the path in the file manager.
void may_reveal(Inner& inner, const std::filesystem::path& path);

// The file's text: UTF-8 only for now (the file commands bring UTF-16 with a byte-order mark).
Result<std::string, AppError> read_text(const std::filesystem::path& path);

// The path as the page shows it.
std::string display(const std::filesystem::path& path);

}  // namespace korven::app::file_access
