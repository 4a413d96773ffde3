#pragma once
// One control's sweep on the bench: the raw readings as they arrived, the tester's marks, and the verdict
// the sweep earns by the inspection's limits. Every figure is in raw ADC counts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korven::inspect {

struct TraceLimits {
  std::uint16_t adc_max = 4095;
  std::uint16_t jump = 1023;    // the largest step between two samples that is not a jump
  std::uint16_t jitter = 63;    // the largest spread at rest that is not noise; larger steps are movements
  std::uint16_t travel = 2047;  // the smallest span a sweep must cover
  std::uint16_t edge = 255;     // how far from either end a sweep may stop and still reach it
  std::uint16_t detent = 255;   // how far the centre mark may sit from the midpoint of the ends

  // Derived from the ADC's full scale; 0 stands for 4095.
  static TraceLimits for_full_scale(std::uint16_t full_scale);
  bool operator==(const TraceLimits&) const = default;
};

struct TraceWarning {
  enum class Kind : std::uint8_t { Jump, Jitter, Reversed, ShortTravel, EndNotReached, DetentOff, NoDetent };

  Kind kind = Kind::Jump;
  std::uint16_t counts = 0;  // the step, spread, span or distance of the kinds that carry one
  bool low = false;          // EndNotReached: the low end rather than the high

  static TraceWarning jump(std::uint16_t step) { return {Kind::Jump, step, false}; }
  static TraceWarning jitter(std::uint16_t spread) { return {Kind::Jitter, spread, false}; }
  static TraceWarning reversed() { return {Kind::Reversed, 0, false}; }
  static TraceWarning short_travel(std::uint16_t span) { return {Kind::ShortTravel, span, false}; }
  static TraceWarning end_not_reached(bool low) { return {Kind::EndNotReached, 0, low}; }
  static TraceWarning detent_off(std::uint16_t off) { return {Kind::DetentOff, off, false}; }
  static TraceWarning no_detent() { return {Kind::NoDetent, 0, false}; }

  // The sentence shown to the tester, e.g. "jumped 1100 counts between samples".
  std::string describe() const;
  // Reversed, ShortTravel and EndNotReached fail the control; the others are only reported.
  bool fails() const;
  bool operator==(const TraceWarning&) const = default;
};

struct TraceVerdict {
  std::uint64_t samples = 0;
  std::uint16_t min = 0;
  std::uint16_t max = 0;
  std::uint16_t span = 0;
  bool reached_low = false;
  bool reached_high = false;
  std::uint16_t max_step = 0;
  std::uint32_t jumps = 0;
  std::uint16_t jitter = 0;
  std::uint32_t reversals = 0;
  bool reversed = false;
  std::uint16_t raw_min = 0;
  std::uint16_t raw_max = 0;
  std::optional<std::uint16_t> raw_center;
  std::optional<std::uint16_t> detent_off;
  bool pass = false;
  std::vector<TraceWarning> warnings;

  bool operator==(const TraceVerdict&) const = default;
};

struct ControlTrace {
  std::vector<std::uint16_t> samples;
  std::optional<std::uint16_t> low_mark;
  std::optional<std::uint16_t> center_mark;
  std::optional<std::uint16_t> high_mark;
  TraceLimits limits;
  bool expects_center = false;  // knobs have a centre detent to check

  void push(std::uint16_t raw) { samples.push_back(raw); }
  // Computed afresh from the samples on every call.
  TraceVerdict verdict() const;
  // Both ends reached and at least the travel limit covered.
  bool travelled() const;
  bool operator==(const ControlTrace&) const = default;
};

}  // namespace korven::inspect
