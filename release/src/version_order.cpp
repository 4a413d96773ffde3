/*
 * Parses release version text into three numbers and a list of pre-release identifiers, and orders
 * two parsed versions. Parsing returns nothing for malformed text.
 */
#include "version_order.hpp"

#include <charconv>

namespace korven::release {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A number too large for unsigned long long gives no value, as do an empty part and "01".
std::optional<unsigned long long> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = s.find(sep);
    // Without a separator the whole rest is the last part, so "" gives one empty part and "1..2"
    // an empty middle one. The callers refuse empty parts.
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool identifier_ok(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<ReleaseVersion> parse_version(std::string_view text) {
  // Build text goes first, or the dash in "1.2.3+a-b" would start a pre-release.
  text = text.substr(0, text.find('+'));
  auto dash = text.find('-');
  auto core = split(text.substr(0, dash), '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  ReleaseVersion v{*major, *minor, *patch, {}};
  if (dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (!identifier_ok(id)) return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  return v;
}

std::strong_ordering compare(const ReleaseVersion& a, const ReleaseVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release comes before its release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const bool an = all_digits(a.pre[i]), bn = all_digits(b.pre[i]);
    if (an && bn) {
      // The shorter number is the smaller: "9" comes before "10" by length, where plain text order
      // would reverse them. Nothing is converted, so long numbers cannot overflow.
      if (auto c = a.pre[i].size() <=> b.pre[i].size(); c != 0) return c;
    } else if (an != bn) {
      // A number comes before a word: "1.0.0-1" is below "1.0.0-beta".
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (auto c = a.pre[i].compare(b.pre[i]) <=> 0; c != 0) return c;
  }
  // With all shared identifiers equal, the longer list is later: "beta" comes before "beta.2".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace korven::release
