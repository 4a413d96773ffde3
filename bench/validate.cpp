// Time to validate a configuration: the factory default and one with every preset full.
#include <chrono>
#include <cstdio>
#include <string>

#include "config/factory_default.hpp"
#include "config/key_id.hpp"
#include "config/validate.hpp"

using namespace korven::config;

namespace {

// Eight presets with every list at the unit's limit and every optional text present.
Config full_config() {
  Config c;
  c.usb.keyboard_enabled = true;
  c.usb.name = "KORVEN Studio";
  // Palette indexes 0 to 63, each used once.
  for (int i = 0; i < 64; ++i) c.led.palette.push_back({static_cast<std::uint8_t>(i), "#4080C0"});
  for (std::uint8_t i = 1; i <= 4; ++i) {
    c.calibration.fader.push_back({.index = i, .raw_min = 20, .raw_max = 4000});
    c.calibration.pot.push_back({.index = i, .raw_min = 20, .raw_max = 4000, .raw_center = 2000});
  }
  for (int p = 0; p < 8; ++p) {
    Preset preset;
    preset.name = "Preset " + std::to_string(p + 1);
    preset.effect = Effect{.kind = EffectKind::Ripple, .color = "#FF8000", .color2 = "#0080FF", .speed = 400};
    preset.ambient = Ambient{.kind = AmbientKind::Sequence, .color = "#102030", .period_ms = 4000,
                             .code = "smooth(0.2, 0, abs(u - tri(t / 3))) * wave(a + r / 80 - t / 2)"};
    // Twelve scenes in each of the eight presets, 96 in all.
    for (int s = 0; s < 12; ++s) {
      preset.scene.push_back(Scene{.kind = AmbientKind::Wave, .color = "#112233", .color2 = "#445566",
                                   .period_ms = 2000, .length = 200, .time_ms = 4000, .blend_ms = 500});
    }
    for (std::uint8_t i = 1; i <= 4; ++i) {
      // The extra list is filled in afterwards, so each fader brings a nested entry to validate as
      // well; the pots below do the same.
      FaderMap f{.index = i, .channel = 2, .resolution = Resolution::Bit14, .dead_low = 2, .dead_high = 2,
                 .min = 0, .max = 16000};
      f.extra = {{.kind = ExtraKind::Zone, .channel = 3, .from = 0, .to = 50, .mode = ZoneMode::Note,
                  .note = static_cast<std::uint8_t>(60 + i)}};
      preset.fader.push_back(f);
      PotMap k{.index = i, .channel = 4, .mode = PotMode::Split,
               .cc_left = static_cast<std::uint8_t>(90 + i)};
      k.extra = {{.kind = ExtraKind::Follow, .channel = 5, .cc = static_cast<std::uint8_t>(100 + i)}};
      preset.pot.push_back(k);
    }
    // Starts over in each preset. It gives each key its own CC number and decides which optional
    // parts the key gets.
    int n = 0;
    for (const KeyId& id : KeyId::all()) {
      KeyMap key{.id = id.to_string(), .mode = KeyMode::Cc, .channel = 6, .cc = static_cast<std::uint8_t>(40 + n)};
      key.led = KeyLed{.idle = "#000010", .pressed = "#FFFFFF", .host = "#00FF00"};
      key.feedback = KeyFeedback{.source = FeedbackSource::Cc, .color = "#FF0000", .threshold = 64};
      // By n % 4 a key gets a text, a macro, a SysEx string or none of them: key 0 a text, key 1 a
      // macro, key 2 SysEx, key 3 nothing, key 4 a text again.
      if (n % 4 == 0) key.text = "hello";
      if (n % 4 == 1) key.macro = "{ctrl+shift+s}{wait 50}ok";
      if (n % 4 == 2) key.sysex = "F0 7E 7F 06 01 F7";
      // Only the first four keys carry an extra action, with notes 0 to 3.
      if (n < 4) key.extra = {{.mode = ExtraMode::Note, .channel = 7, .note = static_cast<std::uint8_t>(n)}};
      preset.key.push_back(key);
      ++n;
    }
    c.preset.push_back(preset);
  }
  return c;
}

// The mean over all rounds, loop included: 2000 rounds in 500 ms give 250 us. It ignores what `f`
// returns, so the callable itself has to make use of its result.
template <typename F>
double micros_per_call(F&& f, int rounds) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) f();
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(end - start).count() / rounds;
}

}  // namespace

int main() {
  // Both configurations are built once, ahead of the timing, so that only validation is measured.
  const Config defaults = factory_default();
  const Config full = full_config();
  // Collects a count from each validation, so that the calls cannot be optimised away as having no
  // effect.
  std::size_t sink = 0;
  // Runs the larger configuration first, so that the first measurement does not pay for cold
  // caches and first allocations.
  for (int i = 0; i < 50; ++i) sink += validate(full).warnings.size();  // warm up

  const double d = micros_per_call([&] { sink += validate(defaults).errors.size(); }, 2000);
  const double f = micros_per_call([&] { sink += validate(full).errors.size(); }, 2000);
  // One more run outside the timing, for the error and warning counts; they show how the full
  // configuration fared, since one with errors may take another path through the checks.
  const Report r = validate(full);
  std::printf("validate factory default:    %8.2f us\n", d);
  std::printf("validate full configuration: %8.2f us (goal: under 1000 us; %zu errors, %zu warnings)\n", f,
              r.errors.size(), r.warnings.size());
  // Reading sink here keeps the sums in use. The exit code does not tell whether the goal was met.
  return sink == 0xFFFFFFFF ? 1 : 0;
}
