#pragma once
// Ordering of release versions ("1.2.3", "1.3.0-beta.2"), so an update list never offers an older app.
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korven::release {

struct ReleaseVersion {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers after "-"; empty for a release
};

// Three numbers without leading zeros, then an optional "-pre" and "+build" (ignored).
std::optional<ReleaseVersion> parse_version(std::string_view text);

std::strong_ordering compare(const ReleaseVersion& a, const ReleaseVersion& b);

}  // namespace korven::release
