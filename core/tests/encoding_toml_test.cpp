// The TOML side of the engine: reading text into the ordered tree, the printer's layout, and the
// positioned display of refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "encoding/describe.hpp"
#include "encoding/toml_printer.hpp"
#include "encoding/toml_reader.hpp"

using namespace korven::encoding;

namespace {

Node tbl(std::vector<Entry> e) { return Node::table(std::move(e)); }
// The key gets an empty span. Trees built this way are later compared with parsed ones, whose
// spans are real, so equality has to rest on keys and values.
Entry kv(std::string k, Node v) { return Entry{std::move(k), Span{}, std::move(v)}; }
Node arr(std::vector<Node> v) { return Node::array(std::move(v)); }
Node str(std::string s) { return Node::string(std::move(s)); }
Node num(std::int64_t v) { return Node::integer(v); }

TEST(EncodingToml, KeepsDocumentOrderAndSpans) {
  // b is first mentioned by [b.c], so it takes its place among the root's entries there, ahead of
  // arr, and the later [b] adds to the same table.
  const std::string text = "z = 1\n[b.c]\nx = \"é€\"\n[b]\nq = 2\n[[arr]]\nk = 3\n";
  auto r = parse_toml(text);
  ASSERT_TRUE(r) << r.error().message;
  const Node& root = r.value();
  std::vector<std::string> keys;
  for (const Entry& e : root.entries()) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "b", "arr"}));
  const Node* b = root.find("b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->entries()[0].key, "c");  // [b.c] stands before [b]
  EXPECT_EQ(b->entries()[1].key, "q");
  const Node& x = *b->find("c")->find("x");
  // Spans are half-open byte ranges that include the quotes: this value has two characters but
  // spans 2 + 2 + 3 = 7 bytes.
  EXPECT_EQ(text.substr(x.span().begin, x.span().end - x.span().begin), "\"é€\"");
  const Entry& q = b->entries()[1];
  EXPECT_EQ(text.substr(q.key_span.begin, q.key_span.end - q.key_span.begin), "q");
  EXPECT_EQ(root.span(), (Span{0, 0}));
  // An element of an array of tables has no text of its own that is a single value, so its span is
  // its header. That is where a missing field in it can point.
  const Node& elem = root.find("arr")->items()[0];
  EXPECT_EQ(text.substr(elem.span().begin, elem.span().end - elem.span().begin), "[[arr]]");
}

TEST(EncodingToml, DateTimesKeepTheirTomlText) {
  // The text is normalised while its meaning stays: a space or a small t becomes T, a small z
  // becomes Z, and .500 loses its trailing zeros. An offset of +00:00 is kept apart from Z.
  struct Case {
    const char* value;
    const char* text;
  } cases[] = {
      {"1979-05-27", "1979-05-27"},
      {"07:32:00", "07:32:00"},
      {"1979-05-27 07:32:00", "1979-05-27T07:32:00"},
      {"1979-05-27T07:32:00.500Z", "1979-05-27T07:32:00.5Z"},
      {"1979-05-27T00:32:00.999999-07:00", "1979-05-27T00:32:00.999999-07:00"},
      {"1979-05-27T07:32:00+00:00", "1979-05-27T07:32:00+00:00"},
      {"1979-05-27t07:32:00z", "1979-05-27T07:32:00Z"},
  };
  for (const Case& c : cases) {
    auto r = parse_toml(std::string("d = ") + c.value + "\n");
    ASSERT_TRUE(r) << c.value;
    EXPECT_TRUE(r->find("d")->is_date_time());
    EXPECT_EQ(r->find("d")->text(), c.text) << c.value;
  }
}

TEST(EncodingToml, SyntaxErrorShowsItsPlace) {
  const std::string text = "a = 1\nb = [1,,2]\n";
  auto r = parse_toml(text);
  ASSERT_FALSE(r);
  std::string shown = r.error().show(text);
  // The refused character is the second comma, the eighth of its line. The first line and the
  // excerpt are compared separately, which leaves the parser's own wording after them open.
  EXPECT_EQ(shown.substr(0, shown.find('\n') + 1), "TOML parse error at line 2, column 8\n");
  EXPECT_NE(shown.find("  |\n2 | b = [1,,2]\n  |        ^\n"), std::string::npos) << shown;
}

