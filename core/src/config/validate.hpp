#pragma once
// Validation of a configuration against a unit's limits. Checks never stop at the first fault:
// every failing rule adds its own issue. Only an unsupported schema ends the run early.
#include <cstddef>

#include "config/config.hpp"
#include "config/device_limits.hpp"
#include "config/report.hpp"

namespace korven::config {

Report validate_with(const Config& config, DeviceLimits limits);
// With the default limits, as a unit checks what it stores.
Report validate(const Config& config);

// One preset at its zero-based position in the document; appends to the report.
void validate_preset(const Preset& preset, std::size_t position, const Config& config,
                     const DeviceLimits& limits, Report& report);

}  // namespace korven::config
