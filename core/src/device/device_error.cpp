/*
 * Builds the user-facing sentence for a device error. The kind decides which of the shared fields
 * carry meaning, so value is read as a status, a command or a confirmation state depending on the
 * case.
 */
#include "device/device_error.hpp"

#include "protocol/reply_status.hpp"

namespace korven {
namespace {

std::string hex2(std::uint8_t v) {
  // High digit first: 0x2F gives index 2 and then 15, so "2F".
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[v >> 4], kDigits[v & 0xF]};
}

}  // namespace

std::string DeviceError::display() const {
  switch (kind) {
    case Kind::NotFound:
      return "no KORVEN found on USB";
    case Kind::Transport:
      return "transport failed: " + text;
    case Kind::Timeout:
      return "the device did not answer in time";
    case Kind::Frame:
      return "malformed report: " + frame.text();
    case Kind::Status:
      return "the device answered command 0x" + hex2(cmd) + " with " + std::string(status_name(value)) +
             ": " + text;
    case Kind::WrongReply:
      return "the device answered command 0x" + hex2(cmd) + " with a report for 0x" + hex2(value);
    case Kind::ShortReply:
      return "the device sent a response too short for command 0x" + hex2(cmd);
    case Kind::Message:
      return text;
    case Kind::Confirm:
      // States 3 to 5 are those of ConfirmStatus; the default covers any other value a unit may
      // send.
      switch (value) {
        case 3:
          return "Cancelled on KORVEN";
        case 4:
          return "No answer on KORVEN within 30 s";
        case 5:
          return "The question on KORVEN was withdrawn";
        default:
          return "Not confirmed on KORVEN";
      }
  }
  // Reached only if kind holds a value outside the enumeration.
  return {};
}

}  // namespace korven
