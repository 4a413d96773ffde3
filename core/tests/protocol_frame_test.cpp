/*
 * Pins the byte layout and the refusal texts of the device protocol: frames, the byte and UTF-8
 * helpers, status texts and one command payload. A Frame goes out through to_hid_write_buffer or
 * to_report and comes back through from_report, and comparing whole values shows that no field is
 * lost on the way. Frame refusals are compared both as an error value and as text, so a changed
 * wording fails here too. The tests share no state.
 */
#include <gtest/gtest.h>

#include "protocol/bytes.hpp"
#include "protocol/commands.hpp"
#include "protocol/frame.hpp"
#include "protocol/reply_status.hpp"

namespace korven {
namespace {

TEST(ProtocolFrame, PayloadLimitIsSixtyBytes) {
  Bytes sixty(60, 0xAB);
  auto ok = Frame::make(0x11, 3, sixty);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->payload, sixty);
  EXPECT_EQ(ok->status, 0);

  // One byte past the limit; the error carries the refused length, which its text then prints.
  auto refused = Frame::make(0x11, 3, Bytes(61, 0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), FrameError::payload_too_long(61));
  EXPECT_EQ(refused.error().text(), "payload is 61 bytes; at most 60 fit in a report");

  // Brace initialisation bypasses make and its length check, so the write path has to refuse 70
  // bytes by itself.
  Frame oversized{0x11, 3, 0, Bytes(70, 0)};
  EXPECT_EQ(oversized.to_hid_write_buffer().error(), FrameError::payload_too_long(70));
}

TEST(ProtocolFrame, HidWriteBufferOfEmptyCommand) {
  auto frame = Frame::make(0x03, 7, {});
  auto buf = frame->to_hid_write_buffer();
  ASSERT_TRUE(buf);
  // One byte longer than the 64-byte report: index 0 stays zero and the frame starts at index 1,
  // so the rest of an empty command is zeros too.
  std::array<std::uint8_t, 65> expected{};
  expected[1] = 0x03;
  expected[2] = 0x07;
  EXPECT_EQ(*buf, expected);
}

TEST(ProtocolFrame, ReportRoundTripAndRefusals) {
  Frame f{0x26, 200, 7, {1, 2, 3}};
  auto report = f.to_report();
  ASSERT_TRUE(report);
  // Byte 3 holds the payload length. The payload fills bytes 4 to 6, so byte 7 is the first
  // padding byte and must be zero.
  EXPECT_EQ((*report)[3], 3);
  EXPECT_EQ((*report)[7], 0);
  auto back = Frame::from_report(*report);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, f);

  Report full = *report;
  // The length byte alone decides how much is payload, so the zero padding now counts as well: 4 +
  // 60 = 64.
  full[3] = 60;  // every payload byte of the report in use
  auto whole = Frame::from_report(full);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->payload.size(), 60u);

  Report bad = *report;
  bad[3] = 61;
  auto header = Frame::from_report(bad);
  EXPECT_EQ(header.error(), FrameError::header_length(61));
  EXPECT_EQ(header.error().text(), "header says 61 payload bytes; at most 60 fit in a report");

  // A view one byte short is refused for its size, although the header in it is intact.
  auto short_read = Frame::from_report(ByteView(*report).first(63));
  EXPECT_EQ(short_read.error(), FrameError::report_length(63));
  EXPECT_EQ(short_read.error().text(), "report is 63 bytes; expected 64");
}

TEST(ProtocolBytes, LittleEndianAndFixedText) {
  Bytes out;
  push_u32(out, 0x12345678);
  push_u16(out, 0xBEEF);
  EXPECT_EQ(out, (Bytes{0x78, 0x56, 0x34, 0x12, 0xEF, 0xBE}));
  EXPECT_EQ(get_u32(out, 0), 0x12345678u);
  // The 16-bit value starts at offset 4, right after the four bytes of the 32-bit one.
  EXPECT_EQ(get_u16(out, 4), 0xBEEF);

  // Sixteen characters fill the field with no room for a NUL, so the field's width has to end the
  // text.
  std::string full = "SIM0000000000001";
  EXPECT_EQ(read_fixed_str(as_bytes(full), 0, 16), full);
  Bytes nul_first(16, 0);
  // The x after the NUL must not show: the text ends at the first NUL.
  nul_first[1] = 'x';
  EXPECT_EQ(read_fixed_str(nul_first, 0, 16), "");
  // Offset 1 plus 16 bytes needs 17, one more than there is, which gives no value instead of a
  // shorter text.
  EXPECT_EQ(read_fixed_str(nul_first, 1, 16), std::nullopt);
  Bytes bad = {'a', 0xFF, 'b', 0};
  // The literal is split because a hex escape would otherwise take the following b as another
  // digit.
  EXPECT_EQ(read_fixed_str(bad, 0, 4),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(ProtocolBytes, Utf8ErrorTexts) {
  struct Case {
    Bytes bytes;
    std::optional<std::string> error;
    std::string lossy;
  };
  // A sequence cut off by the end of the input is incomplete, while one broken by another byte is
  // invalid. 0xED may not be followed by 0xA0, so the three bytes of that case fail one by one and
  // give three replacement characters.
  const Case cases[] = {
      {{'o', 'k'}, std::nullopt, "ok"},
      {{'a', 0xFF, 'b'},
       "invalid utf-8 sequence of 1 bytes from index 1",
       "a\xEF\xBF\xBD"
       "b"},
      {{'a', 'b', 0xE2, 0x82}, "incomplete utf-8 byte sequence from index 2", "ab\xEF\xBF\xBD"},
      {{0xE2, 0x82, 'x'}, "invalid utf-8 sequence of 2 bytes from index 0", "\xEF\xBF\xBDx"},
      {{0xED, 0xA0, 0x80},
       "invalid utf-8 sequence of 1 bytes from index 0",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{0xF0, 0x9F, 0x98, 0x80}, std::nullopt, "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_error(c.bytes), c.error);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
  }
}

TEST(ProtocolStatus, DetailTexts) {
  const Bytes rule = {0x0C, 0x00, 'E', '0', '4', 0x00};
  EXPECT_EQ(detail_for(6, rule), "the configuration failed validation on the device (line 12, rule E04)");
  EXPECT_EQ(detail_for(6, {}), "the configuration failed validation on the device");
  // Without the closing NUL the detail is dropped and the general text stands alone.
  EXPECT_EQ(detail_for(6, ByteView(rule).first(5)), "the configuration failed validation on the device");
  EXPECT_EQ(detail_for(0, {}), "ok");
  EXPECT_EQ(detail_for(10, {}), "waiting for the right button on KORVEN");
  EXPECT_EQ(status_name(5), "Busy");
  EXPECT_EQ(status_name(11), "RateLimited");
  EXPECT_EQ(status_name(200), "UnknownCmd");
  EXPECT_EQ(detail_for(12, {}), "the device does not know this command");
}

TEST(ProtocolCommands, ControlEventsPayload) {
  EXPECT_EQ(control_events_payload(true), (std::array<std::uint8_t, 3>{0x45, 0x56, 3}));
  EXPECT_EQ(control_events_payload(false), (std::array<std::uint8_t, 3>{0x45, 0x56, 0}));
}

}  // namespace
}  // namespace korven
