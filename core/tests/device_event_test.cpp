/*
 * Checks how event payloads are decoded and printed as JSON, and how errors read as text. The
 * first payload byte picks the event, and the bytes after it fill the fields. A payload that ends
 * early still decodes, with defaults or null in place of what is absent.
 */
#include "device/device_event.hpp"

#include <gtest/gtest.h>

#include "device/device_error.hpp"

namespace korven {
namespace {

// Wraps a payload in the frame that events arrive in. Sequence number 255 is one the client skips
// for its own requests.
Frame event_frame(Bytes payload) {
  return Frame{0x60, 255, 0, std::move(payload)};
}

TEST(DeviceEvent, DecodeAndJson) {
  struct Case {
    Bytes payload;
    std::string json;
  };
  // A moved control holds kind, index, value, full scale, channel and flags, with value and full
  // scale as two bytes, low byte first: 0xFF, 0x3F is 16383. A full scale of 255 becomes null,
  // while 127 and 16383 are kept. Channels 0 and 17 become null as well. An absent preset defaults
  // to 1, unlike the other numbers, which default to 0. An unknown event keeps its type byte, and
  // an empty payload counts as type 0.
  const Case cases[] = {
      {{3, 0, 2, 0x40, 0x00, 0xFF, 0x3F, 0x05, 0x00},
       R"({"event":"control_moved","kind":0,"index":2,"value":64,"full_scale":16383,"channel":5,"flags":0})"},
      {{3, 0, 2, 0x40, 0x00, 0xFF, 0x00, 0x05, 0x00},
       R"({"event":"control_moved","kind":0,"index":2,"value":64,"full_scale":null,"channel":5,"flags":0})"},
      {{3, 1, 3, 0x7F, 0x00, 0x7F, 0x00, 0x00, 0x04},
       R"({"event":"control_moved","kind":1,"index":3,"value":127,"full_scale":127,"channel":null,"flags":4})"},
      {{3, 0, 2, 0x40, 0x00, 0x7F, 0x00, 17},
       R"({"event":"control_moved","kind":0,"index":2,"value":64,"full_scale":127,"channel":null,"flags":0})"},
      {{3, 0, 2, 0x40, 0x00},
       R"({"event":"control_moved","kind":0,"index":2,"value":64,"full_scale":null,"channel":null,"flags":0})"},
      {{3, 2},
       R"({"event":"control_moved","kind":2,"index":0,"value":0,"full_scale":null,"channel":null,"flags":0})"},
      {{2, 5}, R"({"event":"preset_changed","preset":5})"},
      {{2}, R"({"event":"preset_changed","preset":1})"},
      {{6}, R"({"event":"preview_ended","reason":0})"},
      {{6, 3}, R"({"event":"preview_ended","reason":3})"},
      {{7, 1, 2}, R"({"event":"confirm","state":1,"action":2})"},
      {{7}, R"({"event":"confirm","state":0,"action":0})"},
      {{1}, R"({"event":"config_changed"})"},
      {{4}, R"({"event":"panic"})"},
      {{5}, R"({"event":"reenumerating"})"},
      {{9, 1}, R"({"event":"unknown","event_type":9})"},
      {{}, R"({"event":"unknown","event_type":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(DeviceEvent::decode(event_frame(c.payload))).dump(), c.json);
}

TEST(DeviceError, DisplayTexts) {
  struct Case {
    DeviceError error;
    std::string text;
  };
  // Commands print as two hex digits, and statuses 5 and 11 print by name. Confirm results 3, 4
  // and 5 have their own sentences, while 0 and 2 share the general one. A plain message is shown
  // without a prefix.
  const Case cases[] = {
      {DeviceError::not_found(), "no KORVEN found on USB"},
      {DeviceError::transport("pipe broke"), "transport failed: pipe broke"},
      {DeviceError::timeout(), "the device did not answer in time"},
      {DeviceError::frame_error(FrameError::header_length(61)),
       "malformed report: header says 61 payload bytes; at most 60 fit in a report"},
      {DeviceError::status(0x12, 5, "x"), "the device answered command 0x12 with Busy: x"},
      {DeviceError::status(0x05, 11, "y"), "the device answered command 0x05 with RateLimited: y"},
      {DeviceError::wrong_reply(0x03, 0x2A), "the device answered command 0x03 with a report for 0x2A"},
      {DeviceError::short_reply(0x7F), "the device sent a response too short for command 0x7F"},
      {DeviceError::message("plain words"), "plain words"},
      {DeviceError::confirm(3), "Cancelled on KORVEN"},
      {DeviceError::confirm(4), "No answer on KORVEN within 30 s"},
      {DeviceError::confirm(5), "The question on KORVEN was withdrawn"},
      {DeviceError::confirm(0), "Not confirmed on KORVEN"},
      {DeviceError::confirm(2), "Not confirmed on KORVEN"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

}  // namespace
}  // namespace korven
