/*
 * Converts between a control's text and a Source, refusing bad text with a message that quotes it.
 * Source::parse splits at colons, lets the first part choose the kind, then hands the rest to
 * config::KeyId::parse for keys or to index for numbered controls. Source::text writes the form
 * that parse reads.
 */
#include "osc/source.hpp"

#include <vector>

#include "util/str_cat.hpp"

namespace korven::osc {

// The two refusals differ: with a `max` of 4, "9" and "0" are outside the range, while "256", "-1"
// and an empty text are not numbers.
Result<std::uint8_t, std::string> index(std::string_view text, std::uint8_t max) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  unsigned value = 0;
  bool ok = !digits.empty();
  for (char c : digits) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Stopping above 255 keeps a long run of digits from overflowing `value`, and makes the final
    // cast lossless.
    if (value > 255) {
      ok = false;
      break;
    }
  }
  if (!ok) return Err{str_cat({"`", text, "` is not a number"})};
  if (value < 1 || value > max)
    return Err{str_cat({"`", text, "` is outside 1 to ", std::to_string(max)})};
  return static_cast<std::uint8_t>(value);
}

Result<Source, std::string> Source::parse(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = text.find(':', start);
    // The last part is added even when it is empty, so `parts` has at least one entry and parts[0]
    // is valid for an empty text too.
    parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts[0] == "key") {
    // Tested before the key id is parsed, so this ending gets its own message instead of the
    // general one about key ids.
    if (parts.size() >= 2 && parts.back() == "shift")
      return Err{str_cat({"source `", text,
                          "` names a SHIFT layer, which no longer exists; bind the key in another preset"})};
    // Cuts off "key:" and keeps the later colons, so "key:pad:2:3" hands over "pad:2:3". A bare
    // "key" hands over an empty id.
    std::string_view id = parts.size() >= 2 ? text.substr(4) : std::string_view();
    auto key = config::KeyId::parse(id);
    if (!key)
      return Err{str_cat({"key id `", id, "` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`"})};
    return of_key(key.value());
  }
  if (parts.size() == 2) {
    Kind kind;
    std::uint8_t max;
    if (parts[0] == "fader") {
      kind = Kind::Fader;
      max = 4;
    } else if (parts[0] == "pot") {
      kind = Kind::Pot;
      max = 4;
    } else if (parts[0] == "softkey") {
      kind = Kind::Softkey;
      max = 2;
    } else {
      return Err{str_cat({"source `", text, "` is not a control"})};
    }
    auto n = index(parts[1], max);
    if (!n) return Err{std::move(n).error()};
    return Source{kind, n.value(), {}};
  }
  return Err{str_cat({"source `", text, "` is not a control"})};
}

// The number is written in plain digits, so a source parsed from "pot:+2" comes back as "pot:2".
std::string Source::text() const {
  switch (kind) {
    case Kind::Key: return str_cat({"key:", key.to_string()});
    case Kind::Fader: return str_cat({"fader:", std::to_string(number)});
    case Kind::Pot: return str_cat({"pot:", std::to_string(number)});
    case Kind::Softkey: return str_cat({"softkey:", std::to_string(number)});
  }
  return "";
}

}  // namespace korven::osc
