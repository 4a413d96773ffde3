// Keys and signatures as the page and the update list hand them over: any text must answer, never crash,
// and a signature that checks out must carry the key id of the key it was checked with.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base64_text.hpp"
#include "minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korven::release;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)base64_text(input);
  // Three parts split at NUL bytes: key, message, signature.
  auto first = input.find('\0');
  auto key = input.substr(0, first);
  auto rest = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
  auto second = rest.find('\0');
  auto message = rest.substr(0, second);
  auto signature = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
  auto got = verified(key, message, signature);
  if (got) {
    auto parsed = parse_public_key(key.find("minisign public key") != std::string_view::npos
                                       ? std::string(key)
                                       : base64_text(key).value_or(""));
    if (!parsed || parsed->key_id != got->key_id) __builtin_trap();
  }
  return 0;
}
