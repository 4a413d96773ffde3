#pragma once
// The mapping checks M01 to M13: every problem of a mapping document, each an error with its rule code, the
// path of the field and a short message. Reading accepts what fits the fields' widths; ranges are judged here.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/report.hpp"
#include "osc/mapping.hpp"

namespace korven::osc {

config::Report validate(const MappingSet& m);

// The first problem of an OSC address text, or none: non-ASCII, white space, "#" or ",", "//".
std::optional<std::string> address_problem(std::string_view address);

// Placeholder tokens in order: each "{" up to the next "}" inclusive; an unclosed "{" gives the rest.
std::vector<std::string> placeholders_in(std::string_view text);

}  // namespace korven::osc
