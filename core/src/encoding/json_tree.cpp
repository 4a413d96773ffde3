/*
 * Builds a Node tree from the parser's events, using a stack of the containers still open. A
 * finished value goes into the innermost open container, or becomes the root when none is open.
 * For {"a":[1]} the table opens, the key waits beside it, the array opens and takes 1, then
 * closing the array puts it under "a" and closing the table makes it the root. A handler that
 * returns false stops the parse, and the reason is left in error_.
 */
#include "encoding/json_tree.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "util/str_cat.hpp"

namespace korven::encoding {
namespace {

// Deep enough for every record this system writes; stops a hostile line from exhausting the stack.
constexpr std::size_t kMaxDepth = 64;

class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return add(Node::null()); }
  bool boolean(bool v) { return add(Node::boolean(v)); }
  bool number_integer(number_integer_t v) { return add(Node::integer(v)); }
  bool number_unsigned(number_unsigned_t v) { return add(Node::unsigned_integer(v)); }
  // An integer too large for 64 bits also arrives here, as a double.
  bool number_float(number_float_t v, const string_t&) { return add(Node::floating(v)); }
  bool string(string_t& v) { return add(Node::string(std::move(v))); }
  bool binary(binary_t&) { return add(Node::null()); }

  bool start_object(std::size_t) { return open(Node::table()); }
  bool key(string_t& k) {
    // The key event comes before its value, so the key waits in the open table until add moves it
    // out, even if a whole nested container is read in between.
    open_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) {
    error_ = ex.what();
    return false;
  }

  Node& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  struct Open {
    Node node;
    std::string key;  // the key the next member value goes under
  };

  bool add(Node v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Open& top = open_.back();
    if (top.node.is_array())
      top.node.push(std::move(v));
    else
      top.node.put(std::move(top.key), std::move(v));
    return true;
  }

  bool open(Node container) {
    // With 64 containers open, the 65th is refused. The parser does not call parse_error when a
    // handler stops it, so the message is set here.
    if (open_.size() >= kMaxDepth) {
      error_ = str_cat({"nesting deeper than ", std::to_string(kMaxDepth), " levels"});
      return false;
    }
    open_.push_back(Open{std::move(container), {}});
    return true;
  }

  bool close() {
    // The node is moved out before the pop destroys its slot, and the pop comes before add so that
    // the parent is on top.
    Node done = std::move(open_.back().node);
    open_.pop_back();
    return add(std::move(done));
  }

  std::vector<Open> open_;
  Node root_;
  std::string error_;
};

}  // namespace

Result<Node, ReadError> parse_json_tree(std::string_view text) {
  // The parser takes a NUL byte for the end of the text; nothing may follow the value unread.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    auto at = static_cast<std::uint32_t>(nul);
    return Err{ReadError{"the text is not valid JSON: a NUL byte at offset " + std::to_string(nul), {}, Span{at, at + 1}}};
  }
  TreeBuilder builder;
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  if (!ok)
    return Err{
        ReadError{builder.error().empty() ? "the text is not valid JSON" : builder.error(), {}, Span{}}};
  // root() returns a reference, so without the move the whole tree would be copied.
  return std::move(builder.root());
}

}  // namespace korven::encoding
