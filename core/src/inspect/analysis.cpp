/*
 * Turns raw conversion words into statistics and a spectrum for each input. analyse() derives the
 * timing, sorts the words by input and hands each non-empty group to analyse_input(), which does
 * the arithmetic; the to_json overloads write the results with their keys in a fixed order. The
 * transform is computed directly, so its cost grows with the square of the readings per input.
 */
#include "inspect/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korven::inspect {

AdcAnalysis analyse(std::span<const std::uint16_t> words, std::uint32_t conv_ns, std::uint8_t inputs,
                    std::uint8_t restarts) {
  const unsigned n_inputs = inputs == 0 ? 1 : inputs;
  AdcAnalysis a;
  a.conv_ns = conv_ns;
  a.restarts = restarts;
  // The inputs are converted in turn, so one input is read once per frame: 4 inputs at 10000 ns
  // make 40 µs, or 25000 samples per second.
  const double frame_s = static_cast<double>(n_inputs) * static_cast<double>(conv_ns) * 1e-9;
  a.sample_hz = frame_s > 0 ? 1.0 / frame_s : 0.0;
  a.duration_ms = static_cast<double>(words.size()) * static_cast<double>(conv_ns) * 1e-6;

  std::vector<std::vector<std::uint16_t>> split(n_inputs);
  for (std::uint16_t w : words) {
    // 0x3ABC is reading 0xABC of input 3.
    const unsigned input = w >> 12;
    if (input < n_inputs) split[input].push_back(static_cast<std::uint16_t>(w & 0x0FFF));
  }
  std::size_t longest = 0;
  for (const auto& r : split) longest = std::max(longest, r.size());
  a.bin_hz = longest > 0 ? a.sample_hz / static_cast<double>(longest) : 0.0;
  for (unsigned i = 0; i < n_inputs; ++i)
    if (!split[i].empty())
      a.inputs.push_back(analyse_input(static_cast<std::uint8_t>(i), split[i], a.sample_hz));
  return a;
}

AdcInput analyse_input(std::uint8_t input, std::span<const std::uint16_t> x, double sample_hz) {
  AdcInput out;
  out.input = input;
  out.samples.assign(x.begin(), x.end());
  const std::size_t n = x.size();
  if (n == 0) {
    out.spectrum = {0.0};
    return out;
  }
  const double dn = static_cast<double>(n);
  double sum = 0;
  for (std::uint16_t v : x) sum += v;
  out.mean = sum / dn;
  const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
  out.min = *lo;
  out.max = *hi;
  double squares = 0;
  for (std::uint16_t v : x) squares += (v - out.mean) * (v - out.mean);
  out.std = std::sqrt(squares / dn);

  if (n == 1) {
    out.spectrum = {0.0};
    return out;
  }

  // Tables of one period, shared by the window and every bin: entry j is the angle 2*pi*j/n.
  std::vector<double> c(n), s(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(j) / dn;
    c[j] = std::cos(angle);
    s[j] = std::sin(angle);
  }
  std::vector<double> y(n);
  double window_sum = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double w = 0.5 - 0.5 * c[k];
    window_sum += w;
    y[k] = (x[k] - out.mean) * w;
  }

  const std::size_t bins = n / 2 + 1;
  out.spectrum.assign(bins, 0.0);
  // Bin 0 stays 0 because the mean has been taken out.
  for (std::size_t b = 1; b < bins; ++b) {
    double re = 0, im = 0;
    std::size_t j = 0;  // (b * k) mod n, stepped without a multiplication
    for (std::size_t k = 0; k < n; ++k) {
      re += y[k] * c[j];
      im -= y[k] * s[j];
      j += b;
      // One subtraction is enough, since b is at most n / 2 and j was below n.
      if (j >= n) j -= n;
    }
    // A real signal splits its amplitude between a bin and its mirror image, hence the doubling;
    // the bin at half the sample rate has no mirror. Dividing by the window's sum undoes its
    // attenuation.
    const double scale = 2 * b == n ? 1.0 : 2.0;
    out.spectrum[b] = std::sqrt(re * re + im * im) * scale / window_sum;
  }

  // The lowest bin wins a tie. Bin 1 is left out: drift over the whole capture lands there, not noise.
  std::size_t best = 0;
  // Starting at 0 with a strict comparison leaves the peak at 0 Hz for a flat signal, and for
  // fewer than four readings, where bin 2 does not exist.
  double best_value = 0.0;
  for (std::size_t b = 2; b < bins; ++b) {
    if (out.spectrum[b] > best_value) {
      best = b;
      best_value = out.spectrum[b];
    }
  }
  out.peak_counts = best_value;
  out.peak_hz = sample_hz / dn * static_cast<double>(best);
  return out;
}

nlohmann::ordered_json to_json(const AdcInput& a) {
  nlohmann::ordered_json j;
  j["input"] = a.input;
  j["samples"] = a.samples;
  j["mean"] = a.mean;
  j["min"] = a.min;
  j["max"] = a.max;
  j["std"] = a.std;
  j["spectrum"] = a.spectrum;
  j["peak_hz"] = a.peak_hz;
  j["peak_counts"] = a.peak_counts;
  return j;
}

nlohmann::ordered_json to_json(const AdcAnalysis& a) {
  nlohmann::ordered_json j;
  j["conv_ns"] = a.conv_ns;
  j["sample_hz"] = a.sample_hz;
  j["bin_hz"] = a.bin_hz;
  j["duration_ms"] = a.duration_ms;
  j["restarts"] = a.restarts;
  j["inputs"] = nlohmann::ordered_json::array();
  for (const AdcInput& in : a.inputs) j["inputs"].push_back(to_json(in));
  return j;
}

}  // namespace korven::inspect
