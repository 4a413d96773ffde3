/*
 * Tests single configuration values and small groups of them against their limits, and appends
 * errors and warnings to the caller's Report instead of stopping at the first fault.
 * check_continuous_extra walks a list of additional messages and runs the channel, CC and range
 * checks on its entries. CC numbers that pass are also noted in the caller's CcBook, which fills
 * up across calls, so mappings that are to be compared must share one book. Collisions are not
 * judged here. usb_name_ok stands apart: it only answers yes or no.
 */
#include "config/value_checks.hpp"

#include "util/str_cat.hpp"

namespace korven::config {
namespace {

std::string num(std::int64_t v) { return std::to_string(v); }

std::string field(std::string_view path, std::string_view name) { return str_cat({path, ".", name}); }

// Channel 0 defers to the global one: with global channel 5, 0 gives 5 while 3 stays 3.
std::uint8_t effective(std::uint8_t channel, std::uint8_t global_channel) {
  return channel != 0 ? channel : global_channel;
}

}  // namespace

void check_span(std::uint16_t raw_min, std::uint16_t raw_max, const DeviceLimits& limits,
                std::string_view path, Report& report) {
  // Equal ends are rejected too, so the span computed in the last branch is at least 1. The chain
  // reports at most one issue per call.
  if (raw_max <= raw_min) {
    report.error("E18", field(path, "raw_min"), "raw_min must be below raw_max");
  } else if (raw_max > limits.adc_max) {
    report.error("E04", field(path, "raw_max"),
                 str_cat({"raw_max ", num(raw_max), " is above the device ADC full scale ", num(limits.adc_max)}));
  } else {
    const std::int64_t span = std::int64_t{raw_max} - raw_min;
    // Doubling the span avoids the rounding of adc_max / 2. With a full scale of 4095, a span of
    // 2047 gives 4094 and warns, while 2048 gives 4096 and passes.
    if (2 * span < limits.adc_max) {
      report.warning("W04", std::string(path),
                     str_cat({"calibrated span ", num(span), " is under half of the ADC full scale ",
                              num(limits.adc_max), "; the device will refuse to store it"}));
    }
  }
}

void check_curve(std::int32_t curve, std::initializer_list<PercentField> percents, std::string_view path,
                 Report& report) {
  for (const auto& p : percents) {
    // An absent percentage is skipped, and a value equal to its maximum passes.
    if (p.value && *p.value > p.maximum) {
      report.error("E04", field(path, p.name), str_cat({p.name, " must be 0 to ", num(p.maximum), " percent"}));
    }
  }
  if (curve < -100 || curve > 100) report.error("E04", field(path, "curve"), "curve must be -100 to 100");
}

void check_range(std::optional<std::uint16_t> min, std::optional<std::uint16_t> max, bool fourteen_bit,
                 std::string_view path, Report& report) {
  // The largest values that 14 and 7 bits hold. Each bound is judged alone, and an absent one is
  // skipped.
  const int top = fourteen_bit ? 16383 : 127;
  if (min && *min > top) report.error("E04", field(path, "min"), str_cat({"min must be 0 to ", num(top)}));
  if (max && *max > top) report.error("E04", field(path, "max"), str_cat({"max must be 0 to ", num(top)}));
}

void check_channel(std::uint8_t channel, std::string_view path, Report& report) {
  if (channel > 16) report.error("E04", field(path, "channel"), "channel must be 0 (global) to 16");
}

void check_cc_pair(std::uint8_t cc, bool fourteen_bit, std::uint8_t channel, std::uint8_t global_channel,
                   std::string_view path, CcBook& book, Report& report) {
  // Both rejections return before the booking below, so a bad CC yields one error and never enters
  // the book.
  if (cc >= 128) {
    report.error("E04", field(path, "cc"), "cc must be 0 to 127");
    return;
  }
  if (fourteen_bit && cc >= 32) {
    report.error("E08", field(path, "cc"),
                 str_cat({"14-bit needs cc 0 to 31 (the LSB goes to cc+32); cc is ", num(cc)}));
    return;
  }
  const std::uint8_t ch = effective(channel, global_channel);
  // Keyed by the resolved channel, so a mapping on channel 0 with global channel 5 meets one set
  // to 5 explicitly. A 14-bit sender is listed here under its MSB number only, and again in
  // fourteen_bit_users, from which its LSB number can be derived.
  book.cc_users[{ch, cc}].emplace_back(path);
  if (fourteen_bit) book.fourteen_bit_users.push_back({ch, cc, std::string(path)});
}

void check_continuous_extra(const std::vector<ContinuousExtra>& extra, std::string_view path,
                            std::uint8_t global_channel, CcBook& book, Report& report) {
  // Too many entries is one error on the whole list; the loop still checks them all, and books
  // their valid CCs.
  if (extra.size() > 4) {
    report.error("E19", field(path, "extra"),
                 str_cat({num(static_cast<std::int64_t>(extra.size())), " additional messages; at most 4 per control"}));
  }
  for (std::size_t j = 0; j < extra.size(); ++j) {
    const ContinuousExtra& e = extra[j];
    const std::string q = str_cat({path, ".extra[", num(static_cast<std::int64_t>(j)), "]"});
    check_channel(e.channel, q, report);
    // Only the first fault of the zone bounds is reported. Once from < to holds, testing to
    // against 100 covers both: 40 to 120 fails on to, and 40 to 100 passes.
    if (e.kind == ExtraKind::Zone) {
      if (!e.from) {
        report.error("E10", field(q, "from"), "a zone needs from and to");
      } else if (!e.to) {
        report.error("E10", field(q, "to"), "a zone needs from and to");
      } else if (*e.from >= *e.to) {
        report.error("E04", field(q, "to"), "a zone's start must be below its end");
      } else if (*e.to > 100) {
        report.error("E04", field(q, "to"), "from and to are percent, 0 to 100");
      }
      if (e.mode == ZoneMode::Note && !e.note) report.error("E10", field(q, "note"), "a note zone needs a note");
    } else {
      // One flag sets both the CC limit (31 or 127) and the top of min and max (16383 or 127). The
      // checks after check_cc_pair run even when it rejects the CC.
      const bool fourteen = e.resolution == Resolution::Bit14;
      check_cc_pair(e.cc, fourteen, e.channel, global_channel, q, book, report);
      if (e.curve && (*e.curve < -100 || *e.curve > 100)) {
        report.error("E04", field(q, "curve"), "curve must be -100 to 100");
      }
      if (e.dead_low && *e.dead_low > 100) report.error("E04", field(q, "dead_low"), "dead_low must be 0 to 100");
      if (e.dead_high && *e.dead_high > 100) {
        report.error("E04", field(q, "dead_high"), "dead_high must be 0 to 100");
      }
      check_range(e.min, e.max, fourteen, q, report);
    }
  }
}

bool usb_name_ok(std::string_view name) {
  // The length test comes first, so the prefix comparison and back() always have bytes to read.
  if (name.size() < 6 || name.size() > 24) return false;
  if (name.substr(0, 6) != "KORVEN") return false;
  if (name.back() == ' ') return false;
  if (name.find("TRS IN") != std::string_view::npos) return false;
  for (char c : name) {
    // Explicit ASCII ranges keep the result independent of the locale and reject every byte of a
    // multi-byte UTF-8 character.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace korven::config
