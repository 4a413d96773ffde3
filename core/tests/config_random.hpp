/*
 * Feeds round-trip tests with records drawn from one seeded generator. Small helpers draw single
 * values, the record builders call them for each field, and config() reaches every builder through
 * its presets. Each draw advances the shared generator, so adding, removing or reordering draws
 * changes what a seed yields from that point on. Fields are drawn independently of one another and
 * are not kept meaningful: indexes repeat, channels exceed what MIDI has, and a minimum may lie
 * above its maximum.
 */
#pragma once
// Randomly filled configuration records for round-trip tests: every optional field is sometimes
// absent and sometimes present, lists are sometimes empty, numbers reach the ends of their widths.
#include <limits>
#include <random>
#include <string>

#include "config/config.hpp"

namespace korven::config::testing {

class RandomRecords {
 public:
  // The seed fixes the whole sequence for a given standard library. The distributions may be
  // implemented differently elsewhere, so a failing seed need not fail on another toolchain.
  explicit RandomRecords(unsigned seed) : rng_(seed) {}

  bool coin() { return std::uniform_int_distribution<int>(0, 1)(rng_) == 1; }
  // Gives 0 to n - 1. n must be at least 1, as the distribution requires its lower bound not to
  // exceed its upper one.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Picks the minimum, the maximum, zero or a value from the full range, each one time in four.
  // For unsigned types the minimum is zero as well, so at least half of the draws are 0.
  template <typename T>
  T number() {
    // Ends of the range are where width faults hide.
    switch (below(4)) {
      case 0:
        return std::numeric_limits<T>::min();
      case 1:
        return std::numeric_limits<T>::max();
      case 2:
        return T{};
      default:
        // Draws as long long because the standard does not define the distribution for 8-bit
        // types. Both limits of T must therefore fit into long long, which rules out an unsigned
        // 64-bit T.
        return std::uniform_int_distribution<long long>(std::numeric_limits<T>::min(),
                                                        std::numeric_limits<T>::max())(rng_);
    }
  }

  std::string text() {
    // Chosen to trouble a printer or parser: quotes, backslashes, line breaks, a control byte and
    // multi-byte UTF-8, along with texts that TOML would read as a date, a table header or an
    // assignment if they lost their quotes.
    static const char* const kTexts[] = {"", "KORVEN", "#FF00aa", "pad:1:1", "a \"quoted\" \\ text",
                                         "line\nbreak\ttab", "\xc3\xa9t\xc3\xa9", "ctrl+shift+a",
                                         "1979-05-27", "[section]", "x = 1", "\x01"};
    return kTexts[below(static_cast<int>(std::size(kTexts)))];
  }

  // Casts an index into the word table straight to the enumeration. This holds only while the
  // enumerators count up from 0 without gaps and in step with that table.
  template <typename E>
  E word() {
    return static_cast<E>(below(static_cast<int>(EnumWords<E>::words.size())));
  }

  // Absent half of the time. make runs only when the value is present, so an absent field costs a
  // single draw.
  template <typename T, typename F>
  std::optional<T> maybe(F make) {
    if (coin()) return std::nullopt;
    return make();
  }
  template <typename T>
  std::optional<T> maybe_number() {
    return maybe<T>([&] { return number<T>(); });
  }
  std::optional<std::string> maybe_text() {
    return maybe<std::string>([&] { return text(); });
  }
  template <typename E>
  std::optional<E> maybe_word() {
    return maybe<E>([&] { return word<E>(); });
  }

  // Makes at most max elements, max included. Half of the draws force an empty list and the others
  // may still come out at 0, so with max 3 a list is empty in 1/2 + 1/2 * 1/4 = 5/8 of the cases.
  template <typename T, typename F>
  std::vector<T> list(int max, F make) {
    std::vector<T> out;
    int n = coin() ? 0 : below(max + 1);
    for (int i = 0; i < n; ++i) out.push_back(make());
    return out;
  }

  // Fills every field whatever the kind, so combinations that belong to no single kind must
  // survive the round trip too.
  ContinuousExtra continuous_extra() {
    ContinuousExtra e;
    e.kind = word<ExtraKind>();
    e.channel = number<std::uint8_t>();
    e.cc = number<std::uint8_t>();
    e.resolution = word<Resolution>();
    e.min = maybe_number<std::uint16_t>();
    e.max = maybe_number<std::uint16_t>();
    e.curve = maybe_number<std::int32_t>();
    e.dead_low = maybe_number<std::uint8_t>();
    e.dead_high = maybe_number<std::uint8_t>();
    e.from = maybe_number<std::uint8_t>();
    e.to = maybe_number<std::uint8_t>();
    e.direction = maybe_word<ZoneDirection>();
    e.mode = maybe_word<ZoneMode>();
    e.note = maybe_number<std::uint8_t>();
    e.velocity = maybe_number<std::uint8_t>();
    e.cc_on = maybe_number<std::uint8_t>();
    e.cc_off = maybe_number<std::uint8_t>();
    return e;
  }

