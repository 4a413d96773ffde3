// Decoding for the monitor, the channel-message check, port labels and the USB-MIDI packet split.
#include <gtest/gtest.h>

#include "encoding/describe.hpp"
#include "midi/channel_message.hpp"
#include "midi/midi_event.hpp"
#include "midi/port_labels.hpp"
#include "midi/usb_packets.hpp"

using namespace korven;
using namespace korven::midi;

namespace {

// A note-on with velocity 0 is reported as a note-off, with "(vel 0)" in brackets to tell it from
// a real one. Data bytes that did not arrive read as 0, so the two bytes 0x92 0x3D also become
// such a note-off. Note names start at C-2 for 0: 60 / 12 - 2 gives octave 3. Pitch bend has its
// low seven bits first, so 0x00 0x40 is 64 * 128 = 8192.
TEST(MidiDecode, KindSummaryAndChannelOfEveryMessageType) {
  struct Case {
    Bytes bytes;
    const char* kind;
    const char* summary;
    // The low four bits of the first byte plus one, given for first bytes below 0xF0: 0x8F is
    // channel 16.
    std::optional<std::uint8_t> channel;
  } cases[] = {
      {{0x90, 0x3C, 0x00}, "note_off", "Note Off C3 (60) (vel 0)", 1},
      {{0x90, 0x3C, 0x64}, "note_on", "Note On C3 (60) vel 100", 1},
      {{0x8F, 0x00, 0x40}, "note_off", "Note Off C-2 (0) vel 64", 16},
      {{0x91, 0x7F, 0x01}, "note_on", "Note On G8 (127) vel 1", 2},
      {{0x92, 0x3D}, "note_off", "Note Off C#3 (61) (vel 0)", 3},
      {{0xA3, 0x0B, 0x22}, "aftertouch", "Aftertouch B-2 (11) 34", 4},
      {{0xB0, 0x07, 0x64}, "cc", "CC 7 = 100", 1},
      {{0xC5, 0x05}, "program", "Program Change 5", 6},
      {{0xD9, 0x40}, "channel_pressure", "Channel Pressure 64", 10},
      {{0xE0, 0x00, 0x40}, "pitch_bend", "Pitch Bend 8192", 1},
      {{0xEF, 0x7F, 0x7F}, "pitch_bend", "Pitch Bend 16383", 16},
      {{0xE0}, "pitch_bend", "Pitch Bend 0", 1},
      {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, "sysex", "SysEx, 6 bytes", std::nullopt},
      {{0xF8}, "clock", "Clock", std::nullopt},
      {{0xFA}, "start", "Start", std::nullopt},
      {{0xFB}, "continue", "Continue", std::nullopt},
      {{0xFC}, "stop", "Stop", std::nullopt},
      {{0xFE}, "active_sensing", "Active Sensing", std::nullopt},
      {{0xFF}, "reset", "Reset", std::nullopt},
      {{0xF1, 0x05}, "other", "[F1, 05]", std::nullopt},
      {{0xF9}, "other", "[F9]", std::nullopt},
      {{0xFD, 0xAB, 0x0C}, "other", "[FD, AB, 0C]", std::nullopt},
      // A message that starts with a data byte still names a channel.
      {{0x05}, "other", "[05]", 6},
      {{}, "empty", "empty message", std::nullopt},
  };
  for (const Case& c : cases) {
    MidiEvent e = decode(c.bytes);
    SCOPED_TRACE(c.summary);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.summary, c.summary);
    EXPECT_EQ(e.channel, c.channel);
    // The bytes are kept as they came, for short and unknown messages too.
    EXPECT_EQ(e.raw, c.bytes);
    // decode is given neither port nor time and leaves both for the caller to fill in, as the next
    // test does.
    EXPECT_EQ(e.port, "");
    EXPECT_EQ(e.timestamp_ms, 0u);
  }
}

TEST(MidiDecode, EventJsonKeepsItsKeyOrderAndWritesNullAndEmptyLists) {
  MidiEvent e = decode(Bytes{0x90, 0x3C, 0x64});
  e.timestamp_ms = 1700000000123;
  e.port = "Keys (2)";
  // The whole text is compared, so the key order and the lack of spaces are pinned. Raw bytes come
  // out as decimal numbers, 0x90 as 144.
  EXPECT_EQ(
      encoding::to_json_text(e),
      R"j({"timestamp_ms":1700000000123,"channel":1,"kind":"note_on","summary":"Note On C3 (60) vel 100",)j"
      R"j("raw":[144,60,100],"port":"Keys (2)"})j");
  EXPECT_EQ(
      encoding::to_json_text(decode(Bytes{})),
      R"({"timestamp_ms":0,"channel":null,"kind":"empty","summary":"empty message","raw":[],"port":""})");
}

