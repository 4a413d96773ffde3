#include "units/connection.hpp"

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

Result<Connection, AppError> connection_of(Inner& inner) {
  if (!inner.client) return Err{AppError::not_connected()};
  Client& client = *inner.client;
  Connection c;
  c.description = client.device().description();
  auto version = client.version();
  if (!version) return Err{AppError::device(std::move(version).error())};
  c.version = std::move(version).value();
  auto caps = client.capabilities();
  if (!caps) return Err{AppError::device(std::move(caps).error())};
  c.capabilities = *caps;
  inner.capabilities = *caps;
  auto status = client.status();
  if (!status) return Err{AppError::device(std::move(status).error())};
  c.status = *status;
  c.led_budget = led_budget_of(inner.stored, c.status);
  c.osc = osc_state_of(inner);
  return c;
}

}  // namespace korven::app
