#pragma once
// Writing the configuration to units and reading one preset back.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "config/draft.hpp"
#include "encoding/describe.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app {

struct CommitAnswer {
  bool reenumerating = false;
  bool operator==(const CommitAnswer&) const = default;
};

// A preset number from the page as a position in the preset list: 0 counts as 1, above 8 as 8.
std::size_t slot_position(std::uint8_t n);

}  // namespace korven::app

namespace korven::app::commands {

Result<CommitAnswer, AppError> config_commit(const AppState& state);
// Writes one preset of the draft, with the draft's other sections; the unit keeps its other presets.
Result<CommitAnswer, AppError> config_commit_slot(const AppState& state, std::uint8_t n);
Result<Draft, AppError> config_read_slot(const AppState& state, std::uint8_t n);
// Every open unit with unwritten edits, the selected one first; the identifiers written.
Result<std::vector<std::string>, AppError> commit_all(const AppState& state);

}  // namespace korven::app::commands

namespace korven::encoding {

template <>
struct Describe<app::CommitAnswer> {
  using R = app::CommitAnswer;
  static constexpr std::string_view name = "CommitAnswer";
  static constexpr auto fields = std::tuple{required("reenumerating", &R::reenumerating)};
};

}  // namespace korven::encoding
