/*
 * Checks the packet codec, the payload helpers and CRC-32. A 64-byte report is 4 header bytes,
 * with the length in the last, and up to 60 of payload; put calls append at len and advance it,
 * while get calls read at a given offset. The CRC tests install a yield or accelerator hook that
 * stays set across calls, so each clears its own with a null pointer before it ends.
 */
#include "kp_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(KpPacket, DecodeAndEncodeRefuseLengthsAbove60) {
  uint8_t report[64] = {0x12, 7, 0, 60};
  for (int i = 4; i < 64; i++) report[i] = (uint8_t)i;
  kp_packet p;
  ASSERT_TRUE(kp_decode(report, &p));
  EXPECT_EQ(p.len, 60);
  uint8_t out[64];
  ASSERT_TRUE(kp_encode(&p, out));
  EXPECT_EQ(0, std::memcmp(report, out, 64));

  for (int len : {61, 200, 255}) {
    report[3] = (uint8_t)len;
    kp_packet untouched;
    // The fill shows that a refused decode leaves the output alone: cmd still holds 0xAB.
    std::memset(&untouched, 0xAB, sizeof untouched);
    EXPECT_FALSE(kp_decode(report, &untouched));
    EXPECT_EQ(untouched.cmd, 0xAB);
  }
  p.len = 61;
  std::memset(out, 0xCD, sizeof out);
  EXPECT_FALSE(kp_encode(&p, out));
  EXPECT_EQ(out[0], 0xCD);
}

TEST(KpPacket, DecodeZeroesPayloadBeyondLength) {
  uint8_t report[64];
  // With no zero in the report, zeros from payload[2] on can't have been copied from it.
  std::memset(report, 0xEE, sizeof report);
  report[3] = 2;
  kp_packet p;
  ASSERT_TRUE(kp_decode(report, &p));
  EXPECT_EQ(p.payload[1], 0xEE);
  for (int i = 2; i < 60; i++) EXPECT_EQ(p.payload[i], 0) << i;
}

TEST(KpPacket, PutsStopAtTheEndOfThePayload) {
  struct Case {
    int start;
    int width;
    bool ok;
  } cases[] = {{59, 2, false}, {58, 2, true}, {57, 4, false}, {56, 4, true}, {60, 1, false}, {59, 1, true}};
  for (auto c : cases) {
    // Bytes 58 and 59 are the last two, so a u16 fits from 58 and not from 59. The low byte is
    // 0x11 in each width, so one check shows it is stored first.
    kp_packet p{};
    p.len = (uint8_t)c.start;
    bool ok = c.width == 1   ? kp_put_u8(&p, 0x11)
              : c.width == 2 ? kp_put_u16(&p, 0x2211)
                             : kp_put_u32(&p, 0x44332211);
    EXPECT_EQ(ok, c.ok) << c.start << "/" << c.width;
    EXPECT_EQ(p.len, c.ok ? c.start + c.width : c.start);
    if (c.ok) {
      EXPECT_EQ(p.payload[c.start], 0x11);
    }
  }
}

TEST(KpPacket, LittleEndianFieldsRoundTrip) {
  kp_packet p{};
  ASSERT_TRUE(kp_put_u16(&p, 0xBEEF));
  ASSERT_TRUE(kp_put_u32(&p, 0x12345678));
  EXPECT_EQ(p.payload[0], 0xEF);
  EXPECT_EQ(p.payload[2], 0x78);
  uint16_t a = 0;
  uint32_t b = 0;
  EXPECT_TRUE(kp_get_u16(&p, 0, &a));
  EXPECT_TRUE(kp_get_u32(&p, 2, &b));
  EXPECT_EQ(a, 0xBEEF);
  EXPECT_EQ(b, 0x12345678u);

  kp_packet q{};
  // Reads are limited by len, not by the 60-byte payload: with 3 bytes filled a u32 is refused and
  // out keeps its 99.
  q.len = 3;
  uint32_t out = 99;
  EXPECT_FALSE(kp_get_u32(&q, 0, &out));
  EXPECT_EQ(out, 99u);
  q.len = 4;
  EXPECT_TRUE(kp_get_u32(&q, 0, &out));
}

