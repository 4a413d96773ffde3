#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "kp_protocol.h"
#include "protocol/bytes.hpp"

namespace korven {

enum class ReplyStatus : std::uint8_t {
  Ok = KP_OK,
  UnknownCmd = KP_UNKNOWN_CMD,
  BadLength = KP_BAD_LENGTH,
  BadState = KP_BAD_STATE,
  CrcMismatch = KP_CRC_MISMATCH,
  Busy = KP_BUSY,
  Validation = KP_VALIDATION,
  OutOfRange = KP_OUT_OF_RANGE,
  FlashError = KP_FLASH_ERROR,
  NotSupported = KP_NOT_SUPPORTED,
  Pending = KP_PENDING,
  RateLimited = KP_RATE_LIMITED,
};

inline constexpr std::uint8_t kLastStatus = KP_STATUS_LAST;

// A byte above 11 reads as UnknownCmd.
inline std::uint8_t normalize_status(std::uint8_t status) {
  return status > kLastStatus ? KP_UNKNOWN_CMD : status;
}

std::string_view status_name(std::uint8_t status);
std::string_view status_detail(std::uint8_t status);
// The status's detail, with line and rule for a Validation reply that carries them.
std::string detail_for(std::uint8_t status, ByteView payload);

}  // namespace korven
