#pragma once
// Live previews of a preset on the unit.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app {

inline constexpr std::size_t kPreviewMaxBytes = 98304;

// What a push did; the page keys its live-mode chip on `status`.
struct PreviewAnswer {
  enum class Status : std::uint8_t { Live, Unsupported, Invalid, TooLarge };
  Status status = Status::Live;
  std::uint8_t preset = 0;
  std::size_t sent = 0;
  std::size_t size = 0;
};

nlohmann::ordered_json to_json(const PreviewAnswer& a);

}  // namespace korven::app

namespace korven::app::commands {

Result<PreviewAnswer, AppError> preview_push(const AppState& state, std::uint8_t preset);
Result<Unit, AppError> preview_stop(const AppState& state);

}  // namespace korven::app::commands
