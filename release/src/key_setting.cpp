/*
 * A setting that is blank after Unicode trimming counts as no key; any other text is kept
 * untrimmed.
 */
#include "built_in_key.hpp"
#include "util/text.hpp"

namespace korven::release {

std::optional<std::string> key_from_setting(std::string_view setting) {
  if (trim_unicode_space(setting).empty()) return std::nullopt;
  return std::string(setting);
}

}  // namespace korven::release
