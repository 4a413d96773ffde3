/*
 * Moves control sources and argument descriptions between records and encoding nodes. Reading
 * reports refusals through the ReadCtx, while writing builds a fresh node. A word's position in
 * kArgSpecWords is also the index of its alternative in `ArgSpec::spec`, so that list, the variant
 * and the switch in the reader must keep one order.
 */
#include "osc/mapping_describe.hpp"

namespace korven::osc {

using encoding::Node;
using encoding::ReadCtx;

bool SourceCodec::read(const Node& n, Source& out, ReadCtx& cx) const {
  std::string text;
  if (!encoding::read_text(n, text, cx)) return false;
  auto parsed = Source::parse(text);
  if (!parsed) return cx.fail(std::move(parsed).error(), n);
  out = parsed.value();
  return true;
}

namespace {

// The codec type alone fixes the type of `out` through its value_type, so each case below names a
// codec and hands over the field to fill.
template <typename C>
bool read_content(const Node& n, typename C::value_type& out, ReadCtx& cx) {
  return C{}.read(n, out, cx);
}

}  // namespace

bool ArgSpecCodec::read(const Node& n, ArgSpec& out, ReadCtx& cx) const {
  std::size_t index = 0;
  // A bare word has no content, so even a known one is refused. The word is matched first so that
  // an unknown one fails there, before the message about the variant form.
  if (n.is_string()) {
    if (!encoding::match_word(n.text(), kArgSpecWords, index, n.span(), cx)) return false;
    return cx.fail("invalid type: unit variant, expected newtype variant", n);
  }
  if (!n.is_table()) return encoding::refuse_not_word(n, cx);
  const Node* v = nullptr;
  if (!encoding::read_one_entry(n, kArgSpecWords, index, v, cx)) return false;
  bool ok = false;
  switch (index) {
    case 0: {
      ArgSpec::ConstInt c;
      ok = read_content<encoding::I32>(*v, c.value, cx);
      out.spec = c;
      break;
    }
    case 1: {
      ArgSpec::ConstFloat c;
      ok = read_content<encoding::F32>(*v, c.value, cx);
      out.spec = c;
      break;
    }
    case 2: {
      ArgSpec::ConstString c;
      ok = read_content<encoding::Text>(*v, c.value, cx);
      out.spec = std::move(c);
      break;
    }
    case 3: {
      ArgSpec::ConstBool c;
      ok = read_content<encoding::Bool>(*v, c.value, cx);
      out.spec = c;
      break;
    }
    case 4: {
      ArgSpec::Value c;
      ok = read_content<encoding::Word<ValueKind>>(*v, c.kind, cx);
      out.spec = c;
      break;
    }
    // Index 5, "expr", the last of the words.
    default: {
      ArgSpec::Expr c;
      ok = read_content<encoding::Text>(*v, c.text, cx);
      out.spec = std::move(c);
      break;
    }
  }
  // Only an error that still has no position gets the value's span, so a more exact position set
  // further in is kept.
  if (!ok && cx.policy().keep_spans && !cx.error().span.known()) cx.error().span = v->span();
  return ok;
}

Node ArgSpecCodec::write(const ArgSpec& a) const {
  Node t = Node::table();
  // An Int constant of 5 becomes a table whose only key is `const_int`, with the integer 5 under
  // it.
  std::string word(kArgSpecWords[a.spec.index()]);
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, ArgSpec::ConstInt>) t.put(word, Node::integer(c.value));
        if constexpr (std::is_same_v<C, ArgSpec::ConstFloat>) t.put(word, Node::single(c.value));
        if constexpr (std::is_same_v<C, ArgSpec::ConstString>) t.put(word, Node::string(c.value));
        if constexpr (std::is_same_v<C, ArgSpec::ConstBool>) t.put(word, Node::boolean(c.value));
        if constexpr (std::is_same_v<C, ArgSpec::Value>) t.put(word, Node::string(std::string(encoding::word(c.kind))));
        if constexpr (std::is_same_v<C, ArgSpec::Expr>) t.put(word, Node::string(c.text));
      },
      a.spec);
  return t;
}

}  // namespace korven::osc
