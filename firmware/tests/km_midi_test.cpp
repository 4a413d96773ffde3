#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "km_midi.h"
#include "kpw_power.h"

namespace {

using Packet = std::array<uint8_t, 4>;

struct Queue {
  km_queue q{};
  uint8_t s[KM_QUEUE_LEN][4]{};
  void push(Packet p) { km_queue_push(&q, s, KM_QUEUE_LEN, p.data()); }
  std::vector<Packet> drain() {
    std::vector<Packet> out;
    Packet p;
    while (km_queue_pop(&q, s, KM_QUEUE_LEN, p.data())) out.push_back(p);
    return out;
  }
};

Packet cc(uint8_t ch, uint8_t n, uint8_t v) {
  Packet p;
  km_cc(ch, n, v, p.data());
  return p;
}

TEST(MidiPackets, Builders) {
  Packet p;
  km_note_on(1, 60, 200, p.data());
  EXPECT_EQ(p, (Packet{0x09, 0x90, 60, 72}));
  km_note_off(16, 60, p.data());
  EXPECT_EQ(p, (Packet{0x08, 0x8F, 60, 0}));
  km_program(2, 5, p.data());
  EXPECT_EQ(p, (Packet{0x0C, 0xC1, 5, 0}));
  uint8_t two[2][4];
  km_cc14(1, 7, 8192, two);
  EXPECT_EQ((Packet{two[0][0], two[0][1], two[0][2], two[0][3]}), (Packet{0x0B, 0xB0, 7, 64}));
  EXPECT_EQ((Packet{two[1][0], two[1][1], two[1][2], two[1][3]}), (Packet{0x0B, 0xB0, 39, 0}));
  const uint8_t sx[] = {0xF0, 0x7D, 0x01, 0x02, 0xF7};
  uint8_t out[4][4];
  ASSERT_EQ(km_sysex(sx, 5, out), 2);
  EXPECT_EQ((Packet{out[1][0], out[1][1], out[1][2], out[1][3]}), (Packet{0x06, 0x02, 0xF7, 0}));
  const uint8_t six[] = {0xF0, 1, 2, 3, 4, 0xF7};
  ASSERT_EQ(km_sysex(six, 6, out), 2);
  EXPECT_EQ(out[1][0], 0x07);
  uint8_t panic[32][4];
  km_panic(panic);
  EXPECT_EQ((Packet{panic[31][0], panic[31][1], panic[31][2], panic[31][3]}), (Packet{0x0B, 0xBF, 120, 0}));
  uint8_t ser[3];
  EXPECT_EQ(km_serial_from_packet(Packet{0x0C, 0xC0, 5, 0}.data(), ser), 2);
  EXPECT_EQ(ser[1], 5);
  EXPECT_EQ(km_serial_from_packet(Packet{0x0F, 0xF8, 0, 0}.data(), ser), 1);
  EXPECT_EQ(ser[0], 0xF8);
}

TEST(MidiQueue, MergesControllersOnceHalfFull) {
  Queue q;
  for (int i = 0; i < 65; i++) q.push(cc(1, 7, (uint8_t)i));
  EXPECT_EQ(q.q.count, 64);
  EXPECT_EQ(q.q.merged, 1u);
  auto all = q.drain();
  EXPECT_EQ(all.back(), cc(1, 7, 64));
  // Bank select never merges.
  Queue b;
  for (int i = 0; i < 70; i++) b.push(cc(1, 0, (uint8_t)i));
  EXPECT_EQ(b.q.count, 70);
}

TEST(MidiQueue, LsbMergesNoFurtherBackThanItsMsb) {
  Queue q;
  for (int i = 0; i < 62; i++) q.push(cc(2, 70 + (i % 20), 1));
  q.push(cc(1, 39, 5));  // an LSB
  q.push(cc(1, 7, 9));   // its MSB
  q.push(cc(1, 39, 6));  // the older LSB belongs to the older value: appended
  EXPECT_EQ(q.q.count, 65);
  q.push(cc(1, 39, 7));  // replaces the newest LSB
  EXPECT_EQ(q.q.count, 65);
  EXPECT_EQ(q.drain().back(), cc(1, 39, 7));
}

TEST(MidiQueue, FullQueueDropsOrEvicts) {
  Queue q;
  for (int i = 0; i < KM_QUEUE_LEN; i++) {
    Packet p;
    km_note_on(1, (uint8_t)(i % 128), 100, p.data());
    q.push(p);
  }
  Packet on, off;
  km_note_on(1, 1, 100, on.data());
  q.push(on);
  EXPECT_EQ(q.q.dropped, 1u);
  km_note_off(1, 0, off.data());
  q.push(off);
  EXPECT_EQ(q.q.dropped, 2u);
  auto all = q.drain();
  ASSERT_EQ(all.size(), (size_t)KM_QUEUE_LEN);
  EXPECT_EQ(all.front()[2], 1);  // the oldest note on was evicted
  EXPECT_EQ(all.back(), off);
}

std::vector<Packet> parse(std::initializer_list<int> bytes, kmp_state* st = nullptr) {
  kmp_state local;
  kmp_reset(&local);
  kmp_state* p = st ? st : &local;
  std::vector<Packet> out;
  for (int b : bytes) {
    Packet pk{};
    if (kmp_word(p, (uint16_t)b, pk.data())) out.push_back(pk);
  }
  return out;
}

TEST(TrsParser, RunningStatusRealTimeAndSysex) {
  EXPECT_EQ(parse({0x90, 0x3C, 0x40, 0x3C, 0x00}),
            (std::vector<Packet>{{0x09, 0x90, 0x3C, 0x40}, {0x09, 0x90, 0x3C, 0x00}}));
  EXPECT_EQ(parse({0xC3, 5, 6}), (std::vector<Packet>{{0x0C, 0xC3, 5, 0}, {0x0C, 0xC3, 6, 0}}));
  EXPECT_EQ(parse({0xF0, 0x01, 0x02, 0xF8, 0x03, 0xF7}),
            (std::vector<Packet>{{0x04, 0xF0, 0x01, 0x02}, {0x0F, 0xF8, 0, 0}, {0x06, 0x03, 0xF7, 0}}));
  EXPECT_EQ(parse({0xF2, 1, 2, 3}), (std::vector<Packet>{{0x03, 0xF2, 1, 2}}));  // system common ends running status
  EXPECT_EQ(parse({0xF6, 0xF9, 0xFE}), (std::vector<Packet>{{0x05, 0xF6, 0, 0}, {0x0F, 0xFE, 0, 0}}));
}

// Where each kind of message ends: its data count, and what a status byte does to running status.
TEST(TrsParser, MessageLengthsAtTheirEdges) {
  using P = std::vector<Packet>;
  const struct {
    std::initializer_list<int> bytes;
    P packets;
  } cases[] = {
      {{0xD0, 0x40}, P{{0x0D, 0xD0, 0x40, 0}}},  // channel pressure: one data byte
      {{0xDF, 0x40, 0x41}, P{{0x0D, 0xDF, 0x40, 0}, {0x0D, 0xDF, 0x41, 0}}},
      {{0xC0, 0x05}, P{{0x0C, 0xC0, 0x05, 0}}},
      {{0xBF, 0x07}, P{}},  // a control change waits for its second byte
      {{0xBF, 0x07, 0x40}, P{{0x0B, 0xBF, 0x07, 0x40}}},
      {{0xE0, 0x01}, P{}},
      {{0xE0, 0x01, 0x02}, P{{0x0E, 0xE0, 0x01, 0x02}}},
      {{0xA0, 0x3C, 0x10}, P{{0x0A, 0xA0, 0x3C, 0x10}}},
      {{0xF1, 0x23, 0x24}, P{{0x02, 0xF1, 0x23, 0}}},  // one byte, then no running status
      {{0xF3, 0x05}, P{{0x02, 0xF3, 0x05, 0}}},
      {{0xF2, 0x01}, P{}},
      {{0x90, 0xF4, 0x3C, 0x40}, P{}},  // undefined system common clears running status
      {{0x90, 0xF5, 0x3C, 0x40}, P{}},
      {{0x90, 0xF7, 0x3C, 0x40}, P{}},  // so does a stray end of SysEx
      {{0x90, 0x3C, 0xF8, 0x40}, P{{0x0F, 0xF8, 0, 0}, {0x09, 0x90, 0x3C, 0x40}}},
      {{0xF9, 0xFD}, P{}},  // undefined real-time bytes
      {{0xFA, 0xFB, 0xFC, 0xFF},
       P{{0x0F, 0xFA, 0, 0}, {0x0F, 0xFB, 0, 0}, {0x0F, 0xFC, 0, 0}, {0x0F, 0xFF, 0, 0}}},
      {{0xF0, 0x01, 0x02, 0x03}, P{{0x04, 0xF0, 0x01, 0x02}}},
      {{0xF0, 0xF7}, P{{0x06, 0xF0, 0xF7, 0}}},
      {{0xF0, 0x01, 0xF7}, P{{0x07, 0xF0, 0x01, 0xF7}}},
      {{0xF0, 0x01, 0x02, 0xF7}, P{{0x04, 0xF0, 0x01, 0x02}, {0x05, 0xF7, 0, 0}}},
  };
  for (const auto& c : cases) {
    std::string what;
    for (int b : c.bytes) what += std::to_string(b) + " ";
    EXPECT_EQ(parse(c.bytes), c.packets) << what;
  }

  kmp_state st;
  kmp_reset(&st);
  parse({0x40, 0x90, 0x3C, 0xB0, 0xF0, 0x01, 0x100}, &st);
  EXPECT_EQ(st.stray, 1u);
  EXPECT_EQ(st.interrupted, 2u);
  EXPECT_EQ(st.errors, 1u);
  EXPECT_TRUE(kmp_take_cut(&st));
  EXPECT_FALSE(kmp_take_cut(&st));
  EXPECT_TRUE(parse({0x3C, 0x40}, &st).empty());  // the error cleared running status
}

TEST(Power, States) {
  kpw_state s;
  kpw_init(&s);
  EXPECT_EQ(kpw_update(&s, 0, 0, 0), 0);
  EXPECT_EQ(kpw_update(&s, 0, 0, 2999), 0);
  EXPECT_EQ(kpw_update(&s, 0, 0, 3000), KPW_LED_SUPPLY);
  EXPECT_EQ(s.led_supply_on, 1);

  kpw_init(&s);
  EXPECT_EQ(kpw_update(&s, 0, 1, 10), 0);  // suspended before any host: nothing
  EXPECT_EQ(kpw_update(&s, 1, 0, 1000), KPW_LED_SUPPLY);
  EXPECT_EQ(kpw_update(&s, 1, 1, 1100), 15);
  EXPECT_EQ(s.core1_running, 0);
  EXPECT_EQ(kpw_update(&s, 1, 0, 1200), 15);
  EXPECT_EQ(kpw_update(&s, 0, 0, 1300), KPW_LED_SUPPLY);
  EXPECT_EQ(kpw_update(&s, 0, 0, 9000), 0);  // never standalone after a host
  EXPECT_EQ(s.led_supply_on, 0);
}

}  // namespace
