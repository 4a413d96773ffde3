#pragma once
// Configurations that fill most of a unit's store and still pass validation, for the size rules and long
// transfers: every free-text field is limited, so the bulk is many small fields on every key.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/config_text.hpp"
#include "config/factory_default.hpp"

namespace korven::app::testing {

// About 100 KB of TOML.
inline config::Config big_config() {
  config::Config c = config::factory_default();
  std::uint8_t n = 0;
  for (config::Preset& p : c.preset) {
    p.name = std::string(12, 'N');
    for (config::KeyMap& k : p.key) {
      ++n;
      k.channel = 3;
      k.behavior = config::KeyBehavior::Toggle;
      k.velocity = static_cast<std::uint8_t>(1 + n % 120);
      k.cc_on = 127;
      k.cc_off = 1;
      k.program = static_cast<std::uint8_t>(n % 128);
      k.led = config::KeyLed{"#1A2B3C", "#4D5E6F", "#7A8B9C", config::KeyPressFx::Afterglow};
      config::KeyFeedback fb;
      fb.source = config::FeedbackSource::Note;
      fb.channel = 4;
      fb.omni = true;
      fb.note = static_cast<std::uint8_t>(n % 128);
      fb.map = config::FeedbackMap::Palette;
      fb.color = "#ABCDEF";
      fb.threshold = 5;
      fb.program = 7;
      fb.cc = 9;
      k.feedback = fb;
    }
    for (int s = 0; s < 12; ++s) {
      config::Scene scene;
      scene.color = "#102030";
      scene.color2 = "#405060";
      scene.period_ms = 1000u + static_cast<std::uint32_t>(s);
      scene.direction = config::Direction::Left;
      scene.length = 30;
      scene.time_ms = 2000;
      scene.blend_ms = 300;
      p.scene.push_back(scene);
    }
    // 16 extra messages a preset: the file's limit of 128.
    std::uint8_t cc = 90;
    const auto extras = [&](std::vector<config::ContinuousExtra>& list) {
      for (int e = 0; e < 2; ++e) {
        config::ContinuousExtra x;
        x.channel = 2;
        x.cc = cc++;
        x.min = 10;
        x.max = 120;
        list.push_back(x);
      }
    };
    for (config::FaderMap& f : p.fader) {
      extras(f.extra);
      f.invert = true;
      f.dead_low = 2;
      f.dead_high = 3;
      f.min = 5;
      f.max = 120;
    }
    for (config::PotMap& m : p.pot) {
      extras(m.extra);
      m.invert = true;
      m.dead_low = 2;
      m.dead_high = 3;
      m.min = 5;
      m.max = 120;
    }
  }
  return c;
}

inline std::size_t toml_size(const config::Config& c) {
  return config::to_toml(c)->size();
}

// big_config cut down to exactly `length` bytes of TOML (at most its own size, at least about 70 KB): whole
// fields go first, then letters of the preset names.
inline config::Config config_of_size(std::size_t length) {
  config::Config c = big_config();
  const std::vector<std::function<bool(config::KeyMap&)>> drops = {
      [](config::KeyMap& k) {
        return k.feedback && k.feedback->program && (k.feedback->program.reset(), true);
      },
      [](config::KeyMap& k) { return k.feedback && k.feedback->cc && (k.feedback->cc.reset(), true); },
      [](config::KeyMap& k) { return k.program && (k.program.reset(), true); },
      [](config::KeyMap& k) { return k.cc_off && (k.cc_off.reset(), true); },
      [](config::KeyMap& k) { return k.cc_on && (k.cc_on.reset(), true); },
  };
  std::vector<config::KeyMap*> keys;
  for (config::Preset& p : c.preset)
    for (config::KeyMap& k : p.key) keys.push_back(&k);
  // Each kind of drop takes the same bytes from every key: measured once, then done as often as needed.
  for (const auto& drop : drops) {
    std::size_t now = toml_size(c);
    if (now <= length + 80) break;
    drop(*keys[0]);
    const std::size_t step = now - toml_size(c);
    now -= step;
    for (std::size_t i = 1; i < keys.size() && now > length + 80; ++i, now -= step) drop(*keys[i]);
  }
  for (config::Preset& p : c.preset) {
    const std::size_t now = toml_size(c);
    if (now <= length) break;
    p.name->resize(p.name->size() - std::min(now - length, p.name->size() - 1));
  }
  return c;
}

}  // namespace korven::app::testing
