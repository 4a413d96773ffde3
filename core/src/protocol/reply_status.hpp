#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/bytes.hpp"

namespace korven {

enum class ReplyStatus : std::uint8_t {
  Ok = 0,
  UnknownCmd = 1,
  BadLength = 2,
  BadState = 3,
  CrcMismatch = 4,
  Busy = 5,
  Validation = 6,
  OutOfRange = 7,
  FlashError = 8,
  NotSupported = 9,
  Pending = 10,
  RateLimited = 11,
};

inline constexpr std::uint8_t kLastStatus = 11;

// A byte above 11 reads as UnknownCmd.
inline std::uint8_t normalize_status(std::uint8_t status) {
  return status > kLastStatus ? 1 : status;
}

std::string_view status_name(std::uint8_t status);
std::string_view status_detail(std::uint8_t status);
// The status's detail, with line and rule for a Validation reply that carries them.
std::string detail_for(std::uint8_t status, ByteView payload);

}  // namespace korven