TEST(KpPacket, FixedStringsPadOrCut) {
  kp_packet p{};
  ASSERT_TRUE(kp_put_fixed_str(&p, "SIM0000000000001", 16));
  EXPECT_EQ(p.len, 16);
  EXPECT_EQ(std::string((char*)p.payload, 16), "SIM0000000000001");
  EXPECT_EQ(p.payload[16], 0);
  ASSERT_TRUE(kp_put_fixed_str(&p, "OSWK-0002", 16));
  EXPECT_EQ(p.len, 32);
  EXPECT_EQ(std::string((char*)p.payload + 16), "OSWK-0002");
  for (int i = 16 + 9; i < 32; i++) EXPECT_EQ(p.payload[i], 0);
  // The whole field counts, not the one character: 50 + 11 is 61.
  p.len = 50;
  EXPECT_FALSE(kp_put_fixed_str(&p, "x", 11));
  EXPECT_EQ(p.len, 50);
}

TEST(KpPacket, ResponseAndEventHeaders) {
  kp_packet req{};
  req.cmd = KP_CMD_PRESET_SELECT;
  req.seq = 9;
  req.len = 5;
  kp_packet rsp;
  std::memset(&rsp, 0xFF, sizeof rsp);
  kp_begin_response(&rsp, &req, KP_BUSY);
  EXPECT_EQ(rsp.cmd, KP_CMD_PRESET_SELECT);
  EXPECT_EQ(rsp.seq, 9);
  EXPECT_EQ(rsp.status, KP_BUSY);
  EXPECT_EQ(rsp.len, 0);
  EXPECT_EQ(rsp.payload[0], 0);

  kp_packet ev;
  kp_begin_event(&ev, 7);
  EXPECT_EQ(ev.cmd, KP_CMD_EVENT);
  EXPECT_EQ(ev.seq, 0xFF);
  EXPECT_EQ(ev.len, 1);
  EXPECT_EQ(ev.payload[0], 7);
}

TEST(KpCrc, StandardValuesAndPieces) {
  EXPECT_EQ(kp_crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(kp_crc32("", 0), 0u);
  EXPECT_EQ(kp_crc32_update(0, "", 0), 0u);
  EXPECT_EQ(kp_crc32_update(0x1234, "", 0), 0x1234u);
  // The result of one piece is the start value of the next, with no closing step.
  uint32_t c = kp_crc32_update(0, "1234", 4);
  c = kp_crc32_update(c, "56789", 5);
  EXPECT_EQ(c, 0xCBF43926u);
}

int yields = 0;
void count_yield() {
  yields++;
}
int accel_calls = 0;
uint32_t fake_accel(const uint8_t*, size_t) {
  accel_calls++;
  return 0xA5A5A5A5u;
}

TEST(KpCrc, YieldEvery4096BytesOfOneCall) {
  std::vector<uint8_t> buf(8192, 0x5A);
  kp_set_long_work_yield(count_yield);
  struct Case {
    size_t n;
    int calls;
    int expected;
  } cases[] = {{8192, 1, 2}, {8191, 1, 1}, {4095, 2, 0}};
  // 8191 bytes hold one full block. Two calls of 4095 give none, though they add up to 8190, as
  // the count starts again in each call.
  for (auto c : cases) {
    yields = 0;
    for (int i = 0; i < c.calls; i++) kp_crc32(buf.data(), c.n);
    EXPECT_EQ(yields, c.expected) << c.n;
  }
  yields = 0;
  kp_crc32_update(0, buf.data(), 8192);
  EXPECT_EQ(yields, 2);
  kp_set_long_work_yield(nullptr);
}

TEST(KpCrc, AcceleratorTakesOnlyWholeLongComputations) {
  std::vector<uint8_t> buf(600, 1);
  kp_set_crc32_accel(fake_accel);
  accel_calls = 0;
  EXPECT_NE(kp_crc32(buf.data(), 511), 0xA5A5A5A5u);
  EXPECT_EQ(accel_calls, 0);
  EXPECT_EQ(kp_crc32(buf.data(), 512), 0xA5A5A5A5u);
  EXPECT_EQ(accel_calls, 1);
  // 600 is past the threshold of 512, yet a piecewise update is still computed without the
  // accelerator.
  kp_crc32_update(0, buf.data(), 600);
  EXPECT_EQ(accel_calls, 1);
  kp_set_crc32_accel(nullptr);
}

}  // namespace
