#pragma once
// Rules on one value or a small group of values, shared by the document-wide and preset checks.
// Each appends its own issues at paths built from the record path P it is given.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/device_limits.hpp"
#include "config/preset.hpp"
#include "config/report.hpp"

namespace korven::config {

// Which mappings of one preset send which CC: the source of the collision warnings.
struct CcBook {
  struct FourteenBit {
    std::uint8_t channel;
    std::uint8_t cc;  // the MSB; the LSB goes out on cc + 32
    std::string path;
  };
  // (effective channel, cc) -> paths of the senders, in the order checked, repeats kept.
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::vector<std::string>> cc_users;
  std::vector<FourteenBit> fourteen_bit_users;
};

struct PercentField {
  std::string_view name;
  std::optional<std::uint8_t> value;
  int maximum;
};

void check_span(std::uint16_t raw_min, std::uint16_t raw_max, const DeviceLimits& limits,
                std::string_view path, Report& report);
void check_curve(std::int32_t curve, std::initializer_list<PercentField> percents, std::string_view path,
                 Report& report);
void check_range(std::optional<std::uint16_t> min, std::optional<std::uint16_t> max, bool fourteen_bit,
                 std::string_view path, Report& report);
void check_channel(std::uint8_t channel, std::string_view path, Report& report);
// Records a CC that passes into the book under its effective channel.
void check_cc_pair(std::uint8_t cc, bool fourteen_bit, std::uint8_t channel, std::uint8_t global_channel,
                   std::string_view path, CcBook& book, Report& report);
void check_continuous_extra(const std::vector<ContinuousExtra>& extra, std::string_view path,
                            std::uint8_t global_channel, CcBook& book, Report& report);

// `usb.name`: 6 to 24 bytes from [A-Za-z0-9 _.-] starting with "KORVEN", no trailing space, no "TRS IN".
bool usb_name_ok(std::string_view name);

}  // namespace korven::config
