/*
 * Turns the raw bytes of one MIDI message into a kind word, a readable summary and a channel.
 * decode copies the bytes first, then sorts by the high nibble of the first byte, which settles
 * the channel messages and returns at once. What is left goes to a second switch on the whole
 * byte, because system messages differ in their low nibble. No input is refused: empty and
 * unrecognised messages get kinds of their own.
 */
#include "midi/midi_event.hpp"

#include <array>
#include <string_view>

#include "util/str_cat.hpp"

namespace korven::midi {
namespace {

constexpr std::array<std::string_view, 12> kNoteNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                         "F#", "G",  "G#", "A",  "A#", "B"};

std::string num(unsigned value) {
  return std::to_string(value);
}

std::string hex_list(ByteView bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  out += ']';
  return out;
}

}  // namespace

std::string note_label(std::uint8_t note) {
  // Integer division gives the octave: note 60 is 60 / 12 - 2 = 3, so "C3 (60)"; note 0 is "C-2
  // (0)".
  const int octave = note / 12 - 2;
  return str_cat({kNoteNames[note % 12], std::to_string(octave), " (", num(note), ")"});
}

MidiEvent decode(ByteView message) {
  MidiEvent e;
  e.raw.assign(message.begin(), message.end());
  if (message.empty()) {
    e.kind = "empty";
    e.summary = "empty message";
    return e;
  }
  const std::uint8_t b0 = message[0];
  // Zero stands in for absent data bytes, so a lone 0x90 decodes as a note off for note 0.
  const std::uint8_t d1 = message.size() > 1 ? message[1] : 0;
  const std::uint8_t d2 = message.size() > 2 ? message[2] : 0;
  // The low nibble counts channels from 0: 0x90 gives channel 1 and 0x9F gives 16.
  if (b0 < 0xF0) e.channel = static_cast<std::uint8_t>(b0 % 16 + 1);

  auto set = [&e](std::string_view kind, std::string summary) {
    e.kind = kind;
    e.summary = std::move(summary);
  };
  switch (b0 >> 4) {
    case 0x8:
      set("note_off", str_cat({"Note Off ", note_label(d1), " vel ", num(d2)}));
      return e;
    case 0x9:
      // A note on with velocity 0 means note off in MIDI, so both forms share one kind word.
      if (d2 > 0) {
        set("note_on", str_cat({"Note On ", note_label(d1), " vel ", num(d2)}));
      } else {
        set("note_off", str_cat({"Note Off ", note_label(d1), " (vel 0)"}));
      }
      return e;
    case 0xA:
      set("aftertouch", str_cat({"Aftertouch ", note_label(d1), " ", num(d2)}));
      return e;
    case 0xB:
      set("cc", str_cat({"CC ", num(d1), " = ", num(d2)}));
      return e;
    case 0xC:
      set("program", str_cat({"Program Change ", num(d1)}));
      return e;
    case 0xD:
      set("channel_pressure", str_cat({"Channel Pressure ", num(d1)}));
      return e;
    // The first data byte holds the low seven bits: data 0x00 0x40 gives 64 * 128 + 0 = 8192, the
    // centre position.
    case 0xE:
      set("pitch_bend", str_cat({"Pitch Bend ", num(d2 * 128u + d1)}));
      return e;
    default:
      break;
  }
  switch (b0) {
    case 0xF0:
      set("sysex", str_cat({"SysEx, ", std::to_string(message.size()), " bytes"}));
      break;
    case 0xF8:
      set("clock", "Clock");
      break;
    case 0xFA:
      set("start", "Start");
      break;
    case 0xFB:
      set("continue", "Continue");
      break;
    case 0xFC:
      set("stop", "Stop");
      break;
    case 0xFE:
      set("active_sensing", "Active Sensing");
      break;
    case 0xFF:
      set("reset", "Reset");
      break;
    // First bytes below 0x80 also land here, shown as hex such as "[45, 10]".
    default:
      set("other", hex_list(message));
      break;
  }
  return e;
}

}  // namespace korven::midi
