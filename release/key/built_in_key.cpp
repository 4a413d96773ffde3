// Compiled once per key setting, so one program can be built with a key and another without.
#include "built_in_key.hpp"

#ifndef KORVEN_RELEASE_PUBLIC_KEY
#define KORVEN_RELEASE_PUBLIC_KEY ""
#endif

namespace korven::release {

std::optional<std::string> built_in_key() {
  return key_from_setting(KORVEN_RELEASE_PUBLIC_KEY);
}

}  // namespace korven::release
