// The OSC byte form against liblo's tools, round trips of the kinds they do not know, and the decoder's
// refusals of malformed datagrams.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "osc/codec.hpp"
#include "osc_oracle.hpp"
#include "osc_print.hpp"

using namespace korven;
using namespace korven::osc;

namespace {

// Takes a view so that a caller can give the length: a plain literal would end at its first NUL.
Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Highest byte first, the order OSC uses for its numbers.
Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Packet bundle(std::vector<Packet> content, TimeTag t = TimeTag::immediately()) {
  return Packet{Bundle{t, std::move(content)}};
}
Packet msg(std::string address, std::vector<Arg> args = {}) {
  return Packet{Message{std::move(address), std::move(args)}};
}

// Each case is checked both ways: encode must give the very bytes oscsend gives, and decode must
// turn those bytes back into the message. A mistake made alike in encode and decode would survive
// a mere round trip, but not this.
TEST(OscCodec, MessagesMatchOscsendByteForByte) {
  struct Case {
    std::vector<std::string> oscsend;
    Message expected;
  } cases[] = {
      {{"/korven/led/all", "ifi", "255", "0.5", "0"},
       {"/korven/led/all", {Arg::int32(255), Arg::float32(0.5f), Arg::int32(0)}}},
      {{"/x", "sTFNIhdc", "a b", "7", "0.25", "z"},
       {"/x",
        {Arg::string("a b"), Arg::boolean(true), Arg::boolean(false), Arg::nil(), Arg::inf(), Arg::int64(7),
         Arg::float64(0.25), Arg::character('z')}}},
      {{"/ping"}, {"/ping", {}}},
      {{"/abc"}, {"/abc", {}}},  // the address fills 4 bytes exactly, so a whole word of NULs follows
      {{"/s", "ssss", "", "abc", "abcd", "abcdefg"},
       {"/s", {Arg::string(""), Arg::string("abc"), Arg::string("abcd"), Arg::string("abcdefg")}}},
      {{"/n", "iihhf", "-1", "2147483647", "-9223372036854775808", "9223372036854775807", "-0.0"},
       {"/n",
        {Arg::int32(-1), Arg::int32(2147483647), Arg::int64(INT64_MIN), Arg::int64(INT64_MAX),
         Arg::float32(-0.0f)}}},
      {{"/m", "m", "01029033"}, {"/m", {Arg::midi({1, 2, 0x90, 0x33})}}},
      {{"/korven/preset", "fd", "2.5", "0.1"}, {"/korven/preset", {Arg::float32(2.5f), Arg::float64(0.1)}}},
      {{"/korven/to/studio-b/oled/line/3", "s", "Hello, world"},
       {"/korven/to/studio-b/oled/line/3", {Arg::string("Hello, world")}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"oscsend", "-"};
    argv.insert(argv.end(), c.oscsend.begin(), c.oscsend.end());
    const auto theirs = oracle::run(argv);
    // A machine without the tool fails the test instead of skipping it.
    ASSERT_TRUE(theirs) << "oscsend (liblo-tools, scripts/deps.sh) did not run for " << c.expected.address;
    EXPECT_EQ(encode(c.expected), *theirs) << c.expected.address;
    auto ours = decode(*theirs);
    ASSERT_TRUE(ours) << ours.error().reason;
    EXPECT_EQ(ours.value(), Packet{c.expected}) << c.expected.address;
    // -0.0 equals 0.0; the sign must survive too.
    if (c.expected.address == "/n") {
      EXPECT_TRUE(std::signbit(*std::get<Message>(ours->content).args[4].get<float>()));
    }
  }
}

TEST(OscCodec, OscdumpReadsOurPacketsInPacketOrder) {
  oracle::Dump dump;
  ASSERT_TRUE(dump.ready()) << "oscdump (liblo-tools, scripts/deps.sh) did not start";
  // A bundle nesting another: the messages come out depth first, as flatten lists them.
  const Packet nested = bundle({
      msg("/a", {Arg::int32(2)}),
      bundle({msg("/b", {Arg::blob({1, 2, 3})}), msg("/c", {Arg::time({1, 2})})}, TimeTag{0, 1}),
      msg("/d", {Arg::string("x"), Arg::float32(0.5f)}),
  });
  // Two datagrams go out: this one prints four lines and the next one a fifth, which makes the 5
  // asked of lines().
  ASSERT_TRUE(dump.send(encode(nested)));
  ASSERT_TRUE(dump.send(encode(msg("/e", {Arg::blob({}), Arg::character('q'), Arg::int64(-5)}))));
  const std::vector<std::string> printed = dump.lines(5);
  EXPECT_EQ(printed, (std::vector<std::string>{"/a i 2", "/b b [3b 0x1 0x2 0x3]", "/c t 00000001.00000002",
                                               "/d sf \"x\" 0.500000", "/e bch [0b ] 'q' -5"}));
  std::vector<std::string> ours;
  for (const Message& m : flatten(nested)) ours.push_back(m.address);
  EXPECT_EQ(ours, (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
}

TEST(OscCodec, RoundTripsEveryKind) {
  // An empty bundle, empty and nested arrays and a bundle two levels further in sit among ordinary
  // parts, so a wrong size or end mark would shift what follows.
  const Packet p =
      bundle({msg("/all",
                  {Arg::int32(-7), Arg::float32(1.5f), Arg::string("héllo"), Arg::blob({9, 8, 7, 6, 5}),
                   Arg::time({0xFFFFFFFF, 7}), Arg::int64(1LL << 40), Arg::float64(-2.25),
                   Arg::character('A'), Arg::color({255, 128, 0, 64}), Arg::midi({0, 0x90, 60, 100}),
                   Arg::boolean(true), Arg::boolean(false), Arg::nil(), Arg::inf(),
                   Arg::array({Arg::int32(1), Arg::array({Arg::string("in"), Arg::nil()}), Arg::array({})})}),
              bundle({}, TimeTag{12, 34}), bundle({bundle({msg("/deep")})})},
             TimeTag{3, 4});
  const Bytes wire = encode(p);
  // OSC pads strings and blobs to four bytes, so the whole packet is a multiple of four as well.
  EXPECT_EQ(wire.size() % 4, 0u);
  auto back = decode(wire);
  ASSERT_TRUE(back) << back.error().reason;
  EXPECT_EQ(back.value(), p);
  // Just /all and /deep: the empty bundle adds no message.
  EXPECT_EQ(flatten(back.value()).size(), 2u);

  // NaN keeps its bits, and the array tags sit in the type tag string.
  const Bytes nan =
      encode(msg("/n", {Arg::float32(std::bit_cast<float>(0x7FC00123u)), Arg::array({Arg::int32(5)})}));
  // The first four bytes are /n and its two NULs. The tag string is five characters, filled up to
  // eight; the brackets are tags without argument bytes.
  EXPECT_EQ(Bytes(nan.begin() + 4, nan.begin() + 12), bytes_of(std::string_view(",f[i]\0\0\0", 8)));
  auto n = decode(nan);
  ASSERT_TRUE(n);
  // A NaN is not equal to itself, so the bit patterns are compared.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(*std::get<Message>(n->content).args[0].get<float>()), 0x7FC00123u);
}

// Equal parts at one level must not hide a difference at another (arrays in arrays, bundles in bundles).
TEST(OscCodec, PacketsAreEqualOnlyWhenEveryPartIs) {
  // Each unequal case changes one thing against this packet: the value inside the array, the
  // array's length, the time tag, or the bundle's content.
  const Packet base = bundle({msg("/a", {Arg::array({Arg::int32(1)})})}, TimeTag{1, 2});
  const struct Case {
    Packet other;
    bool equal;
  } cases[] = {
      {bundle({msg("/a", {Arg::array({Arg::int32(1)})})}, TimeTag{1, 2}), true},
      {bundle({msg("/a", {Arg::array({Arg::int32(2)})})}, TimeTag{1, 2}), false},
      {bundle({msg("/a", {Arg::array({})})}, TimeTag{1, 2}), false},
      {bundle({msg("/a", {Arg::array({Arg::int32(1)})})}, TimeTag{1, 3}), false},
      {bundle({}, TimeTag{1, 2}), false},
  };
  for (const Case& c : cases) {
    // Both orders are tried, as the answer must not depend on which side holds more.
    EXPECT_EQ(c.other == base, c.equal) << (&c - cases);
    EXPECT_EQ(base == c.other, c.equal) << (&c - cases);
  }
}

// An element's size is written in all four bytes, past 16 MiB too, though no datagram that large is sent.
TEST(OscCodec, BundleElementSizesAreWrittenWhole) {
  const Bytes wire = encode(bundle({msg("/a", {Arg::blob(Bytes(1u << 24, 0))})}, TimeTag{0, 1}));
  ASSERT_GE(wire.size(), 20u);
  // The size stands behind 8 bytes of bundle name and 8 of time tag. The element is 16777216 blob
  // bytes plus 12, four each for address, tags and blob size: 0x0100000C, which needs the top
  // byte.
  EXPECT_EQ(Bytes(wire.begin() + 16, wire.begin() + 20), be32((1u << 24) + 12));
}

TEST(OscCodec, StringsEndAtTheirFirstNul) {
  // The string argument really holds three characters, as its length is given. The integer behind
  // it shows that reading goes on at the right place after the cut.
  const Bytes wire = encode(msg("/a\0/b", {Arg::string(std::string("x\0y", 3)), Arg::int32(1)}));
  auto back = decode(wire);
  ASSERT_TRUE(back) << back.error().reason;
  EXPECT_EQ(back.value(), msg("/a", {Arg::string("x"), Arg::int32(1)}));
}

TEST(OscCodec, AddressWithoutTypeTagsIsAMessageWithoutArguments) {
  // The address and three NULs fill eight bytes, and the datagram ends where the tags would start.
  auto p = decode(bytes_of(std::string_view("/ping\0\0\0", 8)));
  ASSERT_TRUE(p);
  EXPECT_EQ(p.value(), msg("/ping"));
}

// Wraps a small message from the inside out. A level adds 20 bytes (8 of name, 8 of time tag, 4 of
// size), so 17 levels come to 348 bytes. That is far below the packet limit, which leaves the
// depth as the reason for a refusal.
Bytes nested_bundles(int depth) {
  Bytes inner = bytes_of(std::string_view("/x\0\0,\0\0\0", 8));
  for (int i = 0; i < depth; ++i)
    inner = cat({bytes_of(std::string_view("#bundle\0", 8)), be32(0), be32(1),
                 be32(static_cast<std::uint32_t>(inner.size())), inner});
  return inner;
}

// Length is judged before content: 8196 zero bytes are refused as too long, not for their first
// byte. A fault in a later element refuses the whole bundle, even after a good first element.
TEST(OscCodec, MalformedDatagramsAreRefusedWithAReason) {
  const Bytes head = bytes_of(std::string_view("/ab\0", 4));
  // Sixteen bytes with a complete time tag, so that the fault of a case lies in the elements.
  const Bytes bundle_head = cat({bytes_of(std::string_view("#bundle\0", 8)), be32(0), be32(1)});
  // One NUL is added in any case, then more up to a multiple of four: ",i" becomes 4 bytes, and a
  // string of 4 characters becomes 8.
  auto tags = [](std::string_view t) {
    Bytes b = bytes_of(t);
    b.push_back(0);
    while (b.size() % 4) b.push_back(0);
    return b;
  };
  struct Case {
    // Sizes are tried at their extremes. A blob size is signed, so 0x80000000 is negative, while
    // 0x7FFFFFFF is the largest positive one and must be refused without overflowing. A bundle
    // element's size is unsigned, and 0xFFFFFFF0 reads as 4294967280. With the tags ",id" the
    // integer takes four of the eight bytes, which leaves the double short.
    Bytes datagram;
    // Given without the words "undecodable packet: ", which display() puts in front.
    std::string reason;
  } cases[] = {
      {Bytes(8196, 0), "packet of 8196 bytes is longer than 8192"},
      {bytes_of("/abcde"), "packet of 6 bytes is not a multiple of 4"},
      {{}, "empty packet"},
      {bytes_of("abcd"), "packet starts with neither `/` nor `#bundle`"},
      {bytes_of(std::string_view("#bundlX\0\0\0\0\0\0\0\0\0", 16)),
       "packet starts with neither `/` nor `#bundle`"},
      {bytes_of("/abc"), "address is not terminated"},
      {bytes_of(std::string_view("/a\0X", 4)), "address is not padded with NULs"},
      {cat({head, bytes_of("xyz"), Bytes{0}}), "type tags do not start with `,`"},
      {cat({head, tags(",i")}), "int32 argument is cut off"},
      {cat({head, tags(",id"), be32(1), be32(2)}), "float64 argument is cut off"},
      {cat({head, tags(",x")}), "unknown type tag `x`"},
      {cat({head, tags(",S"), tags("sym")}), "unknown type tag `S`"},
      {cat({head, tags(std::string_view(",\x01", 2))}), "unknown type tag 0x01"},
      {cat({head, tags(", ")}), "unknown type tag 0x20"},
      {cat({head, tags(",!")}), "unknown type tag `!`"},
      {cat({head, tags(",~")}), "unknown type tag `~`"},
      {cat({head, tags(std::string_view(",\x7f", 2))}), "unknown type tag 0x7f"},
      {cat({head, tags(",s"), bytes_of("abcd")}), "string argument is not terminated"},
      {cat({head, tags(",b"), be32(9), bytes_of("abcd")}), "blob of 9 bytes runs past the end"},
      {cat({head, tags(",b"), be32(0xFFFFFFFF)}), "blob size is negative"},
      {cat({head, tags(",b"), be32(0x80000000)}), "blob size is negative"},
      {cat({head, tags(",b"), be32(0x7FFFFFFF)}), "blob of 2147483647 bytes runs past the end"},
      {cat({head, tags(",b"), be32(2), bytes_of(std::string_view("ab\0z", 4))}),
       "blob is not padded with NULs"},
      {cat({head, tags(",b")}), "blob size is cut off"},
      {cat({head, tags(",[i"), be32(1)}), "array is not closed"},
      {cat({head, tags(",i]"), be32(1)}), "`]` closes no array"},
      {cat({head, tags(",[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]")}), "arrays nested deeper than 16"},
      {cat({head, tags(","), be32(5)}), "4 bytes follow the arguments"},
      {bytes_of(std::string_view("#bundle\0", 8)), "bundle time tag is cut off"},
      {cat({bytes_of(std::string_view("#bundle\0", 8)), be32(0)}), "bundle time tag is cut off"},
      {bytes_of(std::string_view("#bundle!\0\0\0\0\0\0\0\0", 16)),
       "packet starts with neither `/` nor `#bundle`"},
      {cat({bundle_head, be32(8), be32(0)}), "bundle element of 8 bytes runs past the end"},
      {cat({bundle_head, be32(0xFFFFFFF0)}), "bundle element of 4294967280 bytes runs past the end"},
      {cat({bundle_head, be32(6), bytes_of(std::string_view("/a\0\0\0\0\0\0", 8))}),
       "bundle element of 6 bytes is not a multiple of 4"},
      {cat({bundle_head, be32(0)}), "empty bundle element"},
      {cat({bundle_head, be32(4), bytes_of("abcd")}), "packet starts with neither `/` nor `#bundle`"},
      {cat({bundle_head, be32(4), head, be32(8), head, tags(",i")}), "int32 argument is cut off"},
      {nested_bundles(17), "bundles nested deeper than 16"},
  };
  for (const Case& c : cases) {
    auto r = decode(c.datagram);
    ASSERT_FALSE(r) << c.reason;
    EXPECT_EQ(r.error().reason, c.reason);
  }
  // The depth limit from the other side: 16 levels are still taken, for bundles here and for
  // arrays below.
  EXPECT_TRUE(decode(nested_bundles(16)));
  EXPECT_TRUE(decode(cat({head, tags(",[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]")})));
  EXPECT_TRUE(decode(Bytes(cat({head, tags(",b"), be32(8176), Bytes(8176, 1)}))));
  // 4 bytes of address, 4 of tags, 4 of size and 8180 of blob make 8192.
  EXPECT_TRUE(decode(Bytes(cat({head, tags(",b"), be32(8180), Bytes(8180, 1)}))))
      << "exactly the largest packet";
  EXPECT_EQ(DecodeError{"empty packet"}.display(), "undecodable packet: empty packet");
}

// The refusal sentences for OSC commands quote arguments in this same form, such as Long(5).
// Finite floats keep a decimal part and take no exponent: 1.0 is not cut to 1, and 1e20 is written
// out. The control characters and 0x7F are given as hex without leading zeros, so 7 has a single
// digit.
TEST(OscCodec, DebugTexts) {
  struct Case {
    Arg arg;
    std::string text;
  } cases[] = {
      {Arg::int32(5), "Int(5)"},
      {Arg::float32(0.5f), "Float(0.5)"},
      {Arg::float32(1.0f), "Float(1.0)"},
      {Arg::float32(-0.0f), "Float(-0.0)"},
      {Arg::float32(NAN), "Float(NaN)"},
      {Arg::float32(-INFINITY), "Float(-inf)"},
      {Arg::float32(1e20f), "Float(100000000000000000000.0)"},
      {Arg::string("red"), "String(\"red\")"},
      {Arg::string("a\"b\n"), "String(\"a\\\"b\\n\")"},
      {Arg::blob({1, 2, 3}), "Blob([1, 2, 3])"},
      {Arg::blob({}), "Blob([])"},
      {Arg::int64(7), "Long(7)"},
      {Arg::float64(0.25), "Double(0.25)"},
      {Arg::character('a'), "Char('a')"},
      {Arg::character(7), "Char('\\u{7}')"},
      {Arg::character(0x1F), "Char('\\u{1f}')"},
      {Arg::character(' '), "Char(' ')"},
      {Arg::character('~'), "Char('~')"},
      {Arg::character(0x7F), "Char('\\u{7f}')"},
      {Arg::boolean(true), "Bool(true)"},
      {Arg::boolean(false), "Bool(false)"},
      {Arg::nil(), "Nil"},
      {Arg::inf(), "Inf"},
      {Arg::time({1, 2}), "Time(1, 2)"},
      {Arg::color({1, 2, 3, 4}), "Color(1, 2, 3, 4)"},
      {Arg::midi({0, 144, 60, 100}), "Midi(0, 144, 60, 100)"},
      {Arg::array({Arg::int32(1), Arg::nil()}), "Array([Int(1), Nil])"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_text(c.arg), c.text);
}

}  // namespace