  FaderMap fader_map() {
    FaderMap f;
    // Covers the whole 8-bit range, so two faders of a preset may share an index; list order alone
    // tells them apart.
    f.index = number<std::uint8_t>();
    f.enabled = coin();
    f.channel = number<std::uint8_t>();
    f.cc = maybe_number<std::uint8_t>();
    f.resolution = word<Resolution>();
    f.curve = number<std::int32_t>();
    f.invert = coin();
    f.pickup = word<Pickup>();
    f.dead_low = maybe_number<std::uint8_t>();
    f.dead_high = maybe_number<std::uint8_t>();
    f.min = maybe_number<std::uint16_t>();
    f.max = maybe_number<std::uint16_t>();
    f.extra = list<ContinuousExtra>(3, [&] { return continuous_extra(); });
    return f;
  }

  PotMap pot_map() {
    PotMap p;
    p.index = number<std::uint8_t>();
    p.enabled = coin();
    p.channel = number<std::uint8_t>();
    p.cc = maybe_number<std::uint8_t>();
    p.resolution = word<Resolution>();
    p.curve = number<std::int32_t>();
    p.invert = coin();
    p.pickup = word<Pickup>();
    p.mode = word<PotMode>();
    p.detent_snap = coin();
    p.dead_low = maybe_number<std::uint8_t>();
    p.dead_high = maybe_number<std::uint8_t>();
    p.dead_center = maybe_number<std::uint8_t>();
    p.cc_left = maybe_number<std::uint8_t>();
    p.channel_left = maybe_number<std::uint8_t>();
    // Drawn without regard to mode or curve, so values that normalised() would drop do occur here.
    // Reading and writing must keep them.
    p.curve_left = maybe_number<std::int32_t>();
    p.min = maybe_number<std::uint16_t>();
    p.max = maybe_number<std::uint16_t>();
    p.extra = list<ContinuousExtra>(3, [&] { return continuous_extra(); });
    return p;
  }

  // Elements in braces are evaluated from left to right, so the order of draws is fixed here,
  // which it would not be for function arguments in parentheses.
  KeyLed key_led() {
    return KeyLed{maybe_text(), maybe_text(), maybe_text(), maybe_word<KeyPressFx>()};
  }

  KeyFeedback key_feedback() {
    KeyFeedback f;
    f.source = word<FeedbackSource>();
    f.channel = number<std::uint8_t>();
    f.omni = coin();
    f.note = maybe_number<std::uint8_t>();
    f.cc = maybe_number<std::uint8_t>();
    f.program = maybe_number<std::uint8_t>();
    f.map = word<FeedbackMap>();
    f.color = maybe_text();
    f.threshold = maybe_number<std::uint8_t>();
    return f;
  }

  KeyExtra key_extra() {
    KeyExtra e;
    e.mode = word<ExtraMode>();
    e.channel = number<std::uint8_t>();
    e.note = maybe_number<std::uint8_t>();
    e.velocity = maybe_number<std::uint8_t>();
    e.cc = maybe_number<std::uint8_t>();
    e.cc_on = maybe_number<std::uint8_t>();
    e.cc_off = maybe_number<std::uint8_t>();
    e.program = maybe_number<std::uint8_t>();
    return e;
  }

  KeyMap key_map() {
    KeyMap k;
    // Any text will do, the empty one included: the record holds the id as a string, and the
    // readers do not check that it names a key.
    k.id = text();
    k.mode = word<KeyMode>();
    k.channel = number<std::uint8_t>();
    k.behavior = word<KeyBehavior>();
    k.note = maybe_number<std::uint8_t>();
    k.velocity = maybe_number<std::uint8_t>();
    k.cc = maybe_number<std::uint8_t>();
    k.cc_on = maybe_number<std::uint8_t>();
    k.cc_off = maybe_number<std::uint8_t>();
    k.program = maybe_number<std::uint8_t>();
    k.keystroke = maybe_text();
    k.text = maybe_text();
    k.macro = maybe_text();
    k.sysex = maybe_text();
    k.preset = maybe_number<std::uint8_t>();
    k.shift_preset = maybe_number<std::uint8_t>();
    k.shift_keys = maybe_number<std::uint32_t>();
    k.shift_faders = maybe_number<std::uint32_t>();
    k.shift_pots = maybe_number<std::uint32_t>();
    // A record can be present with all of its own optionals absent. For the key's led that happens
    // in 1 of 16 present cases, and it must be written so that it reads back as present and not as
    // missing.
    k.led = maybe<KeyLed>([&] { return key_led(); });
    k.feedback = maybe<KeyFeedback>([&] { return key_feedback(); });
    k.extra = list<KeyExtra>(3, [&] { return key_extra(); });
    return k;
  }

