#pragma once
// The one error type of the device link.
#include <cstdint>
#include <string>

#include "protocol/frame_error.hpp"

namespace korven {

struct DeviceError {
  enum class Kind : std::uint8_t {
    NotFound,
    Transport,
    Timeout,
    Frame,
    Status,
    WrongReply,
    ShortReply,
    Message,
    Confirm
  };

  Kind kind = Kind::NotFound;
  std::string text;        // Transport and Message texts, the Status detail
  FrameError frame{};      // Frame
  std::uint8_t cmd = 0;    // Status, ShortReply; the expected command of WrongReply
  std::uint8_t value = 0;  // the status of Status, the received command of WrongReply, the state of Confirm

  static DeviceError not_found() { return {Kind::NotFound, {}, {}, 0, 0}; }
  static DeviceError transport(std::string text) { return {Kind::Transport, std::move(text), {}, 0, 0}; }
  static DeviceError timeout() { return {Kind::Timeout, {}, {}, 0, 0}; }
  static DeviceError frame_error(FrameError e) { return {Kind::Frame, {}, e, 0, 0}; }
  static DeviceError status(std::uint8_t cmd, std::uint8_t status, std::string detail) {
    return {Kind::Status, std::move(detail), {}, cmd, status};
  }
  static DeviceError wrong_reply(std::uint8_t expected, std::uint8_t got) {
    return {Kind::WrongReply, {}, {}, expected, got};
  }
  static DeviceError short_reply(std::uint8_t cmd) { return {Kind::ShortReply, {}, {}, cmd, 0}; }
  static DeviceError message(std::string text) { return {Kind::Message, std::move(text), {}, 0, 0}; }
  static DeviceError confirm(std::uint8_t state) { return {Kind::Confirm, {}, {}, 0, state}; }

  std::string display() const;
  bool operator==(const DeviceError&) const = default;
};

}  // namespace korven
