#pragma once
// What a reader returns instead of a value: one message, the keys it passed on its way out, and where the
// refused text stands when the tree came from a document that keeps positions.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/node.hpp"

namespace korven::encoding {

struct ReadError {
  // What kind of refusal this is, for those who answer with a code rather than the text.
  enum class Fault : std::uint8_t { Other, UnknownField, UnknownVariant };

  std::string message;
  std::vector<std::string> path;  // outermost key first; list positions never appear
  Span span;
  Fault fault = Fault::Other;

  // "a.b", empty when the error was made at the root.
  std::string path_text() const;
  // The message and a line feed, then "in `a.b`" and a line feed when the path is not empty.
  std::string text() const;
  // With the document text and a known span: the five-line positioned display
  // ("TOML parse error at line L, column C", gutter, the line, carets, message); otherwise text().
  std::string show(std::string_view document) const;

  bool operator==(const ReadError&) const = default;
};

}  // namespace korven::encoding