TEST(EncodingToml, PrinterLayout) {
  // The tree gathers the layout's special cases: a table holding nothing but tables, an empty one,
  // arrays of zero, one and two items, keys that need quotes, the awkward floats, and an array of
  // tables with a nested array, a nested table and an empty element.
  Node root = tbl({
      kv("schema_version", num(1)),
      kv("device", tbl({kv("name", str("Stage \"A\"\\\t\x01\x7f")), kv("held_keys", str("follow"))})),
      kv("only_tables", tbl({kv("inner", tbl({kv("k", Node::boolean(true))}))})),
      kv("empty", tbl({})),
      kv("values", tbl({kv("one", arr({num(1)})), kv("none", arr({})),
                        kv("two", arr({str("a"), arr({num(1), num(2)})})), kv("", num(0)),
                        kv("needs quotes", num(-5)), kv("fader:1", num(7))})),
      kv("floats", tbl({kv("a", Node::floating(0.1)), kv("b", Node::single(0.1f)), kv("c", Node::floating(60)),
                        kv("d", Node::floating(-0.0)), kv("e", Node::floating(1e21)),
                        kv("f", Node::floating(std::numeric_limits<double>::infinity())),
                        kv("g", Node::floating(-std::numeric_limits<double>::infinity())),
                        kv("h", Node::floating(std::nan(""))), kv("i", Node::floating(2.5e-7)),
                        kv("when", Node::date_time("1979-05-27T07:32:00Z"))})),
      kv("preset", arr({tbl({kv("name", str("one")), kv("fader", arr({tbl({kv("index", num(1))})}))}),
                        tbl({kv("effect", tbl({kv("kind", str("ripple"))}))}), tbl({})})),
  });
  // A table given inline still gets its own header; a pair after a sub-table moves before it.
  Node& inl = root.put("late", tbl({kv("sub", tbl({kv("x", num(1))})), kv("y", num(2))}));
  inl.set_inline(true);
  // only_tables gets no header, as [only_tables.inner] implies it, while an empty table needs one
  // or it would vanish. An element of preset gets its header even when it holds nothing but a
  // table, because the header is what starts a new element. In late, y has to come before
  // [late.sub]: after that header it would belong to sub. Unlike in JSON text, the single 0.1f is
  // printed with its widened digits.
  EXPECT_EQ(print_toml(root),
            "schema_version = 1\n"
            "\n"
            "[device]\n"
            "name = \"Stage \\\"A\\\"\\\\\\t\\u0001\\u007F\"\n"
            "held_keys = \"follow\"\n"
            "\n"
            "[only_tables.inner]\n"
            "k = true\n"
            "\n"
            "[empty]\n"
            "\n"
            "[values]\n"
            "one = [1]\n"
            "none = []\n"
            "two = [\n"
            "    \"a\",\n"
            "    [1, 2],\n"
            "]\n"
            "\"\" = 0\n"
            "\"needs quotes\" = -5\n"
            "\"fader:1\" = 7\n"
            "\n"
            "[floats]\n"
            "a = 0.1\n"
            "b = 0.10000000149011612\n"
            "c = 60.0\n"
            "d = -0.0\n"
            "e = 1000000000000000000000.0\n"
            "f = inf\n"
            "g = -inf\n"
            "h = nan\n"
            "i = 0.00000025\n"
            "when = 1979-05-27T07:32:00Z\n"
            "\n"
            "[[preset]]\n"
            "name = \"one\"\n"
            "\n"
            "[[preset.fader]]\n"
            "index = 1\n"
            "\n"
            "[[preset]]\n"
            "\n"
            "[preset.effect]\n"
            "kind = \"ripple\"\n"
            "\n"
            "[[preset]]\n"
            "\n"
            "[late]\n"
            "y = 2\n"
            "\n"
            "[late.sub]\n"
            "x = 1\n");
}

