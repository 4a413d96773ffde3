#include "config/stepwise.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include "device/config_read.hpp"

namespace korven::app {
namespace {

// Long enough for a waiting thread to take the state lock between two exchanges.
constexpr auto kBetweenSteps = std::chrono::microseconds(100);

ByteView bytes_of(const std::string& text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The selected client while the selection is still the remembered one; nothing more goes out otherwise.
FindClient selected_as(std::optional<std::string> remembered) {
  return [remembered = std::move(remembered)](Inner& inner) -> Result<Client*, AppError> {
    if (inner.selected_id != remembered || !inner.client) return Err{AppError::not_connected()};
    return &*inner.client;
  };
}

// Runs `step` (one exchange: true when finished) until it finishes or fails.
template <typename Step>
Status<AppError> run_steps(const AppState& state, const FindClient& find, Step step) {
  while (true) {
    {
      auto inner = state.lock();
      auto client = find(*inner);
      if (!client) return Err{std::move(client).error()};
      auto done = step(**client);
      if (!done) return Err{AppError::device(std::move(done).error())};
      if (*done) return Unit{};
    }
    // Paused only while another thread waits: it then takes the lock between two exchanges, and a write
    // nobody waits on runs at the speed of the link.
    if (state.inner->waiting() > 0) std::this_thread::sleep_for(kBetweenSteps);
  }
}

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
  auto done = run_steps(state, selected_as(remembered), [&](Client& client) { return read->step(client); });
  if (!done) return Err{std::move(done).error()};
  auto text = read->finish();
  if (!text) return Err{AppError::device(std::move(text).error())};
  return std::move(text).value();
}

Result<bool, AppError> step_write(const AppState& state, ConfigWrite write, const FindClient& find) {
  bool reenumerates = false;
  auto done = run_steps(state, find, [&](Client& client) -> Result<bool, DeviceError> {
    auto step = write.step(client, *state.clock);
    if (!step) return Err{std::move(step).error()};
    reenumerates = step->reenumerates;
    return step->finished;
  });
  if (!done) return Err{std::move(done).error()};
  return reenumerates;
}

Result<bool, AppError> write_config_stepwise(const AppState& state, const std::string& text) {
  std::optional<ConfigWrite> write;
  {
    auto inner = state.lock();
    if (!inner->client) return Err{AppError::not_connected()};
    auto begun = ConfigWrite::begin(*inner->client, bytes_of(text));
    if (!begun) return Err{AppError::device(std::move(begun).error())};
    write = std::move(begun).value();
  }
  const std::optional<std::string> remembered = state.lock()->selected_id;
  return step_write(state, std::move(*write), selected_as(remembered));
}

Result<std::size_t, AppError> stepwise(const AppState& state, PreviewSend send) {
  const std::optional<std::string> remembered = state.lock()->selected_id;
  std::size_t sent = 0;
  auto done = run_steps(state, selected_as(remembered), [&](Client& client) -> Result<bool, DeviceError> {
    auto step = send.step(client);
    if (!step) return Err{std::move(step).error()};
    sent = step->bytes_sent;
    return step->finished;
  });
  if (!done) return Err{std::move(done).error()};
  return sent;
}

}  // namespace korven::app
