#pragma once
// Joins pieces of text into one new string (messages are built from many small pieces).
#include <initializer_list>
#include <string>
#include <string_view>

namespace korven {

inline std::string str_cat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (auto p : pieces) size += p.size();
  std::string out;
  out.reserve(size);
  for (auto p : pieces) out.append(p);
  return out;
}

}  // namespace korven