// Keys are bare only when every character is a letter, digit, `_` or `-`; floats keep fixed digits up to 64
// characters and switch to an exponent past that.
TEST(EncodingToml, KeyAndValueTexts) {
  // The refused characters are the ASCII neighbours of the allowed ranges: @ and [ around the
  // capitals, ` and { around the small letters, / and : around the digits.
  struct KeyCase {
    const char* key;
    const char* text;
  } keys[] = {
      {"azAZ09_-", "azAZ09_-"},
      {"a@", "\"a@\""},
      {"a[", "\"a[\""},
      {"a`", "\"a`\""},
      {"a{", "\"a{\""},
      {"a/", "\"a/\""},
      {"a:", "\"a:\""},
  };
  for (const KeyCase& c : keys) EXPECT_EQ(toml_key_text(c.key), c.text) << c.key;

  // 1e61 is 62 digits plus ".0", exactly 64 characters, and 1e62 would need 65. On the small side
  // 1e-62 is "0.", 61 zeros and a 1, again 64. A nan keeps its sign. TOML has no null, so nulls
  // vanish from inline tables and arrays, and an unsigned value above the signed range is printed
  // in full.
  struct ValueCase {
    Node value;
    std::string text;
  } values[] = {
      {Node::floating(1e61), "1" + std::string(61, '0') + ".0"},
      {Node::floating(1e62), "1e+62"},
      {Node::floating(1e-62), "0." + std::string(61, '0') + "1"},
      {Node::floating(-1e-63), "-1e-63"},
      {Node::floating(-std::nan("")), "-nan"},
      {tbl({}), "{}"},
      {tbl({kv("a", num(1)), kv("skip", Node::null()), kv("b c", arr({num(2), Node::null(), str("x")}))}),
       "{ a = 1, \"b c\" = [2, \"x\"] }"},
      {Node::unsigned_integer(UINT64_MAX), "18446744073709551615"},
  };
  for (const ValueCase& c : values) EXPECT_EQ(toml_value_text(c.value), c.text) << c.text;

  // Nulls are left out before an array is judged long enough for one item a line.
  EXPECT_EQ(print_toml(tbl({kv("one", arr({Node::null(), num(1), Node::null()})),
                            kv("two", arr({num(1), Node::null(), num(2)}))})),
            "one = [1]\ntwo = [\n    1,\n    2,\n]\n");
}

// Trees in the printer's own order (pairs before tables) read back equal to themselves.
TEST(EncodingToml, PrintedTreesReadBackEqual) {
  std::vector<Node> corpus;
  corpus.push_back(tbl({}));
  corpus.push_back(tbl({kv("schema_version", num(1))}));
  corpus.push_back(tbl({kv("a", tbl({})), kv("b", tbl({kv("c", tbl({}))}))}));
  // The limits of the signed range, a tiny and an exactly representable float, and a string with
  // control characters, quotes and multi-byte text, for which printing must lose nothing.
  corpus.push_back(tbl({kv("big", num(INT64_MAX)), kv("small", num(INT64_MIN)), kv("t", Node::boolean(false)),
                        kv("f", Node::floating(-1.5e-300)), kv("g", Node::floating(123456789.125)),
                        kv("s", str("line\nnext\r\b\f\x1f\"\\ é 🎹")), kv("k y", str("")),
                        kv("dt", Node::date_time("1979-05-27T00:32:00.999999-07:00")),
                        kv("d", Node::date_time("1979-05-27")), kv("tm", Node::date_time("07:32:00"))}));
  corpus.push_back(tbl({kv("arr", arr({num(1), str("x"), arr({}), arr({arr({num(2)})}), Node::boolean(true)}))}));
  // The first element is empty and the second holds another array of tables below a plain one, so
  // headers must open new elements at the right depth.
  corpus.push_back(tbl({kv("aot", arr({tbl({}), tbl({kv("x", tbl({kv("y", arr({tbl({kv("z", num(1))})}))}))}),
                                       tbl({kv("q", num(1))})}))}));
  // An array that mixes a number with a table cannot be written with [[ ]] headers, so its table
  // has to go inline. The empty key must be quoted in the header.
  corpus.push_back(tbl({kv("mixed", arr({num(1), tbl({kv("a", num(1))})})), kv("x", tbl({kv("", tbl({}))}))}));
  // A dot, a quote or brackets inside a key must be quoted, or a.b would read back as two nested
  // tables.
  corpus.push_back(tbl({kv("a.b", tbl({kv("c\"d", num(1)), kv("[e]", tbl({kv("f", num(2))}))}))}));
  for (const Node& t : corpus) {
    // Two properties are checked: the parsed tree equals the one printed, and printing it again
    // gives the same text, so repeated saves do not alter a document.
    std::string text = print_toml(t);
    auto back = parse_toml(text);
    ASSERT_TRUE(back) << text << "\n" << back.error().show(text);
    EXPECT_EQ(back.value(), t) << text;
    EXPECT_EQ(print_toml(back.value()), text);
  }
}

