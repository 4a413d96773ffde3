/*
 * Turns configuration text into a TOML tree with a supported schema version, and finds dotted key
 * assignments in raw text. versioned_value parses, searches the whole tree with has_nul and only
 * then looks at the version, so a NUL is reported ahead of a wrong version. dotted_key_line needs
 * no parsed tree.
 */
#include "config/versioned.hpp"

#include "encoding/toml_reader.hpp"
#include "util/text.hpp"

namespace korven::config {

using encoding::Node;

bool has_nul(const Node& tree) {
  constexpr char kNul = '\0';
  switch (tree.kind()) {
    case Node::Kind::String:
      return tree.text().find(kNul) != std::string::npos;
    case Node::Kind::Array:
      for (const Node& item : tree.items()) {
        if (has_nul(item)) return true;
      }
      return false;
    case Node::Kind::Table:
      for (const auto& e : tree.entries()) {
        // The recursion reaches strings at any depth, and the first hit ends the search.
        if (e.key.find(kNul) != std::string::npos || has_nul(e.value)) return true;
      }
      return false;
    default:
      return false;
  }
}

Result<Node, ConfigError> versioned_value(std::string_view text) {
  auto tree = encoding::parse_toml(text);
  if (!tree) return Err{ConfigError::read(tree.error(), text)};
  if (has_nul(tree.value())) {
    return Err{ConfigError::parse_message(
        "a string holds a NUL (\\u0000), which the device cannot keep (E02)")};
  }
  const Node* version = tree.value().find("schema_version");
  if (!version || !version->is_integer()) return Err{ConfigError::missing()};
  // The accessor has to match how the node stores its integer, hence the branch on kind.
  const bool is_one = version->kind() == Node::Kind::UInt ? version->as_uint() == ConfigError::kSupportedVersion
                                                            : version->as_int() == ConfigError::kSupportedVersion;
  if (!is_one) {
    const std::int64_t found = version->kind() == Node::Kind::UInt ? static_cast<std::int64_t>(version->as_uint())
                                                                     : version->as_int();
    return Err{ConfigError::unsupported(found)};
  }
  // Moves the tree out of the result; version points into that tree and must not be used
  // afterwards.
  return std::move(tree).value();
}

std::optional<std::size_t> dotted_key_line(std::string_view text) {
  std::size_t number = 0;
  std::size_t start = 0;
  // Using <= lets empty text, or the text after a final newline, count as one last empty line; the
  // break on last ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    ++number;
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (auto n = unicode_space_prefix(line)) line.remove_prefix(n);
    if (!line.empty() && line[0] != '#' && line[0] != '[') {
      // Only the part before the first = is searched for a dot: a.b = 1 matches, a = 1.5 does not.
      const std::size_t eq = line.find('=');
      if (eq != std::string_view::npos && line.substr(0, eq).find('.') != std::string_view::npos) return number;
    }
    if (last) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace korven::config
