#include "config/stepwise.hpp"

#include <chrono>
#include <thread>

#include "device/config_read.hpp"

namespace korven::app {
namespace {

// Long enough for a waiting thread to take the state lock between two exchanges.
constexpr auto kBetweenSteps = std::chrono::microseconds(100);

}  // namespace

Result<std::string, AppError> read_config_stepwise(const AppState& state) {
  std::optional<ConfigRead> read;
  {
    auto inner = state.lock();
    if (!inner->client) return Err{AppError::not_connected()};
    const std::uint32_t cap = inner->capabilities ? inner->capabilities->config_max_bytes : 0;
    auto begun = ConfigRead::begin(*inner->client, cap);
    if (!begun) return Err{AppError::device(std::move(begun).error())};
    read = std::move(begun).value();
  }
  const std::optional<std::string> remembered = state.lock()->selected_id;

  while (true) {
    {
      auto inner = state.lock();
      if (inner->selected_id != remembered || !inner->client) return Err{AppError::not_connected()};
      auto done = read->step(*inner->client);
      if (!done) return Err{AppError::device(std::move(done).error())};
      if (*done) break;
    }
    std::this_thread::sleep_for(kBetweenSteps);
  }

  auto text = read->finish();
  if (!text) return Err{AppError::device(std::move(text).error())};
  return std::move(text).value();
}

}  // namespace korven::app
