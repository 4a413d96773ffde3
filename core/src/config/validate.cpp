/*
 * Checks a whole configuration and collects the findings in one report that is handed by reference
 * from check to check. The global sections come first, then each preset through validate_preset,
 * and last the totals that span all presets. A check adds its issues and returns, so later checks
 * still run on a document that has already failed. The order of the calls is therefore the order
 * of the issues in the report.
 */
#include "config/validate.hpp"

#include <bitset>

#include "config/color.hpp"
#include "config/macro.hpp"
#include "config/sysex.hpp"
#include "config/value_checks.hpp"
#include "util/str_cat.hpp"
#include "util/text.hpp"

namespace korven::config {
namespace {

constexpr std::size_t kMaxPalette = 64;
constexpr std::size_t kSharedPoolBytes = 2048;
constexpr std::size_t kMaxExtrasInFile = 128;

std::string num(std::int64_t v) { return std::to_string(v); }
std::string num(std::size_t v) { return std::to_string(v); }

std::string at(std::string_view list, std::size_t i) { return str_cat({list, "[", num(i), "]"}); }

// The caller must rule out an empty prefix, because front() and back() need a character. A lone
// "/" fails, as its first character is also its last.
bool prefix_ok(std::string_view prefix) {
  if (prefix.size() > 32 || prefix.front() != '/' || prefix.back() == '/') return false;
  for (char c : prefix) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void check_device(const DeviceSection& d, Report& report) {
  // Length and character set are separate rules with the same code and path, so one name can
  // collect both errors.
  const std::size_t chars = utf8_length(d.name);
  if (chars == 0 || chars > 16) report.error("E04", "device.name", "device.name must be 1 to 16 characters");
  if (!is_printable_ascii(d.name)) report.error("E04", "device.name", "device.name must be printable ASCII");
  if (d.midi_channel == 0 || d.midi_channel > 16) {
    report.error("E04", "device.midi_channel", "device.midi_channel must be 1 to 16");
  }
  if (d.active_preset == 0 || d.active_preset > 8) {
    report.error("E04", "device.active_preset", "device.active_preset must be 1 to 8");
  }
}

void check_led(const LedSection& led, Report& report) {
  if (led.brightness > 100) report.error("E04", "led.brightness", "led.brightness must be 0 to 100");
  if (led.idle_brightness > 100) {
    report.error("E04", "led.idle_brightness", "led.idle_brightness must be 0 to 100");
  }
  // Compared as written, on top of the two range checks: idle 60 with brightness 50 is refused
  // although both lie within 0 to 100. Equal values pass.
  if (led.idle_brightness > led.brightness) {
    report.error("E15", "led.idle_brightness",
                 str_cat({"idle_brightness ", num(std::int64_t{led.idle_brightness}), " is above brightness ",
                          num(std::int64_t{led.brightness})}));
  }
  // Too high and too low have different codes, E16 and E04; 100 and 800 themselves are accepted.
  if (led.current_budget_ma > 800) {
    report.error("E16", "led.current_budget_ma",
                 str_cat({"current_budget_ma ", num(std::int64_t{led.current_budget_ma}), " is above the 800 mA budget"}));
  } else if (led.current_budget_ma < 100) {
    report.error("E04", "led.current_budget_ma", "led.current_budget_ma must be at least 100");
  }
  if (led.host_timeout_ms > 60000) {
    report.error("E04", "led.host_timeout_ms", "led.host_timeout_ms must be 0 to 60000");
  }
  if (led.light_channel > 16) report.error("E04", "led.light_channel", "led.light_channel must be 0 (off) to 16");
  if (led.feedback_timeout_ms > 60000) {
    report.error("E04", "led.feedback_timeout_ms", "led.feedback_timeout_ms must be 0 to 60000");
  }
  if (led.local_press_ms > 5000) report.error("E04", "led.local_press_ms", "led.local_press_ms must be 0 to 5000");
  if (led.palette.size() > kMaxPalette) {
    report.error("E19", "led.palette",
                 str_cat({num(led.palette.size()), " palette entries; the device holds at most ", num(kMaxPalette)}));
  }

  // One bit per palette index that has already been used. Entries beyond the permitted count are
  // still checked one by one.
  std::bitset<128> seen;
  for (std::size_t i = 0; i < led.palette.size(); ++i) {
    const PaletteEntry& entry = led.palette[i];
    const std::string p = at("led.palette", i);
    // The range test has to come first, since bitset::test throws for a position of 128 or more. A
    // repeat is reported at the later entry: index 5 in entries 0 and 3 gives an issue for
    // led.palette[3].index.
    if (entry.index >= 128) {
      report.error("E05", p + ".index",
                   str_cat({"palette index ", num(std::int64_t{entry.index}), " is outside 0 to 127"}));
    } else if (seen.test(entry.index)) {
      report.error("E05", p + ".index", str_cat({"palette index ", num(std::int64_t{entry.index}), " appears twice"}));
    } else {
      seen.set(entry.index);
    }
    if (auto c = parse_color(entry.color); !c) report.error("E17", p + ".color", c.error());
  }
}

void check_oled_osc(const Config& config, Report& report) {
  const OledSection& oled = config.oled;
  if (oled.midi_in_channel > 16) {
    report.error("E04", "oled.midi_in_channel", "oled.midi_in_channel must be 0 (every channel) to 16");
  }
  if (oled.dim_after_s > 3600) report.error("E04", "oled.dim_after_s", "oled.dim_after_s must be 0 to 3600");
  if (oled.timeout_s > 3600) report.error("E04", "oled.timeout_s", "oled.timeout_s must be 0 to 3600");

  const OscSection& osc = config.osc;
  // Both ports at 0 are equal as well as out of range, so that document gets E13 and then E04.
  if (osc.send_port == osc.recv_port) {
    report.error("E13", "osc.recv_port", "osc.send_port and osc.recv_port must differ");
  }
  if (osc.send_port == 0 || osc.recv_port == 0) report.error("E04", "osc.send_port", "OSC ports must be 1 to 65535");
  if (osc.send_rate_hz < 1 || osc.send_rate_hz > 200) {
    report.error("E04", "osc.send_rate_hz", "osc.send_rate_hz must be 1 to 200");
  }
  // Trimming serves the emptiness test alone, so a host made of blanks counts as empty. The length
  // limit below applies to the text as written, surrounding blanks included.
  if (trim_unicode_space(osc.host).empty()) {
    report.error("E04", "osc.host", "osc.host must not be empty");
  } else if (osc.host.size() > 63) {
    report.error("E04", "osc.host", "osc.host must be at most 63 bytes");
  }
  // An empty prefix is allowed and must be caught here, before prefix_ok looks at its first
  // character.
  if (!osc.prefix.empty() && !prefix_ok(osc.prefix)) {
    report.error("E14", "osc.prefix",
                 "osc.prefix must be empty or start with `/`, hold only [A-Za-z0-9_-/], be at most 32 characters "
                 "and not end with `/`");
  }
}

// Index rules of one calibration row: in range, and not repeated among the rows in range.
void check_calibration_index(std::uint8_t index, std::uint8_t count, std::string_view word,
                             std::bitset<256>& seen, const std::string& p, Report& report) {
  if (index >= 1 && index <= count) {
    // The set has 256 positions, enough for any 8-bit index, so test and set cannot throw. An
    // index found three times gives two errors.
    if (seen.test(index)) {
      report.error("E05", p + ".index", str_cat({word, " index ", num(std::int64_t{index}), " appears twice"}));
    }
    seen.set(index);
  } else {
    report.error("E05", p + ".index", str_cat({"index must be 1 to ", num(std::int64_t{count})}));
  }
}

// Faders and pots are counted in separate sets, so fader 1 and pot 1 do not clash. How many of
// each may appear comes from the limits passed in, not from the rows.
void check_calibration(const CalibrationSection& cal, const DeviceLimits& limits, Report& report) {
  std::bitset<256> seen_faders;
  for (std::size_t i = 0; i < cal.fader.size(); ++i) {
    const FaderCalibration& row = cal.fader[i];
    const std::string p = at("calibration.fader", i);
    check_calibration_index(row.index, limits.faders, "fader", seen_faders, p, report);
    check_span(row.raw_min, row.raw_max, limits, p, report);
  }
  std::bitset<256> seen_pots;
  for (std::size_t i = 0; i < cal.pot.size(); ++i) {
    const PotCalibration& row = cal.pot[i];
    const std::string p = at("calibration.pot", i);
    check_calibration_index(row.index, limits.pots, "pot", seen_pots, p, report);
    check_span(row.raw_min, row.raw_max, limits, p, report);
    if (row.detent_width > 1024) report.error("E04", p + ".detent_width", "detent_width must be 0 to 1024");
    // Both ends are allowed, and a row without a centre skips the test. When raw_min is above
    // raw_max no centre can pass, so such a row gets this error too.
    if (row.raw_center && (*row.raw_center < row.raw_min || *row.raw_center > row.raw_max)) {
      report.error("E04", p + ".raw_center", "raw_center must lie between raw_min and raw_max");
    }
  }
}

// Texts, macros and SysEx messages of every key share one pool on the unit.
void check_key_texts(const Config& config, Report& report) {
  // Running total over all presets. It counts whatever a key carries, in any key mode, because the
  // mode is not looked at here.
  std::size_t pool = 0;
  for (std::size_t p = 0; p < config.preset.size(); ++p) {
    const auto& keys = config.preset[p].key;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const KeyMap& key = keys[k];
      if (!key.text && !key.macro && !key.sysex) continue;
      const std::string path = str_cat({"preset[", num(p), "].key[", num(k), "]"});
      if (key.text) {
        // Added before the length test, so a text that is too long still weighs on the pool with
        // its full size.
        pool += key.text->size();
        if (key.text->size() > 64 || !is_printable_ascii(*key.text)) {
          report.error("E04", path + ".text", "text must be at most 64 printable ASCII bytes");
        }
      }
      if (key.macro) {
        if (auto m = check_macro(*key.macro); !m) report.error("E12", path + ".macro", m.error());
        // A macro counts by its written characters, even when check_macro refuses it.
        pool += key.macro->size();
      }
      if (key.sysex) {
        auto bytes = parse_sysex(*key.sysex);
        if (bytes) {
          // SysEx counts by its decoded bytes: "F0 7E F7" adds 3, not 8. Text that does not parse
          // has no byte count and adds nothing.
          pool += bytes->size();
        } else {
          report.error("E04", path + ".sysex", bytes.error());
        }
      }
    }
  }
  // Exactly 2048 bytes still fit.
  if (pool > kSharedPoolBytes) {
    report.error("E04", "preset", "text and SysEx together exceed the shared 2048-byte pool");
  }
}

// Sums the extra messages of faders, pots and keys over all presets. This is a limit on the file
// as a whole, apart from the limit per key in the preset checks; a total of 128 passes.
void check_extra_total(const Config& config, Report& report) {
  std::size_t total = 0;
  for (const Preset& preset : config.preset) {
    for (const FaderMap& f : preset.fader) total += f.extra.size();
    for (const PotMap& k : preset.pot) total += k.extra.size();
    for (const KeyMap& k : preset.key) total += k.extra.size();
  }
  if (total > kMaxExtrasInFile) {
    report.error("E19", "preset",
                 str_cat({num(total), " additional messages in the file; the device holds at most ",
                          num(kMaxExtrasInFile)}));
  }
}

}  // namespace

Report validate_with(const Config& config, DeviceLimits limits) {
  // Done before any check, so that all of them, validate_preset included, work with the same
  // completed limits.
  limits = limits.with_defaults_for_zero();
  Report report;
  // The rules below describe schema 1, so a document of another version gets this one error and
  // nothing else.
  if (config.schema_version != 1) {
    report.error("E01", "schema_version",
                 str_cat({"schema_version ", num(std::int64_t{config.schema_version}), " is not supported (expected 1)"}));
    return report;
  }

  check_device(config.device, report);
  if (config.usb.name && !usb_name_ok(*config.usb.name)) {
    report.error("E04", "usb.name",
                 "usb.name must be 6 to 24 characters starting with `KORVEN`, hold only [A-Za-z0-9 _.-], not end "
                 "with a space and not contain `TRS IN`");
  }
  check_led(config.led, report);
  check_oled_osc(config, report);
  check_calibration(config.calibration, limits, report);

  const std::size_t n = config.preset.size();
  // Having no presets at all is valid. With a wrong count, the presets that are there are still
  // checked below, each under its own position.
  if (n != 0 && n != limits.presets) {
    report.error("E07", "preset",
                 str_cat({num(n), " presets written; write either ", num(std::int64_t{limits.presets}), " or none"}));
  }
  for (std::size_t i = 0; i < n; ++i) validate_preset(config.preset[i], i, config, limits, report);
  if (n != 0) {
    check_key_texts(config, report);
    check_extra_total(config, report);
  }
  return report;
}

// DeviceLimits{} holds the default limits.
Report validate(const Config& config) { return validate_with(config, DeviceLimits{}); }

}  // namespace korven::config
