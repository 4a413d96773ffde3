/*
 * Forms and recognises the text identifiers of units, where a prefix tells the kind of connection.
 */
#pragma once
// The connection identifiers of open units.
#include <string>
#include <string_view>

namespace korven::app::unit_id {

inline constexpr std::string_view kStale = "stale:";
inline constexpr std::string_view kVirtual = "virtual";

inline bool is_stale(std::string_view id) {
  return id.starts_with(kStale);
}
inline std::string stale(std::string_view id) {
  return std::string(kStale) + std::string(id);
}
// `connect` cuts these four characters off again to get the path, so both must change together.
inline std::string usb(std::string_view path) {
  return "usb:" + std::string(path);
}
inline std::string socket(std::string_view address) {
  return "socket:" + std::string(address);
}

}  // namespace korven::app::unit_id
