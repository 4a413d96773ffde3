/*
 * Feeds hand-made conversion words through a ring snapshot, a block mean, a filter and a capture,
 * so no converter is needed. A word carries its value above three low bits. Running totals tell
 * the filter how far the stream has come.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kadc.h"

namespace {

TEST(AdcRing, SnapshotOrderAndCounts) {
  kadc_word ring[KADC_RING];
  // A down-counter c writes its word at index (-c) mod 128: fill 200 conversions from 1000 down.
  uint32_t c = 1000;
  for (int n = 0; n < 200; n++, c--) ring[(0u - c) & 127] = kadc_make(n % 8, (unsigned)n);
  kadc_ring_state st{1000, 0};
  kadc_word out[KADC_RING];
  // The ring holds conversions 72 to 199. The counter moved on by two during the copy, so 72 and
  // 73 count as overwritten and 74 is the oldest kept.
  EXPECT_EQ(kadc_ring_take(&st, ring, c, c - 2, out), 200u);
  EXPECT_TRUE(kadc_is_empty(out[0]));
  EXPECT_TRUE(kadc_is_empty(out[1]));
  EXPECT_TRUE(kadc_is_empty(out[127]));
  EXPECT_EQ(out[126] >> 3, 198u);  // oldest first; the newest word may be half written
  EXPECT_EQ(out[2] >> 3, 74u);
  kadc_ring_restart(&st);
  // 200 plus 129, one more than the ring holds.
  EXPECT_EQ(st.total, 329u);
}

TEST(AdcRing, BlockMeanKeepsChannelsWithoutWords) {
  uint16_t raw[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  kadc_word w[] = {kadc_make(0, 10), kadc_make(0, 11), KADC_EMPTY, kadc_make(2, 5)};
  // Bits 0 and 2 mark the channels that had words.
  EXPECT_EQ(kadc_block_mean(w, 4, raw), 0x5u);
  EXPECT_EQ(raw[0], 11);  // (1 + 21) / 2 rounds half up
  EXPECT_EQ(raw[1], 7);
  EXPECT_EQ(raw[2], 5);
}

TEST(AdcFilter, PrimesAtOnceAndIgnoresRepeats) {
  kadc_filter f;
  kadc_filter_init(&f);
  std::vector<kadc_word> w;
  for (int i = 0; i < 16; i++) w.push_back(kadc_make(i % 8, 1000));
  kadc_filter_feed(&f, w.data(), 16, 16);
  uint16_t raw[8] = {};
  EXPECT_EQ(kadc_filter_read(&f, raw), 0xFFu);
  EXPECT_EQ(raw[3], 1000);
  std::vector<kadc_word> step;
  for (int i = 0; i < 8 * 40; i++) step.push_back(kadc_make(i % 8, 2000));
  kadc_filter_feed(&f, step.data(), (unsigned)step.size(), 16 + (uint32_t)step.size());
  kadc_filter_read(&f, raw);
  EXPECT_EQ(raw[5], 2000);
  // The total is 336 again, so none of these words is new.
  kadc_filter_feed(&f, step.data(), (unsigned)step.size(), 16 + (uint32_t)step.size());
  uint16_t again[8] = {};
  kadc_filter_read(&f, again);
  EXPECT_EQ(again[5], 2000);
}

TEST(AdcCapture, RestartsAfterAGap) {
  kadc_capture cap;
  kadc_capture_start(&cap, 100);
  std::vector<kadc_word> w;
  for (int i = 0; i < 300; i++) w.push_back(kadc_make(i % 8, (unsigned)i));
  w[60] = KADC_EMPTY;  // a conversion lost after 60
  kadc_capture_feed(&cap, w.data(), 30, 30);
  kadc_capture_feed(&cap, w.data() + 30, 270, 300);
  EXPECT_EQ(cap.state, KADC_DONE);
  EXPECT_EQ(cap.gaps, 1);
  // The gap at 60 discards samples 0 to 59; the hundred samples then run from 61 to 160.
  EXPECT_EQ(cap.samples[0] & 0xFFF, 61);
  EXPECT_EQ(cap.samples[99] & 0xFFF, 160);
  kadc_capture_stop(&cap);
  EXPECT_EQ(cap.state, KADC_DONE);
}

}  // namespace
