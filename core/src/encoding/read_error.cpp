/*
 * Turns a refusal into readable text. The short form is the message plus the dotted key path;
 * show() quotes the refused line with carets under it, and falls back to the short form when the
 * span is unknown or starts past the end of the document.
 */
#include "encoding/read_error.hpp"

#include <algorithm>

#include "encoding/text_forms.hpp"

namespace korven::encoding {

std::string ReadError::path_text() const {
  std::string out;
  for (std::size_t k = 0; k < path.size(); ++k) {
    if (k) out += '.';
    out += path[k];
  }
  return out;
}

std::string ReadError::text() const {
  std::string out = message + "\n";
  if (!path.empty()) out += "in `" + path_text() + "`\n";
  return out;
}

std::string ReadError::show(std::string_view doc) const {
  if (!span.known() || span.begin > doc.size()) return text();
  std::size_t begin = span.begin;
  std::size_t end = std::min<std::size_t>(std::max(span.end, span.begin), doc.size());
  // Searching from begin - 1 keeps a span that sits on a line feed on the line it ends. In "a\nbc"
  // with begin 3, the line starts at 2 and the column is 2.
  std::size_t line_start = begin == 0 ? 0 : doc.rfind('\n', begin - 1) + 1;  // npos + 1 is 0
  std::size_t line_end = doc.find('\n', begin);
  if (line_end == std::string_view::npos) line_end = doc.size();
  std::size_t line_no = 1 + static_cast<std::size_t>(std::count(doc.begin(), doc.begin() + begin, '\n'));
  std::size_t column = 1 + utf8_length(doc.substr(line_start, begin - line_start));
  std::string_view line = doc.substr(line_start, line_end - line_start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // A span over several lines is marked on its first line only, and an empty span still gets one
  // caret.
  std::size_t carets = std::max<std::size_t>(1, std::min(end, line_end) - begin);

  std::string num = std::to_string(line_no);
  std::string gutter(num.size() + 1, ' ');
  std::string out = "TOML parse error at line " + num + ", column " + std::to_string(column) + "\n";
  out += gutter + "|\n";
  out += num + " | " + std::string(line) + "\n";
  out += gutter + "|" + std::string(column, ' ') + std::string(carets, '^') + "\n";
  out += message + "\n";
  return out;
}

}  // namespace korven::encoding