// The records below are small enough for their refusals to be followed by hand, and having two
// fields each they bring out the "or" form of the name list.
struct Output {
  std::uint16_t rate_hz = 60;
  bool bundle = false;
  bool operator==(const Output&) const = default;
};
struct Mapping {
  std::uint32_t schema_version = 0;
  Output output;
  bool operator==(const Mapping&) const = default;
};

}  // namespace

template <>
struct korven::encoding::Describe<Output> {
  // The descriptor's name is a free choice and need not match the C++ type.
  static constexpr std::string_view name = "OutputOptions";
  static constexpr auto fields =
      std::tuple{with_default("rate_hz", &Output::rate_hz, 60), with_default("bundle", &Output::bundle, false)};
};
template <>
struct korven::encoding::Describe<Mapping> {
  static constexpr std::string_view name = "MappingSet";
  static constexpr auto fields = std::tuple{required("schema_version", &Mapping::schema_version),
                                            default_from("output", &Mapping::output, [] { return Output{}; })};
};

namespace {

// The display cuts its line and column out of the text by byte offsets, so show must be given the
// very text that was read.
std::string shown(const std::string& text) {
  auto r = read_toml_text<Mapping>(text, kMappingToml);
  return r ? "ok" : r.error().show(text);
}

TEST(EncodingToml, PositionedDisplay) {
  // "rate_hz = " takes ten columns, so the value starts at column 11, and its five digits get five
  // carets.
  EXPECT_EQ(shown("schema_version = 1\n[output]\nrate_hz = 70000\n"),
            "TOML parse error at line 3, column 11\n"
            "  |\n"
            "3 | rate_hz = 70000\n"
            "  |           ^^^^^\n"
            "invalid value: integer `70000`, expected u16\n");
  EXPECT_EQ(shown(""),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | \n"
            "  | ^\n"
            "missing field `schema_version`\n");
  // The unknown key is refused when it is met, before the missing schema_version could be noticed.
  // Its span is the key alone, 14 bytes.
  EXPECT_EQ(shown("Schema_Version = 1\n"),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | Schema_Version = 1\n"
            "  | ^^^^^^^^^^^^^^\n"
            "unknown field `Schema_Version`, expected `schema_version` or `output`\n");
  // Columns count characters, carets count bytes; the missing field of a section points at its header.
  EXPECT_EQ(shown("# é\n\n\n\n\n\n\n\n\n[output]\nbundle = \"é\"\n"),
            "TOML parse error at line 11, column 10\n"
            "   |\n"
            "11 | bundle = \"é\"\n"
            "   |          ^^^^\n"
            "invalid type: string \"é\", expected a boolean\n");
  // The missing key belongs to the root, so the caret stands at the start of the document and not
  // at the table that was read.
  EXPECT_EQ(shown("output = { bundle = true }\n"),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | output = { bundle = true }\n"
            "  | ^\n"
            "missing field `schema_version`\n");
  // Under this policy a date offered to a record acts as a table with one special key, and the
  // refusal is about that key. Under kConfigToml the same mistake is an invalid type that quotes
  // the date as a string.
  EXPECT_EQ(shown("schema_version = 1\noutput = 1979-05-27\n"),
            "TOML parse error at line 2, column 10\n"
            "  |\n"
            "2 | output = 1979-05-27\n"
            "  |          ^^^^^^^^^^\n"
            "unknown field `$__toml_private_datetime`, expected `rate_hz` or `bundle`\n");
  // Surplus elements of an array form are ignored in the mapping document.
  EXPECT_EQ(shown("schema_version = 1\noutput = [30, true, 99]\n"), "ok");
}

TEST(EncodingToml, KeyPathDisplayWithoutSpans) {
  auto r = read_toml_text<Mapping>("schema_version = 1\n[output]\nrate_hz = 70000\n", kConfigToml);
  ASSERT_FALSE(r);
  // With this policy the refusal has no position, so show makes no use of the text passed in and
  // falls back to the key path.
  EXPECT_EQ(r.error().show("ignored"), "invalid value: integer `70000`, expected u16\nin `output.rate_hz`\n");
}

}  // namespace

