/*
 * Judges one control's sweep from its raw samples and the marks set by the tester. verdict()
 * measures range, largest step, noise at rest and changes of direction, turns what exceeds the
 * limits into warnings, and passes the control unless one of them is of a failing kind. Thresholds
 * scale with the ADC range through for_full_scale, and travelled() reuses the same measurements to
 * tell whether the sweep is complete.
 */
#include "inspect/trace.hpp"

#include <algorithm>

#include "util/str_cat.hpp"

namespace korven::inspect {
namespace {

std::uint16_t distance(std::uint16_t a, std::uint16_t b) {
  return static_cast<std::uint16_t>(a > b ? a - b : b - a);
}

}  // namespace

// The values are positional and follow the member order of TraceLimits. Divisions round down: a
// full scale of 1023 gives jump 255, jitter 15, travel 511, and 63 for both edge and detent.
TraceLimits TraceLimits::for_full_scale(std::uint16_t full_scale) {
  const std::uint16_t f = full_scale == 0 ? 4095 : full_scale;
  return TraceLimits{f,
                     static_cast<std::uint16_t>(f / 4),
                     static_cast<std::uint16_t>(f / 64),
                     static_cast<std::uint16_t>(f / 2),
                     static_cast<std::uint16_t>(f / 16),
                     static_cast<std::uint16_t>(f / 16)};
}

std::string TraceWarning::describe() const {
  const std::string n = std::to_string(counts);
  switch (kind) {
    case Kind::Jump:
      return str_cat({"jumped ", n, " counts between samples"});
    case Kind::Jitter:
      return str_cat({"wandered ", n, " counts at rest"});
    case Kind::Reversed:
      return "the low end reads above the high end";
    case Kind::ShortTravel:
      return str_cat({"only ", n, " counts of travel were seen"});
    case Kind::EndNotReached:
      return str_cat({"the ", low ? "low" : "high", " end was never reached"});
    case Kind::DetentOff:
      return str_cat({"the centre sits ", n, " counts off the midpoint"});
    case Kind::NoDetent:
      return "the centre was not marked";
  }
  return {};
}

bool TraceWarning::fails() const {
  return kind == Kind::Reversed || kind == Kind::ShortTravel || kind == Kind::EndNotReached;
}

TraceVerdict ControlTrace::verdict() const {
  const std::vector<std::uint16_t>& s = samples;
  const std::size_t n = s.size();
  TraceVerdict v;
  v.samples = n;
  // Without samples there is no minimum to dereference. Span stays 0 and neither end counts as
  // reached, so an empty trace fails.
  if (n > 0) {
    const auto [lo, hi] = std::minmax_element(s.begin(), s.end());
    v.min = *lo;
    v.max = *hi;
    v.span = static_cast<std::uint16_t>(v.max - v.min);
    v.reached_low = v.min <= limits.edge;
    // An edge wider than the range would make the subtraction negative, so the bound drops to 0.
    // With the defaults it is 4095 - 255 = 3840.
    const std::uint16_t high_edge = limits.edge > limits.adc_max ? 0 : limits.adc_max - limits.edge;
    v.reached_high = v.max >= high_edge;
  }

  // Written as i + 1 < n because n - 1 would wrap around for an empty trace.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const std::uint16_t step = distance(s[i + 1], s[i]);
    v.max_step = std::max(v.max_step, step);
    if (step > limits.jump) ++v.jumps;
  }

  // A window of eight whose ends agree is at rest; its spread is noise.
  for (std::size_t i = 0; i + 8 <= n; ++i) {
    // With a limit of 63, a window that starts at 500, ends at 510 and touches 600 counts as rest
    // with a spread of 100, which is reported. Fewer than eight samples leave the jitter at 0.
    if (distance(s[i + 7], s[i]) > limits.jitter) continue;
    const auto [lo, hi] = std::minmax_element(s.begin() + static_cast<std::ptrdiff_t>(i),
                                              s.begin() + static_cast<std::ptrdiff_t>(i + 8));
    v.jitter = std::max(v.jitter, static_cast<std::uint16_t>(*hi - *lo));
  }

  // Steps within the noise limit are no movement and do not set a direction.
  std::optional<bool> rising;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (distance(s[i + 1], s[i]) <= limits.jitter) continue;
    const bool up = s[i + 1] > s[i];
    // The first movement only sets the direction. 100, 200, 300, 200 gives one reversal; the count
    // is kept in the verdict but raises no warning.
    if (rising && *rising != up) ++v.reversals;
    rising = up;
  }

  v.raw_min = low_mark.value_or(v.min);
  v.raw_max = high_mark.value_or(v.max);
  // The comparison before the subtraction keeps the difference positive. Low 3900 and high 200
  // count as reversed; low 2000 and high 1900 do not, as the gap of 100 is below the travel limit.
  v.reversed = low_mark && high_mark && *high_mark < *low_mark && *low_mark - *high_mark >= limits.travel;

  if (v.span < limits.travel) v.warnings.push_back(TraceWarning::short_travel(v.span));
  if (!v.reached_low) v.warnings.push_back(TraceWarning::end_not_reached(true));
  if (!v.reached_high) v.warnings.push_back(TraceWarning::end_not_reached(false));
  if (v.reversed) v.warnings.push_back(TraceWarning::reversed());
  if (v.max_step > limits.jump) v.warnings.push_back(TraceWarning::jump(v.max_step));
  if (v.jitter > limits.jitter) v.warnings.push_back(TraceWarning::jitter(v.jitter));
  if (center_mark) {
    // Two 16-bit ends can add up to more than 16 bits, hence the wider sum. Ends 100 and 4000 give
    // 2050; a centre mark of 2400 is then 350 off and exceeds the default limit of 255.
    const auto mid = static_cast<std::uint16_t>((std::uint32_t{v.raw_min} + v.raw_max) / 2);
    v.detent_off = distance(*center_mark, mid);
    // The distance is recorded for a fader as well, but only a control that expects a centre is
    // warned about it.
    if (expects_center && *v.detent_off > limits.detent)
      v.warnings.push_back(TraceWarning::detent_off(*v.detent_off));
  } else if (expects_center) {
    v.warnings.push_back(TraceWarning::no_detent());
  }
  v.raw_center = center_mark;
  // Must follow the last warning added. Jumps, jitter and detent findings leave the control
  // passing.
  v.pass =
      std::none_of(v.warnings.begin(), v.warnings.end(), [](const TraceWarning& w) { return w.fails(); });
  return v;
}

// Does not look at the marks, so a control with reversed marks can still count as travelled.
bool ControlTrace::travelled() const {
  const TraceVerdict v = verdict();
  return v.reached_low && v.reached_high && v.span >= limits.travel;
}

}  // namespace korven::inspect