  Effect effect() {
    // Values go in by position. A member added at the end of the struct would still compile here
    // but keep its default, and the random tests would then never vary it.
    return Effect{word<EffectKind>(), maybe_text(), maybe_text(), maybe_number<std::uint32_t>(),
                  maybe_number<std::uint32_t>(), maybe_number<std::uint32_t>()};
  }

  Ambient ambient() {
    return Ambient{word<AmbientKind>(),           maybe_text(),           maybe_text(),
                   maybe_number<std::uint32_t>(), maybe_number<std::uint32_t>(), maybe_word<Direction>(),
                   maybe_number<std::uint32_t>(), maybe_text()};
  }

  Scene scene() {
    // Takes its kind from the same enumeration as Ambient, but the members after length differ, so
    // the two lists cannot be shared.
    return Scene{word<AmbientKind>(),           maybe_text(),
                 maybe_text(),                  maybe_number<std::uint32_t>(),
                 maybe_number<std::uint32_t>(), maybe_word<Direction>(),
                 maybe_number<std::uint32_t>(), maybe_number<std::uint32_t>(),
                 maybe_number<std::uint32_t>()};
  }

  // The list limits keep a configuration small enough for hundreds of seeds while still allowing
  // several elements, which is what a test of element order needs.
  Preset preset() {
    Preset p;
    p.name = maybe_text();
    p.fader = list<FaderMap>(4, [&] { return fader_map(); });
    p.pot = list<PotMap>(4, [&] { return pot_map(); });
    p.key = list<KeyMap>(6, [&] { return key_map(); });
    p.effect = maybe<Effect>([&] { return effect(); });
    p.ambient = maybe<Ambient>([&] { return ambient(); });
    p.scene = list<Scene>(3, [&] { return scene(); });
    return p;
  }

  // Fills a whole configuration, section by section. The schema version is random as well, so the
  // records suit readers that accept any number there.
  Config config() {
    Config c;
    c.schema_version = number<std::uint32_t>();
    c.device = DeviceSection{text(), number<std::uint8_t>(), number<std::uint8_t>(), word<HeldKeys>(),
                             word<LatchedToggles>(), word<ShiftPickup>()};
    c.usb = UsbSection{coin(), coin(), maybe_text(), word<KeyboardLayout>()};
    c.midi = MidiSection{coin(), coin(), coin()};
    // Assigned by name, unlike the sections around it; a new led member has to be added here by
    // hand or it stays at its default.
    c.led.brightness = number<std::uint8_t>();
    c.led.idle_brightness = number<std::uint8_t>();
    c.led.current_budget_ma = number<std::uint32_t>();
    c.led.host_control = coin();
    c.led.host_timeout_ms = number<std::uint32_t>();
    c.led.midi_feedback = coin();
    c.led.feedback_timeout_ms = number<std::uint32_t>();
    c.led.local_press = word<LocalPress>();
    c.led.local_press_ms = number<std::uint32_t>();
    c.led.demo = coin();
    c.led.palette_base = word<PaletteBase>();
    c.led.light_channel = number<std::uint8_t>();
    c.led.palette = list<PaletteEntry>(3, [&] { return PaletteEntry{number<std::uint8_t>(), text()}; });
    c.oled = OledSection{number<std::uint8_t>(), number<std::uint32_t>(), number<std::uint32_t>(), coin(),
                         number<std::uint8_t>()};
    c.osc = OscSection{coin(), text(), number<std::uint16_t>(), number<std::uint16_t>(), text(),
                       number<std::uint16_t>()};
    c.calibration.fader = list<FaderCalibration>(3, [&] {
      return FaderCalibration{number<std::uint8_t>(), number<std::uint16_t>(), number<std::uint16_t>(),
                              number<std::uint8_t>()};
    });
    // Only the pot's centre is optional, so both pots with a stored centre and pots without one
    // turn up.
    c.calibration.pot = list<PotCalibration>(3, [&] {
      return PotCalibration{number<std::uint8_t>(), number<std::uint16_t>(), number<std::uint16_t>(),
                            maybe_number<std::uint16_t>(), number<std::uint16_t>()};
    });
    c.preset = list<Preset>(3, [&] { return preset(); });
    return c;
  }

 private:
  // The only state of the class; all draws go through it.
  std::mt19937 rng_;
};

}  // namespace korven::config::testing