namespace {

TEST(EncodingToml, RedefinitionsAreDuplicateKeys) {
  // A repeated key is located by the key alone, a repeated header by the whole header with its
  // brackets. The message names the table that holds the duplicate, so a second [a.b] is a
  // duplicate of b in `a`. A dotted key that runs into a plain value is refused at the part that
  // is already taken, naming the type found there.
  struct Case {
    const char* doc;
    const char* message;
    const char* at;  // the text the refusal points at
  } cases[] = {
      {"a = 1\na = 2\n", "duplicate key `a` in document root", "a"},
      {"[output]\nrate_hz = 1\n  rate_hz = 2\n", "duplicate key `rate_hz` in table `output`", "rate_hz"},
      {"[[binding]]\nsource = 'x'\n[[binding]]\nk = 1\nk = 2\n", "duplicate key `k` in table `binding`", "k"},
      {"[a.b]\nx = 1\n[a.b]\n", "duplicate key `b` in table `a`", "[a.b]"},
      {"[x]\n[y]\n[x]\n", "duplicate key `x` in document root", "[x]"},
      {"t = { b = 1, b = 2 }\n", "duplicate key `b`", ""},
      {"a = 1\na.b = 2\n", "dotted key `a` attempted to extend non-table type (integer)", "a"},
      {"[t]\nx = 1.5\nx.y = 1\n", "dotted key `x` attempted to extend non-table type (float)", "x"},
  };
  for (const Case& c : cases) {
    std::string text = c.doc;
    auto r = parse_toml(text);
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error().message, c.message) << c.doc;
    Span s = r.error().span;
    // An empty expected text means that the position is not pinned for that case, just the
    // message.
    if (*c.at) {
      EXPECT_EQ(text.substr(s.begin, s.end - s.begin), c.at) << c.doc;
    }
  }
}

}  // namespace

namespace {

// Inputs that once reached the parser's internal assumptions: refused, never undefined.
TEST(EncodingToml, MalformedInputIsRefusedSafely) {
  // The last two put letters inside bare values, where a quote starts no string (found by fuzzing).
  for (const char* doc : {"[[template]]\n[[,binding]]\n", "max é= 1.0\n", "a = 1 ¡\n", "x = [1, ⼀]\n",
                          "a = [\n 1x.y.\"zЈ\n", "a = 1.\"é\"\n"}) {
    auto r = parse_toml(doc);
    EXPECT_FALSE(r) << doc;
  }
  // The accepted counterpart: the same characters are fine in comments and in the four kinds of
  // string. In c, the line break after the opening quotes is dropped, and one escaped quote
  // followed by two bare ones gives three quotes in the value without ending it.
  auto ok = parse_toml("# ¡ comment\na = \"¡ ⼀\" # ⼀\nb = '¡'\nc = \"\"\"\n¡\\\"\"\"⼀\n\"\"\"\nd = '''⼀'''\n");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->find("c")->text(), "¡\"\"\"⼀\n");
  auto stray = parse_toml("a = 1\nmax é= 1.0\n");
  ASSERT_FALSE(stray);
  // "a = 1" and its line break take 6 bytes and "max " takes 4, so the offending letter starts at
  // byte 10.
  EXPECT_EQ(stray.error().span.begin, 10u);
}

}  // namespace

