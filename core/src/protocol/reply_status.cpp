/*
 * Maps a reply's status byte to a short name and a readable explanation. Every lookup passes
 * through normalize_status first, which keeps the table index in range for unknown bytes, and
 * detail_for adds the position of a failed validation when the payload holds it.
 */
#include "protocol/reply_status.hpp"

#include <array>

namespace korven {
namespace {

struct Entry {
  std::string_view name;
  std::string_view detail;
};

// The status code is the index, so the order must match the codes and a new status needs its entry
// at the matching place.
constexpr std::array<Entry, 12> kStatuses{{
    {"Ok", "ok"},
    {"UnknownCmd", "the device does not know this command"},
    {"BadLength", "payload length out of range"},
    {"BadState", "the device cannot accept this command in its current state"},
    {"CrcMismatch", "the transferred bytes did not match their CRC32"},
    {"Busy",
     "the unit is in the middle of another transfer (another window or tool is writing its file); try again "
     "when it is done"},
    {"Validation", "the configuration failed validation on the device"},
    {"OutOfRange", "an argument was out of range"},
    {"FlashError", "the device could not write flash"},
    {"NotSupported", "this device build does not have that feature"},
    {"Pending", "waiting for the right button on KORVEN"},
    {"RateLimited", "too many writes in a row; wait a minute and write again"},
}};

}  // namespace

std::string_view status_name(std::uint8_t status) {
  return kStatuses[normalize_status(status)].name;
}

std::string_view status_detail(std::uint8_t status) {
  return kStatuses[normalize_status(status)].detail;
}

std::string detail_for(std::uint8_t status, ByteView payload) {
  std::string detail(status_detail(status));
  if (normalize_status(status) == static_cast<std::uint8_t>(ReplyStatus::Validation) && payload.size() >= 6) {
    std::string rule = utf8_lossy(payload.subspan(2, 4));
    while (!rule.empty() && rule.back() == '\0') rule.pop_back();
    detail += " (line " + std::to_string(get_u16(payload, 0)) + ", rule " + rule + ")";
  }
  return detail;
}

}  // namespace korven
