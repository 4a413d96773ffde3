/*
 * Turns the GET_STATUS reply into a DeviceStatus, and that into JSON. decode checks the length
 * first, sends the state and lock bytes through the range-checking converters, and reads trailing
 * fields when the reply reaches them. to_json writes enums by name and absent fields as null.
 */
#include "device/device_status.hpp"

#include "protocol/commands.hpp"

namespace korven {

// The range check must precede the cast, since name_of has cases for 0 to 3: byte 7 becomes Idle.
TransferState transfer_state_from(std::uint8_t byte) {
  return byte <= 3 ? static_cast<TransferState>(byte) : TransferState::Idle;
}

LockOwner lock_owner_from(std::uint8_t byte) {
  return byte <= 2 ? static_cast<LockOwner>(byte) : LockOwner::None;
}

std::string_view name_of(TransferState s) {
  switch (s) {
    case TransferState::Idle:
      return "Idle";
    case TransferState::ConfigRead:
      return "ConfigRead";
    case TransferState::ConfigWrite:
      return "ConfigWrite";
    case TransferState::Calibrating:
      return "Calibrating";
  }
  return "Idle";
}

std::string_view name_of(LockOwner o) {
  switch (o) {
    case LockOwner::None:
      return "None";
    case LockOwner::Hid:
      return "Hid";
    case LockOwner::Msc:
      return "Msc";
  }
  return "None";
}

Result<DeviceStatus, DeviceError> DeviceStatus::decode(ByteView p) {
  if (p.size() < 16) return Err{DeviceError::short_reply(cmd::GET_STATUS)};
  DeviceStatus s;
  s.active_preset = p[0];
  s.state = transfer_state_from(p[1]);
  s.lock_owner = lock_owner_from(p[2]);
  s.config_crc32 = get_u32(p, 4);
  s.config_len = get_u32(p, 8);
  s.uptime_ms = get_u32(p, 12);
  // The trailing fields are tested one by one: a reply of 17 or 18 bytes gives usb_cc but no
  // budget, which takes bytes 17 and 18.
  if (p.size() >= 17) s.usb_cc = p[16];
  if (p.size() >= 19) s.led_budget_ma = get_u16(p, 17);
  return s;
}

nlohmann::ordered_json to_json(const DeviceStatus& s) {
  nlohmann::ordered_json j;
  j["active_preset"] = s.active_preset;
  j["state"] = name_of(s.state);
  j["lock_owner"] = name_of(s.lock_owner);
  j["config_crc32"] = s.config_crc32;
  j["config_len"] = s.config_len;
  j["uptime_ms"] = s.uptime_ms;
  j["usb_cc"] = s.usb_cc ? nlohmann::ordered_json(*s.usb_cc) : nlohmann::ordered_json(nullptr);
  j["led_budget_ma"] =
      s.led_budget_ma ? nlohmann::ordered_json(*s.led_budget_ma) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace korven
