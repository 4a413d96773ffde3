#pragma once
// Noise analysis of a raw ADC capture: per input the statistics of its readings and an amplitude spectrum
// with its strongest component.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

namespace korven::inspect {

struct AdcInput {
  std::uint8_t input = 0;
  std::vector<std::uint16_t> samples;  // 12-bit readings in capture order
  double mean = 0;
  std::uint16_t min = 0;
  std::uint16_t max = 0;
  double std = 0;                // population standard deviation
  std::vector<double> spectrum;  // amplitude per bin in raw counts, bin 0 first
  double peak_hz = 0;
  double peak_counts = 0;

  bool operator==(const AdcInput&) const = default;
};

struct AdcAnalysis {
  std::uint32_t conv_ns = 0;
  double sample_hz = 0;  // samples per second of one input
  double bin_hz = 0;     // bin spacing of the longest input
  double duration_ms = 0;
  std::uint8_t restarts = 0;
  std::vector<AdcInput> inputs;  // inputs with readings, in input order

  bool operator==(const AdcAnalysis&) const = default;
};

// Splits conversion words (input number in bits 12-15) by input; words of inputs at or above `inputs` are
// dropped. An input count of 0 counts as 1.
AdcAnalysis analyse(std::span<const std::uint16_t> words, std::uint32_t conv_ns, std::uint8_t inputs,
                    std::uint8_t restarts);

// `readings` holds at least one value. The spectrum is a direct transform of the mean-free readings under a
// periodic Hann window, scaled to counts; bin 1 never counts as the peak.
AdcInput analyse_input(std::uint8_t input, std::span<const std::uint16_t> readings, double sample_hz);

nlohmann::ordered_json to_json(const AdcInput& a);
nlohmann::ordered_json to_json(const AdcAnalysis& a);

}  // namespace korven::inspect
