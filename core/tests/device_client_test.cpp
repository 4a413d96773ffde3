/*
 * Drives the client against a scripted device that logs each frame, so the tests check both what a
 * call returns and which bytes it sent, in which order. Each frame sent takes one answer from the
 * front of the queue, and the fallback serves once the queue is empty. A list of answers therefore
 * has to match the exchanges a call makes, one for one. Assigning a new list replaces whatever was
 * left, while the log keeps growing across the calls in a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "device/client.hpp"
#include "device_scripted_unit.hpp"
#include "protocol/commands.hpp"

namespace korven {
namespace {

using testing::fail;
using testing::ok;
using testing::Scripted;
using testing::Via;
using testing::with_status;

// The first request carries 1, so index 253 carries 254, index 254 wraps to 0 and index 255
// carries 1 again. 255 is the number on the event frames built in device_event_test.cpp, so a
// request must not use it.
TEST(DeviceClient, SequenceNumbersWrapPast254AndSkip255) {
  Scripted s;
  s.script->fallback = ok();
  std::vector<std::uint8_t> seqs;
  for (int i = 0; i < 257; ++i) {
    ASSERT_TRUE(s.client.preview_end());
    seqs.push_back(s.script->log.back().request.seq);
  }
  EXPECT_EQ(seqs[0], 1);
  EXPECT_EQ(seqs[253], 254);
  EXPECT_EQ(seqs[254], 0);
  EXPECT_EQ(seqs[255], 1);
  for (auto seq : seqs) EXPECT_NE(seq, 255);
}

TEST(DeviceClient, ReplyChecks) {
  Scripted s;
  // The sequence number is right and just the command differs, so the command check alone must
  // refuse this reply.
  s.script->answers.push_back([](const Frame& r) -> Result<Frame, DeviceError> {
    return Frame{0x2A, r.seq, 0, {}};
  });
  auto wrong = s.client.status();
  EXPECT_EQ(wrong.error().display(), "the device answered command 0x03 with a report for 0x2A");

  // Sixteen bytes is the shortest status reply accepted; with fifteen the call fails instead of
  // reading missing fields.
  s.script->answers.push_back(ok(Bytes(16, 0)));
  EXPECT_TRUE(s.client.status());
  s.script->answers.push_back(ok(Bytes(15, 0)));
  EXPECT_EQ(s.client.status().error(), DeviceError::short_reply(0x03));

  // Status 77 has no name of its own in the client, so it is reported as status 1 with a fixed
  // text.
  s.script->answers.push_back(with_status(77));
  auto unknown = s.client.release_leds();
  EXPECT_EQ(unknown.error(), DeviceError::status(0x32, 1, "the device does not know this command"));

  s.script->answers.push_back(with_status(6, {3, 0, 'W', '0', '2', 0}));
  EXPECT_EQ(s.client.select_preset(2).error().display(),
            "the device answered command 0x26 with Validation: the configuration failed validation on the "
            "device (line 3, rule W02)");
  EXPECT_FALSE(s.client.lost());

  // A timeout leaves the client usable, while a transport error marks it lost.
  s.script->answers.push_back(fail(DeviceError::timeout()));
  EXPECT_EQ(s.client.version().error(), DeviceError::timeout());
  EXPECT_FALSE(s.client.lost());
  s.script->answers.push_back(fail(DeviceError::transport("gone")));
  EXPECT_FALSE(s.client.version());
  EXPECT_TRUE(s.client.lost());
  s.script->answers.push_back(ok(Bytes(16, 0)));
  EXPECT_TRUE(s.client.status()) << "a lost client still reaches its transport";
}

TEST(DeviceClient, SetLedsBatchesOfFourteen) {
  Scripted s;
  s.script->fallback = ok();
  // An empty list succeeds without sending a frame.
  EXPECT_TRUE(s.client.set_leds({}));
  EXPECT_TRUE(s.script->log.empty());

  std::vector<LedEntry> entries;
  // Thirty entries go out as 14, 14 and 2. A batch is a count byte plus four bytes per entry, so
  // 14 take 57 bytes and a fifteenth would need 61, over the limit of 60. The LED index is i % 24,
  // which is why entries 28 and 29 appear as LEDs 4 and 5.
  for (std::uint8_t i = 0; i < 30; ++i) entries.push_back({static_cast<std::uint8_t>(i % 24), i, 2, 3});
  ASSERT_TRUE(s.client.set_leds(entries));
  auto sent = s.script->requests(cmd::LED_SET);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].payload.size(), 57u);
  EXPECT_EQ(sent[0].payload[0], 14);
  EXPECT_EQ(sent[1].payload[0], 14);
  EXPECT_EQ(sent[2].payload, (Bytes{2, 4, 28, 2, 3, 5, 29, 2, 3}));

  Scripted failing;
  failing.script->answers = {ok(), with_status(7)};
  EXPECT_EQ(failing.client.set_leds(entries).error().value, 7);
  EXPECT_EQ(failing.script->log.size(), 2u) << "stops at the first refused batch";
}

// Each chunk has two leading bytes, then three bytes per LED. Nineteen LEDs make 2 + 57 = 59
// bytes, and the remaining five make 2 + 15 = 17. The second byte is the index of the chunk's
// first LED: 0, then 19. No answer is scripted, because the scripted send treats the resulting
// timeout as success.
TEST(DeviceClient, LedFrameChunksGoOutWithoutReply) {
  Scripted s;
  std::array<std::array<std::uint8_t, 3>, 24> colours{};
  for (std::uint8_t i = 0; i < 24; ++i) colours[i] = {i, static_cast<std::uint8_t>(i + 100), 7};
  ASSERT_TRUE(s.client.led_frame(colours));
  ASSERT_EQ(s.script->log.size(), 2u);
  const Frame& a = s.script->log[0].request;
  const Frame& b = s.script->log[1].request;
  EXPECT_EQ(s.script->log[0].via, Via::Send);
  EXPECT_EQ(a.cmd, cmd::LED_FRAME);
  EXPECT_EQ(a.payload.size(), 59u);
  EXPECT_EQ(a.payload[0], 2);
  EXPECT_EQ(a.payload[1], 0);
  EXPECT_EQ(b.payload.size(), 17u);
  EXPECT_EQ(b.payload[0], 3);
  EXPECT_EQ(b.payload[1], 19);
  EXPECT_EQ((Bytes(b.payload.begin() + 2, b.payload.begin() + 5)), (Bytes{19, 119, 7}));
  EXPECT_EQ(b.seq, a.seq + 1);

  // A transport error on the first chunk ends the call, so the second chunk is not sent and the
  // client counts as lost.
  Scripted broken;
  broken.script->answers.push_back(fail(DeviceError::transport("unplugged")));
  EXPECT_FALSE(broken.client.led_frame(colours));
  EXPECT_TRUE(broken.client.lost());
  EXPECT_EQ(broken.script->log.size(), 1u);
}

TEST(DeviceClient, BrightnessPercent) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // No level at all gives 255, which lies outside the percent range. Other levels are clamped to 0
  // to 100 and rounded with halves going up: 0.125 is 12.5 percent and becomes 13. NaN has to be
  // handled apart from the clamp and gives 0.
  const std::pair<std::optional<float>, int> cases[] = {
      {std::nullopt, 255}, {0.5f, 50}, {0.125f, 13}, {0.004f, 0}, {-0.3f, 0},
      {1.7f, 100},         {nan, 0},   {inf, 100},   {-inf, 0},   {0.995f, 100},
  };
  for (auto [level, percent] : cases) EXPECT_EQ(brightness_percent(level), percent);

  Scripted s;
  s.script->fallback = ok();
  ASSERT_TRUE(s.client.led_brightness(nan));
  EXPECT_EQ(s.script->log.back().request.payload, Bytes{0});
}

TEST(DeviceClient, OledTextIsCutToOnePayload) {
  Scripted s;
  s.script->fallback = ok();
  // Three leading bytes leave room for 57 of the 70 characters; the rest is dropped without an
  // error.
  ASSERT_TRUE(s.client.oled_text(2, 1, 1, Bytes(70, 'x')));
  const Bytes& p = s.script->log.back().request.payload;
  ASSERT_EQ(p.size(), 60u);
  EXPECT_EQ((Bytes(p.begin(), p.begin() + 3)), (Bytes{2, 1, 1}));
  ASSERT_TRUE(s.client.oled_softkey(1, Bytes(80, 'y')));
  EXPECT_EQ(s.script->log.back().request.payload.size(), 60u);
}

// Status 10 is not an error here: it returns true, while a plain success returns false. Another
// status, such as 5, still comes back as an error.
TEST(DeviceClient, RebootPendingIsSuccess) {
  Scripted s;
  s.script->answers = {with_status(10, {2, 0x30, 0x75}), ok(), with_status(5)};
  EXPECT_EQ(s.client.reboot_request(1).value(), true);
  EXPECT_EQ(s.script->log.back().request.payload, Bytes{1});
  EXPECT_EQ(s.client.reboot_request(0).value(), false);
  EXPECT_EQ(s.script->log.back().request.payload, Bytes{0});
  auto busy = s.client.reboot_request(1);
  EXPECT_EQ(busy.error().kind, DeviceError::Kind::Status);
  EXPECT_EQ(busy.error().cmd, 0x50);
  EXPECT_EQ(busy.error().value, 5);
}

// When the start is refused with status 3, the client reads the unit's status, and byte 1 of that
// reply decides what to clear before trying again. State 3 leads to a stop with payload 0, then a
// second start.
TEST(DeviceClient, CalStartClearingClearsOnlyWhatBlocks) {
  Bytes calibrating(16, 0);
  calibrating[1] = 3;
  Scripted s;
  s.script->answers = {with_status(3), ok(calibrating), ok({0}), ok()};
  ASSERT_TRUE(s.client.cal_start_clearing(0, 15));
  std::vector<std::uint8_t> cmds;
  for (const auto& e : s.script->log) cmds.push_back(e.request.cmd);
  EXPECT_EQ(cmds,
            (std::vector<std::uint8_t>{cmd::CAL_START, cmd::GET_STATUS, cmd::CAL_STOP, cmd::CAL_START}));
  EXPECT_EQ(s.script->log[2].request.payload, Bytes{0});

  Bytes writing(16, 0);
  // State 2, which device_records_test.cpp reads as ConfigWrite, ends after three frames, and the
  // caller gets the refusal.
  writing[1] = 2;
  Scripted w;
  w.script->answers = {with_status(3), ok(writing), with_status(3)};
  EXPECT_EQ(w.client.cal_start_clearing(0, 15).error().value, 3);
  EXPECT_EQ(w.script->log.size(), 3u);

  Bytes reading(16, 0);
  reading[1] = 1;
  Scripted r;
  // In state 1 the client sends an abort. The abort itself is refused with status 2 here, yet the
  // start is tried again and succeeds.
  r.script->answers = {with_status(3), ok(reading), with_status(2), ok()};
  ASSERT_TRUE(r.client.cal_start_clearing(1, 3));
  EXPECT_EQ(r.script->log[2].request.cmd, cmd::CONFIG_ABORT);
  EXPECT_TRUE(r.script->log[2].request.payload.empty());

  Scripted other;
  // A refusal other than 3 is returned at once, without a status request.
  other.script->answers = {with_status(7)};
  EXPECT_EQ(other.client.cal_start_clearing(0, 0).error().value, 7);
  EXPECT_EQ(other.script->log.size(), 1u);
}

TEST(DeviceClient, SmallReplies) {
  Scripted s;
  // Echoing the payload hands the 3 back, which reads as true. The empty reply below reads as
  // false, so the result comes from the reply and not from the argument.
  s.script->answers.push_back([](const Frame& r) -> Result<Frame, DeviceError> {
    return Frame{r.cmd, r.seq, 0, r.payload};
  });
  EXPECT_EQ(s.client.set_control_events(true).value(), true);
  EXPECT_EQ(s.script->log.back().request.payload, (Bytes{0x45, 0x56, 3}));
  s.script->answers.push_back(ok());
  EXPECT_EQ(s.client.set_control_events(false).value(), false);

  // An empty reply is valid and counts as false, the same as a 0 byte.
  s.script->answers = {ok(), ok({1}), ok({0})};
  EXPECT_EQ(s.client.fw_commit().value(), false);
  EXPECT_EQ(s.client.fw_commit().value(), true);
  EXPECT_EQ(s.client.fw_commit().value(), false);

  // Stopping with true takes the slow path and with false the normal one. An empty reply gives 0.
  s.script->answers = {ok(), ok({5})};
  EXPECT_EQ(s.client.cal_stop(true).value(), 0);
  EXPECT_EQ(s.script->log.back().via, Via::Slow);
  EXPECT_EQ(s.client.cal_stop(false).value(), 5);
  EXPECT_EQ(s.script->log.back().via, Via::Normal);

  // Bytes 0x10, 0x27 are low byte first: 0x2710 = 10000 ms. All six bytes are required, so the
  // five-byte reply below is too short.
  s.script->answers = {ok({1, 2, 0x10, 0x27, 0, 1})};
  EXPECT_EQ(s.client.confirm_op(0).value(), (ConfirmStatus{1, 2, 10000, 0, true}));
  EXPECT_EQ(to_json(ConfirmStatus{1, 2, 10000, 4, true}).dump(),
            R"({"state":1,"action":2,"remaining_ms":10000,"result":4,"reenumerates":true})");
  s.script->answers = {ok({1, 2, 0x10, 0x27, 0})};
  EXPECT_EQ(s.client.confirm_op(0).error(), DeviceError::short_reply(cmd::CONFIRM));

  // Five bytes precede the data, the fifth being its length. So 55 data bytes fill the 60 allowed,
  // and 56 make 61, which is refused before a frame reaches the device.
  const std::size_t before = s.script->log.size();
  auto too_long = s.client.fw_chunk(0, Bytes(56, 0));
  EXPECT_EQ(too_long.error(), DeviceError::frame_error(FrameError::payload_too_long(61)));
  EXPECT_EQ(s.script->log.size(), before);
  s.script->answers = {ok()};
  ASSERT_TRUE(s.client.fw_chunk(0x100, Bytes(55, 9)));
  EXPECT_EQ(s.script->log.back().request.payload.size(), 60u);
  EXPECT_EQ(s.script->log.back().request.payload[4], 55);
}

}  // namespace
}  // namespace korven
