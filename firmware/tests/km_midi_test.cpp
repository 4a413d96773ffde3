#include "km_midi.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "kpw_power.h"

namespace {

using Packet = std::array<uint8_t, 4>;

// A queue of any length over storage with a guard row after it; packets go in with a trailing byte and come
// out into a buffer with one, so that a copy of more than 4 bytes shows.
struct Queue {
  static constexpr uint8_t kGuard = 0xEE, kTrail = 0x5A;
  explicit Queue(uint16_t length = KM_QUEUE_LEN) : len(length), raw((length + 1u) * 4u, 0) {
    for (int i = 0; i < 4; i++) raw[length * 4u + i] = kGuard;
  }
  km_queue q{};
  uint16_t len;
  std::vector<uint8_t> raw;
  uint8_t (*s())[4] { return reinterpret_cast<uint8_t(*)[4]>(raw.data()); }
  void push(Packet p) {
    const uint8_t in[5] = {p[0], p[1], p[2], p[3], kTrail};
    km_queue_push(&q, s(), len, in);
  }
  std::vector<Packet> drain() {
    std::vector<Packet> out;
    uint8_t p[5] = {0, 0, 0, 0, kTrail};
    while (km_queue_pop(&q, s(), len, p)) {
      out.push_back(Packet{p[0], p[1], p[2], p[3]});
      EXPECT_EQ(p[4], kTrail) << "pop wrote past the packet";
    }
    return out;
  }
  bool guard_intact() const {
    for (int i = 0; i < 4; i++)
      if (raw[len * 4u + i] != kGuard) return false;
    return true;
  }
  // Runs the queue round by `n` packets, so that what follows wraps past the end of the storage and the
  // popped packets stay behind in it.
  void rotate(int n, Packet with) {
    for (int i = 0; i < n; i++) push(with);
    drain();
    q.dropped = q.merged = 0;
  }
};

Packet row(const uint8_t* r) {
  return Packet{r[0], r[1], r[2], r[3]};
}

Packet cc(uint8_t ch, uint8_t n, uint8_t v) {
  Packet p;
  km_cc(ch, n, v, p.data());
  return p;
}

using Fill = void (*)(uint8_t*);

// Each builder with its channel at both ends and out-of-range bytes masked to 7 bits.
TEST(MidiPackets, Builders) {
  const struct {
    Fill build;
    Packet want;
  } cases[] = {
      {[](uint8_t* o) { km_note_on(1, 60, 200, o); }, {0x09, 0x90, 60, 72}},
      {[](uint8_t* o) { km_note_on(16, 0xFF, 127, o); }, {0x09, 0x9F, 127, 127}},
      {[](uint8_t* o) { km_note_off(16, 60, o); }, {0x08, 0x8F, 60, 0}},
      {[](uint8_t* o) { km_note_off(1, 0xFF, o); }, {0x08, 0x80, 127, 0}},
      {[](uint8_t* o) { km_cc(3, 0xFF, 0xFF, o); }, {0x0B, 0xB2, 127, 127}},
      {[](uint8_t* o) { km_cc(16, 0, 0, o); }, {0x0B, 0xBF, 0, 0}},
      {[](uint8_t* o) { km_program(2, 5, o); }, {0x0C, 0xC1, 5, 0}},
      {[](uint8_t* o) { km_program(16, 0xFF, o); }, {0x0C, 0xCF, 127, 0}},
  };
  for (const auto& c : cases) {
    Packet p{0xEE, 0xEE, 0xEE, 0xEE};
    c.build(p.data());
    EXPECT_EQ(p, c.want);
  }

  const struct {
    uint8_t channel, number;
    uint16_t value;
    Packet msb, lsb;
  } wide[] = {
      {1, 7, 8192, {0x0B, 0xB0, 7, 64}, {0x0B, 0xB0, 39, 0}},
      {16, 31, 16383, {0x0B, 0xBF, 31, 127}, {0x0B, 0xBF, 63, 127}},
      {2, 1, 127, {0x0B, 0xB1, 1, 0}, {0x0B, 0xB1, 33, 127}},
      {2, 1, 128, {0x0B, 0xB1, 1, 1}, {0x0B, 0xB1, 33, 0}},
  };
  for (const auto& c : wide) {
    uint8_t two[2][4];
    km_cc14(c.channel, c.number, c.value, two);
    EXPECT_EQ(row(two[0]), c.msb) << c.value;
    EXPECT_EQ(row(two[1]), c.lsb) << c.value;
  }

  // Panic: CC 123 then CC 120 for every channel in order, and not a packet more.
  uint8_t panic[34][4];
  memset(panic, 0xEE, sizeof panic);
  km_panic(panic);
  for (int ch = 1; ch <= 16; ch++) {
    const uint8_t* a = panic[(ch - 1) * 2];
    const uint8_t* b = panic[(ch - 1) * 2 + 1];
    EXPECT_EQ(row(a), cc((uint8_t)ch, 123, 0)) << ch;
    EXPECT_EQ(row(b), cc((uint8_t)ch, 120, 0)) << ch;
  }
  for (int i = 32; i < 34; i++) EXPECT_EQ(row(panic[i]), (Packet{0xEE, 0xEE, 0xEE, 0xEE}));
}

// A message F0 1 2 .. F7 of every length around a packet's edges, and the longest one: unused bytes 0,
// nothing written past the last packet, nothing read past the message.
TEST(MidiPackets, SysexPacketsByLength) {
  using P = std::vector<Packet>;
  const struct {
    uint8_t length;
    P want;
  } cases[] = {
      {1, P{{0x05, 0xF7, 0, 0}}},
      {2, P{{0x06, 0xF0, 0xF7, 0}}},
      {3, P{{0x07, 0xF0, 0x01, 0xF7}}},
      {4, P{{0x04, 0xF0, 0x01, 0x02}, {0x05, 0xF7, 0, 0}}},
      {5, P{{0x04, 0xF0, 0x01, 0x02}, {0x06, 0x03, 0xF7, 0}}},
      {6, P{{0x04, 0xF0, 0x01, 0x02}, {0x07, 0x03, 0x04, 0xF7}}},
      {7, P{{0x04, 0xF0, 0x01, 0x02}, {0x04, 0x03, 0x04, 0x05}, {0x05, 0xF7, 0, 0}}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> msg(c.length + 2u, 0x55);  // what follows the message must never be read
    for (unsigned i = 0; i + 1 < c.length; i++) msg[i] = (uint8_t)i;
    msg[0] = c.length > 1 ? 0xF0 : 0xF7;
    msg[c.length - 1u] = 0xF7;
    uint8_t out[4][4];
    memset(out, 0xEE, sizeof out);
    ASSERT_EQ(km_sysex(msg.data(), c.length, out), (int)c.want.size()) << (int)c.length;
    P got;
    for (size_t i = 0; i < c.want.size(); i++) got.push_back(row(out[i]));
    EXPECT_EQ(got, c.want) << (int)c.length;
    const uint8_t* after = out[c.want.size()];
    EXPECT_EQ(row(after), (Packet{0xEE, 0xEE, 0xEE, 0xEE})) << (int)c.length;
  }
  std::vector<uint8_t> longest(255, 0x11);
  longest[0] = 0xF0;
  longest[254] = 0xF7;
  uint8_t out[86][4];
  ASSERT_EQ(km_sysex(longest.data(), 255, out), 85);
  EXPECT_EQ(row(out[84]), (Packet{0x07, 0x11, 0x11, 0xF7}));
}

// Which bytes of a packet go to a serial port, for every CIN (a cable number in the high nibble is ignored).
TEST(MidiPackets, SerialBytesPerCin) {
  using B = std::vector<uint8_t>;
  const B bytes[16] = {B{},
                       B{},
                       B{0xA1, 0xA2},
                       B{0xA1, 0xA2, 0xA3},
                       B{0xA1, 0xA2, 0xA3},
                       B{0xA1},
                       B{0xA1, 0xA2},
                       B{0xA1, 0xA2, 0xA3},
                       B{0xA1, 0xA2, 0xA3},
                       B{0xA1, 0xA2, 0xA3},
                       B{0xA1, 0xA2, 0xA3},
                       B{0xA1, 0xA2, 0xA3},
                       B{0xA1, 0xA2},
                       B{0xA1, 0xA2},
                       B{0xA1, 0xA2, 0xA3},
                       B{0xA1}};
  for (uint8_t cin = 0; cin < 16; cin++) {
    EXPECT_EQ(km_serial_len(cin), bytes[cin].size()) << (int)cin;
    const Packet p{(uint8_t)(0x30 | cin), 0xA1, 0xA2, 0xA3};
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const int n = km_serial_from_packet(p.data(), out);
    EXPECT_EQ(n, (int)bytes[cin].size()) << (int)cin;
    B got(out, out + bytes[cin].size());
    EXPECT_EQ(got, bytes[cin]) << (int)cin;
    for (size_t i = bytes[cin].size(); i < 4; i++) EXPECT_EQ(out[i], 0xEE) << (int)cin << " byte " << i;
  }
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
  // A queue of 2 is half full with one packet.
  Queue two(2);
  two.push(cc(1, 7, 1));
  two.push(cc(1, 7, 2));
  EXPECT_EQ(two.q.count, 1);
  EXPECT_EQ(two.q.merged, 1u);
}

Packet note_on(uint8_t ch, uint8_t note, uint8_t velocity) {
  Packet p;
  km_note_on(ch, note, velocity, p.data());
  return p;
}

// A half-full queue: `pushed` replaces the newest match among the packets queued before it (`target`, -1
// for none) or is appended. The queue has wrapped and copies of `pushed` popped earlier stay in its storage;
// they are no match.
TEST(MidiQueue, WhatMergesWithWhat) {
  using P = std::vector<Packet>;
  const Packet bend{0x0E, 0xE0, 1, 2}, pressure{0x0D, 0xD0, 5, 0}, poly{0x0A, 0xA0, 60, 1};
  const Packet sysex{0x04, 0xF0, 1, 2};
  const struct {
    P before;
    Packet pushed;
    int target;
  } cases[] = {
      // controllers by number, at the edges of the ranges that merge
      {P{cc(1, 0, 1)}, cc(1, 0, 2), -1},
      {P{cc(1, 1, 1)}, cc(1, 1, 2), 0},
      {P{cc(1, 5, 1)}, cc(1, 5, 2), 0},
      {P{cc(1, 6, 1)}, cc(1, 6, 2), -1},
      {P{cc(1, 7, 1)}, cc(1, 7, 2), 0},
      {P{cc(1, 31, 1)}, cc(1, 31, 2), 0},
      {P{cc(1, 32, 1)}, cc(1, 32, 2), -1},
      {P{cc(1, 33, 1)}, cc(1, 33, 2), 0},
      {P{cc(1, 37, 1)}, cc(1, 37, 2), 0},
      {P{cc(1, 38, 1)}, cc(1, 38, 2), -1},
      {P{cc(1, 39, 1)}, cc(1, 39, 2), 0},
      {P{cc(1, 63, 1)}, cc(1, 63, 2), 0},
      {P{cc(1, 64, 1)}, cc(1, 64, 2), -1},
      {P{cc(1, 69, 1)}, cc(1, 69, 2), -1},
      {P{cc(1, 70, 1)}, cc(1, 70, 2), 0},
      {P{cc(1, 95, 1)}, cc(1, 95, 2), 0},
      {P{cc(1, 96, 1)}, cc(1, 96, 2), -1},
      {P{cc(1, 101, 1)}, cc(1, 101, 2), -1},
      {P{cc(1, 102, 1)}, cc(1, 102, 2), 0},
      {P{cc(1, 119, 1)}, cc(1, 119, 2), 0},
      {P{cc(1, 120, 1)}, cc(1, 120, 2), -1},
      {P{cc(1, 127, 1)}, cc(1, 127, 2), -1},
      // same number elsewhere: another channel, another cable, another number
      {P{cc(1, 7, 1)}, cc(2, 7, 2), -1},
      {P{{0x1B, 0xB0, 7, 1}}, cc(1, 7, 2), -1},
      {P{cc(1, 7, 1)}, cc(1, 8, 2), -1},
      // pitch bend and channel pressure by status alone; poly pressure by note
      {P{bend}, {0x0E, 0xE0, 3, 4}, 0},
      {P{bend}, {0x0E, 0xE1, 3, 4}, -1},
      {P{pressure}, {0x0D, 0xD0, 6, 0}, 0},
      {P{poly}, {0x0A, 0xA0, 60, 2}, 0},
      {P{poly}, {0x0A, 0xA0, 61, 2}, -1},
      // never merged
      {P{note_on(1, 60, 100)}, note_on(1, 60, 100), -1},
      {P{{0x0C, 0xC0, 5, 0}}, {0x0C, 0xC0, 5, 0}, -1},
      {P{sysex}, sysex, -1},
      // the newest match wins; a 14-bit LSB searches no further back than its MSB
      {P{cc(1, 7, 1), cc(1, 7, 2)}, cc(1, 7, 3), 1},
      {P{cc(1, 39, 5), cc(1, 7, 9), cc(1, 39, 6)}, cc(1, 39, 7), 2},
      {P{cc(1, 39, 5), cc(1, 7, 9)}, cc(1, 39, 6), -1},
      {P{cc(1, 33, 5), cc(1, 1, 9)}, cc(1, 33, 6), -1},
      {P{cc(1, 63, 5), cc(1, 31, 9)}, cc(1, 63, 6), -1},
      {P{cc(1, 40, 100), cc(1, 8, 100)}, cc(1, 40, 101), -1},
      {P{cc(1, 39, 5), cc(2, 7, 9)}, cc(1, 39, 6), 0},   // another channel's MSB
      {P{cc(1, 39, 5), cc(1, 8, 9)}, cc(1, 39, 6), 0},   // another controller
      {P{cc(1, 70, 5), cc(1, 38, 9)}, cc(1, 70, 6), 0},  // 70 is no LSB
      {P{{0x0A, 0xA0, 40, 1}, {0x0A, 0xA0, 8, 1}}, {0x0A, 0xA0, 40, 2}, 0},
  };
  for (const auto& c : cases) {
    const std::string what = ::testing::PrintToString(c.before) + " <- " + ::testing::PrintToString(c.pushed);
    Queue q(8);
    q.rotate(5, c.pushed);
    P want = c.before;
    for (const Packet& p : c.before) q.push(p);
    for (uint8_t n = 1; q.q.count < 4; n++) {
      q.push(note_on(16, n, 1));
      want.push_back(note_on(16, n, 1));
    }
    q.push(c.pushed);
    if (c.target >= 0)
      want[(size_t)c.target] = c.pushed;
    else
      want.push_back(c.pushed);
    EXPECT_EQ(q.q.merged, c.target >= 0 ? 1u : 0u) << what;
    EXPECT_EQ(q.drain(), want) << what;
    EXPECT_TRUE(q.guard_intact()) << what;
  }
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

// Every kind of packet against a full queue, as the packet pushed and as one already queued. A releasing
// packet (note off, note on at velocity 0, CC 120, 121, 123) takes the place of the oldest packet that is
// neither releasing nor SysEx; anything else pushed is dropped.
TEST(MidiQueue, FullQueueReleasingAndSysexKinds) {
  using P = std::vector<Packet>;
  const struct {
    Packet p;
    bool releasing, sysex;
  } kinds[] = {
      {{0x08, 0x80, 1, 0}, true, false},    {{0x09, 0x90, 1, 0}, true, false},
      {note_on(1, 1, 1), false, false},     {cc(1, 7, 0), false, false},
      {cc(1, 119, 0), false, false},        {cc(1, 120, 0), true, false},
      {cc(1, 121, 0), true, false},         {cc(1, 122, 0), false, false},
      {cc(1, 123, 0), true, false},         {cc(1, 124, 0), false, false},
      {{0x0A, 0xA0, 123, 0}, false, false}, {{0x03, 0xF2, 1, 2}, false, false},
      {{0x04, 0xF0, 1, 2}, false, true},    {{0x05, 0xF7, 0, 0}, false, true},
      {{0x06, 0x01, 0xF7, 0}, false, true}, {{0x07, 0x01, 0x02, 0xF7}, false, true},
  };
  const Packet off1{0x08, 0x80, 1, 0}, off2{0x08, 0x80, 2, 0}, off3{0x08, 0x80, 3, 0};
  for (const auto& k : kinds) {
    const std::string what = ::testing::PrintToString(k.p);
    // pushed into a queue of ordinary notes
    Queue in(4);
    for (uint8_t n = 1; n <= 4; n++) in.push(note_on(2, n, 100));
    in.push(k.p);
    EXPECT_EQ(in.q.dropped, 1u) << what;
    EXPECT_TRUE(in.guard_intact()) << what;
    EXPECT_EQ(in.drain(), k.releasing ? (P{note_on(2, 2, 100), note_on(2, 3, 100), note_on(2, 4, 100), k.p})
                                      : (P{note_on(2, 1, 100), note_on(2, 2, 100), note_on(2, 3, 100),
                                           note_on(2, 4, 100)}))
        << what;

    // queued between releasing packets, in a queue that wraps: evicted unless it is releasing or SysEx
    Queue q(4);
    q.rotate(2, note_on(3, 1, 1));
    for (const Packet& p : {off1, k.p, off2, note_on(1, 60, 100)}) q.push(p);
    q.push(off3);
    EXPECT_EQ(q.q.dropped, 1u) << what;
    EXPECT_TRUE(q.guard_intact()) << what;
    EXPECT_EQ(q.drain(), (k.releasing || k.sysex) ? (P{off1, k.p, off2, off3})
                                                  : (P{off1, off2, note_on(1, 60, 100), off3}))
        << what;
  }
}

constexpr int kTimeout = -1;  // in a byte list: the SysEx time-out cuts in

std::vector<Packet> parse(std::initializer_list<int> bytes, kmp_state* st = nullptr) {
  kmp_state local;
  kmp_reset(&local);
  kmp_state* p = st ? st : &local;
  std::vector<Packet> out;
  for (int b : bytes) {
    if (b == kTimeout) {
      kmp_end_sysex(p);
      continue;
    }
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
  EXPECT_EQ(parse({0xF2, 1, 2, 3}),
            (std::vector<Packet>{{0x03, 0xF2, 1, 2}}));  // system common ends running status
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
      {{0xEF, 0x01, 0x02, 0x03, 0x04}, P{{0x0E, 0xEF, 0x01, 0x02}, {0x0E, 0xEF, 0x03, 0x04}}},  // the last channel status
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
      {{0xF0, 0x01, 0xF7, 0x02, 0x03, 0x04}, P{{0x07, 0xF0, 0x01, 0xF7}}},  // the end of SysEx ends it
      {{0xF0, 0x01, 0x90, 0x3C, 0x40}, P{{0x09, 0x90, 0x3C, 0x40}}},        // a status cuts it
      {{0x90, 0xF0, 0x01, 0xF7, 0x3C, 0x40}, P{{0x07, 0xF0, 0x01, 0xF7}}},  // and SysEx ends running status
      {{0x90, 0xF6, 0x3C, 0x40}, P{{0x05, 0xF6, 0, 0}}},                    // as does tune request
      {{0x90, 0xF1, 0x23}, P{{0x02, 0xF1, 0x23, 0}}},  // a system common status sets its own length
      {{0xB0, 0xF2, 0x01, 0x02}, P{{0x03, 0xF2, 0x01, 0x02}}},
      {{0x90, 0x3C, 0x40, 0xC0, 0x05},
       P{{0x09, 0x90, 0x3C, 0x40}, {0x0C, 0xC0, 0x05, 0}}},  // nothing left of the longer one
      {{0x90, 0x3C, 0x100, 0x3C, 0x40}, P{}},                // a receive error ends running status
      {{0xF0, 0x01, 0x100, 0x02, 0x03, 0x04, 0xF7}, P{}},    // and a SysEx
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

// The parser's counters: packets out, stray data bytes, SysEx bytes (F0, its data, F7 or the status byte
// that cuts it), receive errors, interrupted messages (by a status, an error or the SysEx time-out); and the
// cut flag.
TEST(TrsParser, Counters) {
  const struct {
    std::initializer_list<int> bytes;
    std::array<uint32_t, 5> counts;
    bool cut;
  } cases[] = {
      {{0xF0, 0x01, 0x02, 0x03, 0xF7}, {2, 0, 5, 0, 0}, false},
      {{0xF0, 0x01, 0x90}, {0, 0, 3, 0, 1}, true},
      {{0xF0, 0x100}, {0, 0, 1, 1, 1}, true},
      {{0x100}, {0, 0, 0, 1, 0}, false},
      {{0x90, 0x3C, 0x100}, {0, 0, 0, 1, 1}, false},
      {{0x90, 0x3C, 0x100, 0x80}, {0, 0, 0, 1, 1}, false},  // the error dropped the data byte
      {{0x90, 0x3C, 0x40, 0x80, 0x3C, 0x90}, {1, 0, 0, 0, 1}, false},
      {{0x3C, 0xF8, 0x40}, {1, 2, 0, 0, 0}, false},
      {{0xF0, 0x01, kTimeout, 0x02, 0xF7}, {0, 1, 2, 0, 1}, true},
      {{0x90, 0x3C, kTimeout, 0x40}, {1, 0, 0, 0, 0}, false},  // the time-out is for SysEx only
  };
  for (const auto& c : cases) {
    std::string what;
    for (int b : c.bytes) what += std::to_string(b) + " ";
    kmp_state st;
    kmp_reset(&st);
    parse(c.bytes, &st);
    EXPECT_EQ((std::array<uint32_t, 5>{st.packets_out, st.stray, st.sysex_bytes, st.errors, st.interrupted}),
              c.counts)
        << what;
    EXPECT_EQ(kmp_take_cut(&st), c.cut) << what;
  }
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
