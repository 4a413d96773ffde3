#include "encoding/nesting.hpp"

#include <vector>

namespace korven::encoding {

std::optional<std::size_t> too_deep_json(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

// Every part of a dotted key or of a table header is a table the reader builds and the tree walk recurses
// into, so the parts count as levels as much as brackets do: "[a.b]" puts later keys two levels down.
std::optional<std::size_t> too_deep_toml(std::string_view text, std::size_t limit) {
  struct Level {
    char kind;          // '[' an array value, '{' an inline table
    std::size_t dots;   // the dotted parts of the key this level is the value of
  };
  std::vector<Level> open;
  std::size_t outer_dots = 0;  // the sum of open[].dots
  std::size_t key_dots = 0;    // parts after the first of the key being read at this level
  std::size_t header = 0;      // the levels the last table header opened
  bool in_key = true;          // at a key (before its `=`) rather than a value
  bool line_start = true;      // only blanks since the last line end outside any bracket
  bool in_header = false;
  std::size_t header_dots = 0;
  auto depth = [&] { return header + outer_dots + open.size() + key_dots; };

  std::size_t i = 0;
  auto starts = [&](std::string_view s) { return text.substr(i, s.size()) == s; };
  while (i < text.size()) {
    char c = text[i];
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '\n') {
      if (open.empty() && !in_header) {
        key_dots = 0;
        in_key = true;
        line_start = true;
      }
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    const bool at_line_start = line_start;
    line_start = false;
    if (starts("\"\"\"") || starts("'''")) {
      const std::string_view fence = text.substr(i, 3);
      const bool escapes = c == '"';
      i += 3;
      while (i < text.size() && !starts(fence)) i += escapes && text[i] == '\\' ? 2 : 1;
      i += 3;
      continue;
    }
    if (c == '"' || c == '\'') {
      ++i;
      while (i < text.size() && text[i] != c && text[i] != '\n') i += c == '"' && text[i] == '\\' ? 2 : 1;
    } else if (in_header) {
      if (c == '.') {
        if (header + ++header_dots > limit) return i;
      } else if (c == ']') {
        in_header = false;
        in_key = false;
        header += header_dots;
        if (starts("]]")) ++i;
      }
    } else if (c == '[' && at_line_start && open.empty()) {
      in_header = true;
      header_dots = 0;
      header = 1;
      if (starts("[[")) {
        header = 2;  // the array, then its new table
        ++i;
      }
    } else if (c == '[' || c == '{') {
      open.push_back(Level{c, key_dots});
      outer_dots += key_dots;
      key_dots = 0;
      in_key = c == '{';
      if (depth() > limit) return i;
    } else if ((c == ']' || c == '}') && !open.empty()) {
      key_dots = open.back().dots;
      outer_dots -= key_dots;
      open.pop_back();
      in_key = false;
    } else if (c == ',' && !open.empty() && open.back().kind == '{') {
      key_dots = 0;
      in_key = true;
    } else if (c == '=') {
      in_key = false;
    } else if (c == '.' && in_key) {
      ++key_dots;
      if (depth() > limit) return i;
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace korven::encoding
