/*
 * Builds the answer that describes a connected unit and writes it as JSON. connection_of asks the
 * unit in three separate exchanges, gathers the replies in UnitFacts and hands them to
 * connection_with, which adds what Inner knows: the stored configuration for the LED budget, and
 * the OSC state. Each exchange checks the unit again, since the selection can move between holds
 * of the state lock.
 */
#include "units/connection.hpp"

#include <chrono>

#include "encoding/json.hpp"
#include "live/bridge_sync.hpp"

namespace korven::app {

nlohmann::ordered_json to_json(const Connection& c) {
  nlohmann::ordered_json j;
  j["description"] = to_json(c.description);
  j["version"] = to_json(c.version);
  j["capabilities"] = to_json(c.capabilities);
  j["status"] = to_json(c.status);
  j["osc"] = encoding::to_ordered_json(c.osc);
  j["led_budget"] = c.led_budget ? to_json(*c.led_budget) : nlohmann::ordered_json(nullptr);
  j["adopted_edits"] = c.adopted_edits;
  return j;
}

std::optional<LedBudget> led_budget_of(const std::optional<config::Config>& stored,
                                       const DeviceStatus& status) {
  if (!stored || !status.usb_cc || !status.led_budget_ma) return std::nullopt;
  return LedBudget{stored->led.current_budget_ma, *status.usb_cc, usb_cc_supply_ma(*status.usb_cc),
                   *status.led_budget_ma};
}

Connection connection_with(Inner& inner, UnitFacts facts) {
  Connection c;
  c.description = std::move(facts.description);
  c.version = std::move(facts.version);
  c.capabilities = facts.capabilities;
  // Also kept in Inner, where later commands such as inspect_save read them without asking the
  // unit.
  inner.capabilities = facts.capabilities;
  c.status = facts.status;
  c.led_budget = led_budget_of(inner.stored, c.status);
  c.osc = osc_state_of(inner);
  return c;
}

namespace {

// One exchange with the unit under the state lock; waiters take the lock before the next one.
template <typename T, typename Ask>
Result<T, AppError> ask_bound(const AppState& state, const UnitRef& unit, Ask ask) {
  // The lambda's end lets go of the state lock before the waiters are let in; with the lock still
  // held they could not take it.
  auto answer = [&]() -> Result<T, AppError> {
    auto inner = state.lock();
    Client* client = bound_client(*inner, unit);
    if (!client) return Err{AppError::not_connected()};
    auto asked = ask(*client);
    if (!asked) return Err{AppError::device(std::move(asked).error())};
    return std::move(asked).value();
  }();
  state.inner->let_waiters_in(std::chrono::microseconds(100));
  return answer;
}

}  // namespace

Result<Connection, AppError> connection_of(const AppState& state, const UnitRef& unit) {
  UnitFacts facts;
  auto version = ask_bound<VersionInfo>(state, unit, [](Client& c) { return c.version(); });
  if (!version) return Err{std::move(version).error()};
  facts.version = std::move(version).value();
  auto caps = ask_bound<Capabilities>(state, unit, [](Client& c) { return c.capabilities(); });
  if (!caps) return Err{std::move(caps).error()};
  facts.capabilities = *caps;
  auto status = ask_bound<DeviceStatus>(state, unit, [](Client& c) { return c.status(); });
  if (!status) return Err{std::move(status).error()};
  facts.status = *status;

  // One last check: the description, the stored configuration and the OSC state must belong to the
  // unit that gave the facts, and they are all read under this one hold.
  auto inner = state.lock();
  Client* client = bound_client(*inner, unit);
  if (!client) return Err{AppError::not_connected()};
  facts.description = client->device().description();
  return connection_with(*inner, std::move(facts));
}

}  // namespace korven::app