// The status is judged before the data: 0xF0 0x01 0xF7 is refused for its status, not for the
// 0xF7. Statuses 0xC0 to 0xDF take two bytes in all, the other channel messages three.
TEST(MidiChannelMessage, AcceptsWholeChannelMessagesAndNamesTheFault) {
  struct Case {
    Bytes bytes;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {{0x90, 0x3C, 0x64}, nullptr},
      {{0x80, 0x00, 0x00}, nullptr},
      {{0xC0, 0x05}, nullptr},
      {{0xDF, 0x7F}, nullptr},
      {{0xEF, 0x7F, 0x7F}, nullptr},
      {{}, "empty"},
      {{0xF8}, "status 0xF8"},
      {{0x3C, 0x64}, "status 0x3C"},
      {{0xF0, 0x01, 0xF7}, "status 0xF0"},
      {{0x90, 0x3C}, "2 bytes where 3 are needed"},
      {{0xC0, 0x05, 0x06}, "3 bytes where 2 are needed"},
      {{0xB0, 0x07, 0x64, 0x00}, "4 bytes where 3 are needed"},
      {{0x90, 0x3C, 0x80}, "a data byte above 127"},
      {{0xD0, 0xFF}, "a data byte above 127"},
  };
  for (const Case& c : cases) {
    auto r = check_channel_message(c.bytes);
    if (!c.refusal) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.refusal;
      EXPECT_EQ(r.error(), c.refusal);
    }
  }
}

// The first holder of a name keeps it, and a repeat gets its count. If that label is already given
// out, apostrophes are added until it is free: the second "A" would be "A (2)", which another port
// holds, and becomes "A (2)'". Labels stay in the order of the names, so one index fits both
// lists.
TEST(MidiPortLabels, RepeatsAreNumberedAndClashesTakeApostrophes) {
  using List = std::vector<std::string>;
  struct Case {
    List names;
    List labels;
  } cases[] = {
      {{"Keys", "Keys", "Pads", "Keys"}, {"Keys", "Keys (2)", "Pads", "Keys (3)"}},
      {{"A (2)", "A", "A"}, {"A (2)", "A", "A (2)'"}},
      {{"A (2)", "A (2)'", "A", "A"}, {"A (2)", "A (2)'", "A", "A (2)''"}},
      // Names the service could not report.
      {{"", "X", ""}, {"", "X", " (2)"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(port_labels(c.names), c.labels);
}

// Packets are four bytes long, and the low half of the first byte says how many of the other three
// count. Numbers 0 and 1 carry nothing and give no entry in the result at all, not an empty one.
TEST(MidiUsbPackets, CodeIndexNumberSaysHowManyBytesFollow) {
  EXPECT_EQ(
      usb_packet_messages(Bytes{0x09, 0x90, 0x3C, 0x64, 0x0F, 0xF8, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}),
      (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0xF8}}));
  // Cable numbers are ignored; a trailing part shorter than a packet is dropped.
  EXPECT_EQ(usb_packet_messages(Bytes{0x1B, 0xB0, 0x07, 0x64, 0x0C, 0xC0, 0x05}),
            (std::vector<Bytes>{{0xB0, 0x07, 0x64}}));
  // Every Code Index Number: how many bytes of 0xA1 0xA2 0xA3 its packet carries.
  const std::size_t lengths[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};
  const Bytes body{0xA1, 0xA2, 0xA3};
  for (std::uint8_t cin = 0; cin < 16; ++cin) {
    // 0x30 sets cable 3, which must not change the outcome.
    auto out = usb_packet_messages(Bytes{static_cast<std::uint8_t>(0x30 | cin), 0xA1, 0xA2, 0xA3});
    if (lengths[cin] == 0) {
      EXPECT_TRUE(out.empty()) << int(cin);
      continue;
    }
    // Stops here on a wrong count, since the next check reads out[0].
    ASSERT_EQ(out.size(), 1u) << int(cin);
    EXPECT_EQ(out[0], Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(lengths[cin])))
        << int(cin);
  }
  // A SysEx over several packets comes out one piece per packet.
  EXPECT_EQ(usb_packet_messages(Bytes{0x04, 0xF0, 0x7E, 0x7F, 0x07, 0x06, 0x01, 0xF7}),
            (std::vector<Bytes>{{0xF0, 0x7E, 0x7F}, {0x06, 0x01, 0xF7}}));
}

}  // namespace
