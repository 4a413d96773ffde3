/*
 * Runs configuration reads, configuration writes and preview sends as a series of short exchanges.
 * Each transfer supplies a step function to run_steps, which locks the state, finds the client,
 * runs one step and unlocks again until the step reports that it is finished. Progress lives in
 * variables the step captures by reference, so it survives from one pass to the next. Reads and
 * writes spend their first pass on beginning the transfer.
 */
#include "config/stepwise.hpp"

#include <chrono>
#include <optional>

#include "device/config_read.hpp"
#include "device/config_write.hpp"

namespace korven::app {
namespace {

// Long enough for a waiting thread to take the state lock between two exchanges.
constexpr auto kBetweenSteps = std::chrono::microseconds(100);

using Reach = Client* (*)(Inner&, const UnitRef&);

// Runs `step` (one exchange: true when finished) on the unit's connection until it finishes or fails.
template <typename Step>
Status<AppError> run_steps(const AppState& state, const UnitRef& unit, Reach reach, Step step) {
  // The client is looked up anew in each pass because its pointer is only good while the lock is
  // held; the unit may be gone by the next pass. A lost unit ends the loop as not connected, a
  // failed exchange as a device error.
  while (true) {
    {
      auto inner = state.lock();
      Client* client = reach(*inner, unit);
      if (!client) return Err{AppError::not_connected()};
      auto done = step(*inner, *client);
      if (!done) return Err{AppError::device(std::move(done).error())};
      if (*done) return Unit{};
    }
    // A thread waiting for the lock takes it between two exchanges; a write nobody waits on runs at the
    // speed of the link.
    state.inner->let_waiters_in(kBetweenSteps);
  }
}

// The reach function decides which connections count as the unit's, which is the sole difference
// between the two public writes.
Result<bool, AppError> write_with(const AppState& state, const UnitRef& unit, Reach reach,
                                  const std::string& text) {
  std::optional<ConfigWrite> write;
  bool reenumerates = false;
  auto done = run_steps(state, unit, reach, [&](Inner&, Client& client) -> Result<bool, DeviceError> {
    if (!write) {
      auto begun = ConfigWrite::begin(client, as_bytes(text));
      if (!begun) return Err{std::move(begun).error()};
      write = std::move(begun).value();
      // Not finished yet: the next pass finds write filled in and goes on to its first step.
      return false;
    }
    auto step = write->step(client, *state.clock);
    if (!step) return Err{std::move(step).error()};
    // Overwritten by each step, so the caller gets what the finishing step reported.
    reenumerates = step->reenumerates;
    return step->finished;
  });
  if (!done) return Err{std::move(done).error()};
  return reenumerates;
}

}  // namespace

Result<std::string, AppError> read_config_stepwise(const AppState& state, const UnitRef& unit) {
  std::optional<ConfigRead> read;
  auto done = run_steps(state, unit, &bound_client, [&](Inner& inner, Client& client) -> Result<bool, DeviceError> {
    if (!read) {
      // Without capabilities the read begins with 0 as its size limit.
      const std::uint32_t cap = inner.capabilities ? inner.capabilities->config_max_bytes : 0;
      auto begun = ConfigRead::begin(client, cap);
      if (!begun) return Err{std::move(begun).error()};
      read = std::move(begun).value();
      return false;
    }
    return read->step(client);
  });
  if (!done) return Err{std::move(done).error()};
  // read is filled here: the pass that creates it returns false, so run_steps can only succeed
  // after a later pass has stepped it.
  auto text = read->finish();
  if (!text) return Err{AppError::device(std::move(text).error())};
  return std::move(text).value();
}

Result<bool, AppError> write_config_stepwise(const AppState& state, const UnitRef& unit, const std::string& text) {
  return write_with(state, unit, &bound_client, text);
}

Result<bool, AppError> write_config_to_open(const AppState& state, const UnitRef& unit, const std::string& text) {
  return write_with(state, unit, &open_client, text);
}

Result<std::size_t, AppError> stepwise(const AppState& state, const UnitRef& unit, PreviewSend send) {
  std::size_t sent = 0;
  auto done = run_steps(state, unit, &bound_client, [&](Inner&, Client& client) -> Result<bool, DeviceError> {
    auto step = send.step(client);
    if (!step) return Err{std::move(step).error()};
    // Assigned, not added up: the result is the figure from the last step.
    sent = step->bytes_sent;
    return step->finished;
  });
  if (!done) return Err{std::move(done).error()};
  return sent;
}

}  // namespace korven::app
