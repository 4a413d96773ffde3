/*
 * Describes a unit's status as typed values. decode builds it from reply bytes through the two
 * converters, and to_json names the enums with name_of.
 */
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "device/device_error.hpp"
#include "protocol/bytes.hpp"
#include "util/result.hpp"

namespace korven {

// The values are the wire bytes, without gaps from 0. A new one also needs a higher limit in its
// converter and a case in name_of.
enum class TransferState : std::uint8_t { Idle = 0, ConfigRead = 1, ConfigWrite = 2, Calibrating = 3 };
enum class LockOwner : std::uint8_t { None = 0, Hid = 1, Msc = 2 };

// Unknown bytes read as Idle and None.
TransferState transfer_state_from(std::uint8_t byte);
LockOwner lock_owner_from(std::uint8_t byte);
std::string_view name_of(TransferState s);
std::string_view name_of(LockOwner o);

struct DeviceStatus {
  std::uint8_t active_preset = 0;
  TransferState state = TransferState::Idle;
  LockOwner lock_owner = LockOwner::None;
  std::uint32_t config_crc32 = 0;
  std::uint32_t config_len = 0;
  std::uint32_t uptime_ms = 0;
  std::optional<std::uint8_t> usb_cc;
  std::optional<std::uint16_t> led_budget_ma;

  static Result<DeviceStatus, DeviceError> decode(ByteView reply);
  bool operator==(const DeviceStatus&) const = default;
};

nlohmann::ordered_json to_json(const DeviceStatus& s);

}  // namespace korven