namespace {

TEST(EncodingToml, NestingIsBounded) {
  auto arrays = [](std::size_t depth) { return "a = " + std::string(depth, '[') + std::string(depth, ']') + "\n"; };
  EXPECT_TRUE(parse_toml(arrays(128)));
  auto deep = parse_toml(arrays(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "the document nests deeper than 128 levels");
  // The span begins at the first bracket beyond the limit: 4 bytes of "a = ", then 128 accepted
  // brackets.
  EXPECT_EQ(deep.error().span.begin, 4u + 128u);
  EXPECT_FALSE(parse_toml(arrays(20000)));
  // Inline tables count in the same way as arrays, so 129 of them are one too many.
  std::string tables = "a = ";
  for (int i = 0; i < 129; i++) tables += "{b = ";
  tables += "1" + std::string(129, '}') + "\n";
  EXPECT_FALSE(parse_toml(tables));
  // Brackets in comments and in every form of string are text.
  std::string many(300, '[');
  // In b an escaped quote follows the brackets, which must not be taken for the end of the string.
  // The real headers [t] and [[u]] around the strings still have to be recognised.
  auto text = parse_toml("# " + many + "\n[t]\nb = \"" + many + "\\\"\"\nc = '" + many + "'\nd = \"\"\"\n" + many +
                         "\"\"\"\ne = '''" + many + "'''\n[[u]]\n");
  EXPECT_TRUE(text) << text.error().message;
}

// Dotted keys and table headers build one table per part, so their parts count as levels.
TEST(EncodingToml, DottedPartsCountAsLevels) {
  // Joins that many parts named k, so dotted(3) is "k.k.k". A key of n parts builds n - 1 tables
  // and then holds its value; a header of n parts builds n tables.
  auto dotted = [](std::size_t parts) {
    std::string key = "k";
    for (std::size_t i = 1; i < parts; i++) key += ".k";
    return key;
  };
  // 200 decimal points, more than the limit, so that taking a point in a number for a key
  // separator would be noticed. The trailing comma is allowed in a TOML array.
  std::string floats;
  for (int i = 0; i < 200; i++) floats += "1.5, ";
  struct Case {
    std::string text;
    bool ok;
  };
  // Levels add up along a path: a header of 64 parts and a key of 65 give 64 + 64 = 128 tables,
  // and one more part is refused. A header of 100 leaves room for 28 arrays, so 29 fail. In the
  // nested inline case the braces and the parts between them add up: 1 + 63 + 1 + 61 = 126 passes,
  // while 66 inner parts give 130. The sibling keys end in k, kx and ky, which keeps them from
  // being duplicates; adding their depths together would wrongly exceed the limit.
  const Case cases[] = {
      {dotted(129) + " = 1\n", true},  // 128 tables, then the value
      {dotted(130) + " = 1\n", false},
      {"[" + dotted(128) + "]\n", true},
      {"[" + dotted(129) + "]\n", false},
      {"[[" + dotted(128) + "]]\n", false},  // the array adds its level
      {"[" + dotted(64) + "]\n" + dotted(65) + " = 1\n", true},
      {"[" + dotted(64) + "]\n" + dotted(66) + " = 1\n", false},
      {"[" + dotted(100) + "]\na = " + std::string(29, '[') + std::string(29, ']') + "\n", false},
      {"a = {" + dotted(64) + " = {" + dotted(62) + " = 1}}\n", true},
      {"a = {" + dotted(64) + " = {" + dotted(66) + " = 1}}\n", false},
      // Siblings in an inline table do not add up, and neither do lines.
      {"a = {" + dotted(100) + " = 1, " + dotted(100) + "x = 2}\n" + dotted(100) + "y = 3\n", true},
      // Dots in values, strings and quoted keys are no parts.
      {"a = [" + floats + "]\nt = {x = 1.5, y.z = [2.5, {w = 3.5}]}\nb = \"" + std::string(300, '.') + "\"\n\"" +
           std::string(300, '.') + "\" = 1\n",
       true},
      // A megabyte of parts, in a key and in a header: refused at once rather than overflowing the stack.
      {dotted(500'000) + " = 1\n", false},
      {"[" + dotted(500'000) + "]\n", false},
  };
  for (const Case& c : cases) {
    // The trace is cut to 120 characters because two of the texts are about a megabyte long.
    SCOPED_TRACE(c.text.substr(0, 120));
    auto r = parse_toml(c.text);
    if (c.ok) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      // Comparing the message makes sure that a text is refused for its depth and not for a syntax
      // error or a duplicate key.
      EXPECT_EQ(r.error().message, "the document nests deeper than 128 levels");
    }
  }
}

}  // namespace
