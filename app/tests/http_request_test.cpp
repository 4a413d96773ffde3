// The loopback server's request reading: heads within their limits, bodies by length or chunks within the
// cap, compressed bodies capped after decoding.
#include "shell/http_request.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace korven::app::http {
namespace {

using namespace std::string_literals;

// The window_bits value picks the wrapper as well as the window: plain MAX_WBITS gives a zlib
// stream, 16 more gives gzip. The whole input goes through one deflate call, so the output buffer
// must be large enough from the start.
std::string compressed(const std::string& text, int window_bits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound is the worst case for this input; with less room, the single Z_FINISH call could
  // stop before Z_STREAM_END.
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  // The cast only satisfies zlib's pointer type; deflate reads the input and doesn't write to it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Cut the buffer to the bytes written. Left-over zero bytes would count as data after the
  // stream's end, which the body tests expect to be refused with 400.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string gzipped(const std::string& text) {
  return compressed(text, 16 + MAX_WBITS);
}

// One head exercises several rules at once: a blank line before the request line is skipped,
// header names match in any case, values lose the spaces around them, and one "close" in a
// Connection list ends keep-alive.
TEST(HttpHead, ReadsTheRequestLineHeadersAndFraming) {
  const std::string text =
      "\r\nPOST /invoke/a%20b?x=1&token=t%2B+u HTTP/1.1\r\nHost: 127.0.0.1:9\r\ncontent-length:  12 \r\n"
      "Connection: keep-alive, Close\r\n\r\nrest";
  HeadRead r = read_head(text);
  ASSERT_EQ(r.kind, HeadRead::Kind::Done) << r.refusal.reason;
  EXPECT_EQ(r.head.method, "POST");
  EXPECT_EQ(r.head.path, "/invoke/a b");
  // In a parameter the plus sign becomes a space and %2B becomes a plus, so "t%2B+u" reads "t+ u".
  // Doing the two steps in the other order would turn both into spaces.
  EXPECT_EQ(r.head.param("token"), "t+ u");
  EXPECT_TRUE(r.head.has_param("x"));
  EXPECT_FALSE(r.head.has_param("y"));
  EXPECT_EQ(r.head.header("HOST"), "127.0.0.1:9");
  EXPECT_EQ(r.head.content_length, 12u);
  EXPECT_FALSE(r.head.keep_alive);
  // The used count runs from the first byte of the text, the skipped blank line included, to just
  // past the empty line that ends the head, so the body starts exactly there.
  EXPECT_EQ(text.substr(r.used), "rest");

  // A head not yet whole asks for more, whatever its size below the limits.
  for (std::string part : {""s, "GET"s, "GET / HTTP/1.1\r\n"s, "GET / HTTP/1.1\r\nHost: x\r\n"s,
                           "GET / HTTP/1.1\r\n" + std::string(8000, 'a')})
    EXPECT_EQ(read_head(part).kind, HeadRead::Kind::NeedMore) << part.substr(0, 30);
  // Without a Connection header, HTTP/1.0 closes after the answer while 1.1 stays open.
  HeadRead old = read_head("GET / HTTP/1.0\r\n\r\n");
  ASSERT_EQ(old.kind, HeadRead::Kind::Done);
  EXPECT_FALSE(old.head.keep_alive);
}

// Each row leaves out its line ends, which the loop adds. The rows fix some less obvious choices:
// "close" wins over "keep-alive" in either order, Expect is ignored for HTTP/1.0, two equal
// Content-Length headers count as one, and an empty Content-Encoding means identity.
TEST(HttpHead, FramingCodingAndConnectionFollowTheHeadersAndVersion) {
  using C = Head::Coding;
  const struct {
    std::string head;
    bool keep_alive, expect_continue, chunked;
    // Stays 0 when the head gives no length, and also for a chunked body, whose size isn't known
    // yet.
    std::uint64_t length;
    C coding;
  } cases[] = {
      {"GET / HTTP/1.1", true, false, false, 0, C::Identity},
      {"GET / HTTP/1.1\r\nConnection: keep-alive", true, false, false, 0, C::Identity},
      {"GET / HTTP/1.1\r\nConnection: Upgrade, close", false, false, false, 0, C::Identity},
      {"GET / HTTP/1.1\r\nConnection: upgrade,close", false, false, false, 0, C::Identity},
      {"GET / HTTP/1.1\r\nConnection: close, keep-alive", false, false, false, 0, C::Identity},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive", true, false, false, 0, C::Identity},
      {"POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 3\r\nContent-Length: 3", true, true, false, 3,
       C::Identity},
      {"POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length:3", false, false, false, 3, C::Identity},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: Chunked", true, false, true, 0, C::Identity},
      {"POST / HTTP/1.1\r\nContent-Encoding: Identity", true, false, false, 0, C::Identity},
      {"POST / HTTP/1.1\r\nContent-Encoding: ", true, false, false, 0, C::Identity},
      {"POST / HTTP/1.1\r\nContent-Encoding: X-GZIP", true, false, false, 0, C::Gzip},
      {"POST / HTTP/1.1\r\nContent-Encoding: gzip", true, false, false, 0, C::Gzip},
      {"POST / HTTP/1.1\r\nContent-Encoding: deflate", true, false, false, 0, C::Deflate},
  };
  for (const auto& c : cases) {
    // The first line end closes the row's last line and the second is the empty line that ends the
    // head.
    HeadRead r = read_head(c.head + "\r\n\r\n");
    ASSERT_EQ(r.kind, HeadRead::Kind::Done) << c.head << ": " << r.refusal.reason;
    EXPECT_EQ(r.head.keep_alive, c.keep_alive) << c.head;
    EXPECT_EQ(r.head.expect_continue, c.expect_continue) << c.head;
    EXPECT_EQ(r.head.chunked, c.chunked) << c.head;
    EXPECT_EQ(r.head.content_length, c.length) << c.head;
    EXPECT_EQ(r.head.coding, c.coding) << c.head;
  }
}

// Each limit admits a head exactly at it and refuses one byte more, whether or not the line has ended.
TEST(HttpHead, LimitsHoldToTheByte) {
  const std::string line = "GET / HTTP/1.1\r\n";
  // The limit covers the whole line with its line end. The fixed parts take 16 bytes, so a target
  // of "/" plus kMaxRequestLine - 16 letters fits exactly. A skipped blank line counts too, which
  // is why the rows that begin with one hold two letters fewer.
  const std::size_t request_line_at_limit = kMaxRequestLine - std::string("GET / HTTP/1.1\r\n").size();
  // Header bytes are counted apart from the request line, but with the final empty line: "X: " and
  // two line ends take 7 bytes, and the value gets the rest.
  const std::size_t header_at_limit = kMaxHeaderBytes - std::string("X: \r\n\r\n").size();
  const struct {
    std::string head;
    HeadRead::Kind kind;
  } cases[] = {
      {"GET /" + std::string(request_line_at_limit, 'a') + " HTTP/1.1\r\n\r\n", HeadRead::Kind::Done},
      {"GET /" + std::string(request_line_at_limit + 1, 'a') + " HTTP/1.1\r\n\r\n", HeadRead::Kind::Refused},
      {"\r\nGET /" + std::string(request_line_at_limit - 2, 'a') + " HTTP/1.1\r\n\r\n", HeadRead::Kind::Done},
      {"\r\nGET /" + std::string(request_line_at_limit - 1, 'a') + " HTTP/1.1\r\n\r\n", HeadRead::Kind::Refused},
      {std::string(kMaxRequestLine, 'G'), HeadRead::Kind::NeedMore},
      {std::string(kMaxRequestLine + 1, 'G'), HeadRead::Kind::Refused},
      {line + "X: " + std::string(header_at_limit, 'a') + "\r\n\r\n", HeadRead::Kind::Done},
      {line + "X: " + std::string(header_at_limit + 1, 'a') + "\r\n\r\n", HeadRead::Kind::Refused},
      {line + std::string(kMaxHeaderBytes, 'X'), HeadRead::Kind::NeedMore},
      {line + std::string(kMaxHeaderBytes + 1, 'X'), HeadRead::Kind::Refused},
  };
  for (const auto& c : cases) EXPECT_EQ(read_head(c.head).kind, c.kind) << c.head.size();
}

// The rows sit on both sides of the allowed range: 0x1F and 0x7F are refused, while "!" and "~"
// pass. A tab passes within a header value. Where a hex escape is followed by "b", the literal is
// split in two, or the "b" would be read as another hex digit.
TEST(HttpHead, TargetsAndHeaderValuesMayHoldPrintableBytesAndTabsOnly) {
  const struct {
    std::string head;
    int status;  // 0: read
  } cases[] = {
      {"GET /a!~ HTTP/1.1\r\n\r\n", 0},
      {"GET /a\x7F HTTP/1.1\r\n\r\n", 400},
      {"GET /a\x1F HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: a\tb ~\r\n\r\n", 0},
      {"GET / HTTP/1.1\r\nX: a\x1F" "b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: a\x7F" "b\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    HeadRead r = read_head(c.head);
    // A status of 0 stands for a head that is read, so the same field selects the expected kind
    // and, for refusals, the status.
    EXPECT_EQ(r.kind, c.status ? HeadRead::Kind::Refused : HeadRead::Kind::Done) << c.head;
    if (c.status) {
      EXPECT_EQ(r.refusal.status, c.status) << c.head;
    }
  }
}

// Broken escapes aren't errors: "a%4" and "%zz" stay as they are written. Decoding yields raw
// bytes, so "%00x" becomes a zero byte and an "x", and the expected string needs its "s" suffix to
// hold them.
TEST(HttpHead, PathsAndParametersArePercentDecoded) {
  const struct {
    std::string_view text;
    // Set for form-style text, where "a+b" means "a b"; without it the plus stays a plus.
    bool plus_is_space;
    std::string decoded;
  } cases[] = {
      {"%41%2b%2F", false, "A+/"}, {"a%4", false, "a%4"},   {"a%", false, "a%"},       {"%zz%4g%g4", false, "%zz%4g%g4"},
      {std::string_view("a%41", 3), false, "a%4"},  // nothing past the end of the text is read
      {"a+b", false, "a+b"},       {"a+b", true, "a b"},    {"%00x", false, "\0x"s},  {"%fF", false, "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.text, c.plus_is_space), c.decoded) << c.text;

  // The query is split at "&" and "=" before names are decoded, so "c%3D=3" is a parameter named
  // "c=" with the value 3, and "c" is absent. Of two values for "a" the first wins. The empty
  // piece before the first "&" counts as a parameter with an empty name.
  HeadRead r = read_head("GET /x?&flag&a=1&b=&a=2&c%3D=3 HTTP/1.1\r\n\r\n");
  ASSERT_EQ(r.kind, HeadRead::Kind::Done);
  const struct {
    std::string name;
    bool present;
    std::string value;
  } params[] = {{"flag", true, ""}, {"a", true, "1"}, {"b", true, ""}, {"c=", true, "3"}, {"c", false, ""},
                {"", true, ""}};
  for (const auto& p : params) {
    // Presence is checked apart from the value, because param answers an empty string both for
    // "b=" and for the missing "c".
    EXPECT_EQ(r.head.has_param(p.name), p.present) << p.name;
    EXPECT_EQ(r.head.param(p.name), p.value) << p.name;
  }
}

// The status tells the kinds of refusal apart: 414 and 431 for size, 400 for bad syntax or
// contradictory framing, 501 for a transfer coding other than a single "chunked", 415 for an
// unknown content coding. A Content-Length of 23 digits doesn't fit 64 bits and is answered as too
// large, 413, not as malformed.
TEST(HttpHead, RefusesWhatItCannotReadSafely) {
  const std::string line = "GET / HTTP/1.1\r\n";
  const struct {
    std::string head;
    int status;
  } cases[] = {
      {"GET /" + std::string(kMaxRequestLine, 'a'), 414},  // no line end yet, already too long
      {"GET /" + std::string(kMaxRequestLine, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {line + "X-Long: " + std::string(kMaxHeaderBytes, 'a'), 431},
      {line + "X-Long: " + std::string(kMaxHeaderBytes, 'a') + "\r\n\r\n", 431},
      {line + std::string(300, 'a').insert(0, "X: ") + "\r\n" + [] {
         // Many short headers are refused like one long one. The thousand lines come to 9890
         // bytes: 10 of 8 bytes, 90 of 9 and 900 of 10.
         std::string many;
         for (int i = 0; i < 1000; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
         return many;
       }() + "\r\n",
       431},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET / FTP\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1 \r\n\r\n", 400},
      {"GET http://evil/ HTTP/1.1\r\n\r\n", 400},
      {"G(T / HTTP/1.1\r\n\r\n", 400},
      {line + " folded\r\n\r\n", 400},
      {line + "No colon\r\n\r\n", 400},
      {line + "Bad name: x\r\n\r\n", 400},
      {line + "X: a\x01z\r\n\r\n", 400},
      {line + "X: a\0z\r\n\r\n"s, 400},
      {line + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {line + "Content-Length: -1\r\n\r\n", 400},
      {line + "Content-Length: 3x\r\n\r\n", 400},
      {line + "Content-Length: 99999999999999999999999\r\n\r\n", 413},
      {line + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {line + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {line + "Transfer-Encoding: gzip\r\n\r\n", 501},
      {line + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {line + "Content-Encoding: br\r\n\r\n", 415},
      {line + "Content-Encoding: gzip, gzip\r\n\r\n", 415},
      {line + "Expect: something\r\n\r\n", 417},
  };
  for (const auto& c : cases) {
    HeadRead r = read_head(c.head);
    // Stop here if the head was accepted, since the refusal below would then mean nothing.
    // Messages show 60 bytes at most because some heads run to thousands.
    ASSERT_EQ(r.kind, HeadRead::Kind::Refused) << c.head.substr(0, 60);
    EXPECT_EQ(r.refusal.status, c.status) << c.head.substr(0, 60) << ": " << r.refusal.reason;
  }
}

// Feeds `wire` in pieces of `step` bytes; the body, or the refusal's status.
std::pair<std::string, int> read_body(const std::string& head_text, const std::string& wire, std::size_t cap,
                                      std::size_t step) {
  // The framing comes from a real head, so these tests cover read_head and BodyReader working
  // together, not a Head filled in by hand.
  HeadRead r = read_head(head_text);
  EXPECT_EQ(r.kind, HeadRead::Kind::Done) << r.refusal.reason;
  BodyReader body(r.head, cap);
  std::size_t at = 0;
  for (;;) {
    std::size_t used = wire.size() + 1;  // feed sets it, whatever it held
    // The last piece may be shorter than the step, and an empty wire gives one empty feed. That
    // single feed is what lets a body of length 0 finish, and a declared length over the cap be
    // refused, before any byte comes.
    auto kind = body.feed(std::string_view(wire).substr(at, step), used);
    at += used;
    if (kind == BodyReader::Kind::Refused) return {"", body.refusal().status};
    // Tested before the end of the wire, because the last byte may also complete the body.
    if (kind == BodyReader::Kind::Done) break;
    // Status 0 is this helper's own mark for a body that still wants bytes, just as 200 below
    // marks success; neither comes from the reader.
    if (at >= wire.size()) return {"", 0};  // still waiting
  }
  // "NEXT" plays the start of a following request on the same connection. The reader must leave it
  // unused, or that request would lose its first bytes.
  EXPECT_EQ(at, wire.find("NEXT") == std::string::npos ? wire.size() : wire.find("NEXT"));
  std::string out;
  // Decoding can still refuse a body that arrived whole, so finish has to be checked after Done.
  if (body.finish(out) == BodyReader::Kind::Refused) return {"", body.refusal().status};
  return {out, 200};
}

TEST(HttpBody, ChunkedAndLengthBodiesComeWholeInAnyPiecesAndStopAtTheirEnd) {
  const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Three chunks of 5, 1 and 10 bytes (A in hexadecimal) make the 16 bytes "hello 0123456789". The
  // chunk extension and the trailer are skipped and don't reach the body.
  const std::string wire = "5;ext=1\r\nhello\r\n1\r\n \r\nA\r\n0123456789\r\n0\r\nX-Trailer: 1\r\n\r\nNEXT";
  // A step of 1 cuts through every size line and line end, while 1000 hands over the whole wire
  // with "NEXT" in one piece.
  for (std::size_t step : {1u, 3u, 7u, 1000u}) {
    EXPECT_EQ(read_body(chunked, wire, 100, step), std::make_pair("hello 0123456789"s, 200)) << step;
    EXPECT_EQ(read_body("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n", "abcdNEXT", 4, step),
              std::make_pair("abcd"s, 200));
  }
  // A last chunk straight away is an empty body, not an error.
  EXPECT_EQ(read_body(chunked, "0\r\n\r\n", 1, 10), std::make_pair(""s, 200));
  // A length of 0 is a whole body before any byte comes; a length of 1 waits for its byte.
  EXPECT_EQ(read_body("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "", 0, 10), std::make_pair(""s, 200));
  EXPECT_EQ(read_body("POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\n", "x", 1, 10), std::make_pair("x"s, 200));
  // Where no body may come (a cap of 0), chunks are refused before any of them arrives.
  EXPECT_EQ(read_body(chunked, "", 0, 10).second, 413);
  // Whatever the framing, more than the cap is refused before it is kept.
  EXPECT_EQ(read_body("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", "", 4, 10).second, 413);
  // The cap applies to the sum of the chunks: each 3 fits in 5, but 3 + 3 does not.
  EXPECT_EQ(read_body(chunked, "3\r\nabc\r\n3\r\nabc\r\n", 5, 100).second, 413);
  // Twenty hex digits overflow 64 bits. The size must end as too large, not wrap round to a small
  // number that passes the cap.
  EXPECT_EQ(read_body(chunked, "FFFFFFFFFFFFFFFFFFFF\r\n", 5, 100).second, 413);
  EXPECT_EQ(read_body(chunked, "zz\r\n", 5, 100).second, 400);
  // The data of a chunk must be followed by a line end; here an "X" stands in its place.
  EXPECT_EQ(read_body(chunked, "3\r\nabcX\r\n", 5, 100).second, 400);
  // A size line that never ends is refused once it passes its limit, even though its value so far
  // is 0; otherwise the reader would wait and collect without end.
  EXPECT_EQ(read_body(chunked, std::string(2000, '0'), 5, 100).second, 400);
  EXPECT_EQ(read_body(chunked, "0\r\n" + std::string(kMaxHeaderBytes + 10, 'x'), 5, 100).second, 431);

  // Limits to the byte: chunks that fill the cap exactly, a chunk-size line and trailers at their limits.
  const std::string size_line_at_limit = "5;" + std::string(1024 - 4, 'e') + "\r\n";
  // Trailers have the same limit as headers, the closing empty line included: 3 bytes for "X: ",
  // kMaxHeaderBytes - 7 letters and two line ends make exactly kMaxHeaderBytes. The size line
  // above is likewise 2 + 1020 + 2 = 1024 bytes.
  const std::string trailer_at_limit = "X: " + std::string(kMaxHeaderBytes - 7, 't') + "\r\n";
  const struct {
    std::string wire;
    std::size_t cap;
    int status;
  } limits[] = {
      {"3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 5, 200},
      {"3\nabc\n0\n\n", 5, 200},  // bare line feeds end lines too
      {"3 ;x\r\nabc\r\n0\r\n\r\n", 5, 200},
      {"3x\r\nabc\r\n0\r\n\r\n", 5, 400},
      {"10\r\n" + std::string(16, 'a') + "\r\n0\r\n\r\n", 16, 200},  // sizes are hexadecimal
      {"3\r\nabc\r\n3\r\ndef\r\n", 5, 413},
      {size_line_at_limit + "hello\r\n0\r\n\r\n", 5, 200},
      {"5;e" + size_line_at_limit.substr(2) + "hello\r\n0\r\n\r\n", 5, 400},
      {"0\r\n" + trailer_at_limit + "\r\n", 5, 200},
      {"0\r\nX" + trailer_at_limit + "\r\n", 5, 431},
  };
  for (const auto& l : limits) EXPECT_EQ(read_body(chunked, l.wire, l.cap, 4096).second, l.status) << l.wire.size();

  // A body taken before its end is refused, never handed on short.
  HeadRead r = read_head("POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\n");
  // Driven by hand, because read_body returns while the reader is still waiting and so never calls
  // finish early.
  BodyReader body(r.head, 3);
  std::size_t used = 0;
  EXPECT_EQ(body.feed("ab", used), BodyReader::Kind::NeedMore);
  std::string out;
  EXPECT_EQ(body.finish(out), BodyReader::Kind::Refused);
  EXPECT_EQ(body.refusal().status, 400);
}

// Content-Length counts the compressed bytes, so a small declared length says nothing about the
// decoded size. The cases check the cap on the output, streams that are broken or followed by more
// data, and the wrapper each coding expects.
TEST(HttpBody, CompressedBodiesAreCappedAfterDecoding) {
  const std::string text = R"({"pending":true})";
  const std::string gz_head = "POST / HTTP/1.1\r\nContent-Encoding: gzip\r\nContent-Length: ";
  auto gz_request = [&](const std::string& body, std::size_t cap) {
    return read_body(gz_head + std::to_string(body.size()) + "\r\n\r\n", body, cap, 4096);
  };
  EXPECT_EQ(gz_request(gzipped(text), 100), std::make_pair(text, 200));
  // The cap holds to the byte once decoded (the compressed body is far smaller).
  const std::string spaces(1000, ' ');
  // 1000 spaces pass with a cap of 1000 and fail with 999.
  EXPECT_EQ(gz_request(gzipped(spaces), spaces.size()), std::make_pair(spaces, 200));
  EXPECT_EQ(gz_request(gzipped(spaces), spaces.size() - 1).second, 413);
  // The "deflate" coding is read as a zlib stream, which compressed produces with plain MAX_WBITS.
  EXPECT_EQ(read_body("POST / HTTP/1.1\r\nContent-Encoding: deflate\r\nContent-Length: " +
                          std::to_string(compressed(text, MAX_WBITS).size()) + "\r\n\r\n",
                      compressed(text, MAX_WBITS), 100, 4096),
            std::make_pair(text, 200));
  // 8 MiB of spaces shrink to a few KiB; decoded they pass the cap.
  const std::string bomb = gzipped(std::string(8 * 1024 * 1024, ' '));
  // Keeps the next check meaningful: the compressed body is far below the 1 MiB cap, so its 413
  // can come only from the decoded size.
  ASSERT_LT(bomb.size(), 64u * 1024);
  EXPECT_EQ(gz_request(bomb, 1024 * 1024).second, 413);
  // Ten bytes are just the gzip header, with no compressed data after it.
  EXPECT_EQ(gz_request(gzipped(text).substr(0, 10), 100).second, 400);  // cut short
  EXPECT_EQ(gz_request(gzipped(text) + "x", 100).second, 400);          // bytes after its end
  // A second gzip member counts as bytes after the end, although the gzip format itself allows
  // members in a row.
  EXPECT_EQ(gz_request(gzipped(text) + gzipped(text), 100).second, 400);
  EXPECT_EQ(gz_request("not compressed at all", 100).second, 400);
  EXPECT_EQ(gz_request(compressed(text, MAX_WBITS), 100).second, 400);  // a zlib stream is not gzip

  // Repeats 20 KB apart need the whole window of a gzip stream.
  std::string noise;
  // A fixed seed gives the same 20000 bytes on each run. They hardly compress by themselves, so
  // the second copy shrinks by pointing 20000 bytes back, which a decoder with a smaller window
  // couldn't follow.
  for (std::uint32_t x = 1; noise.size() < 20000;) noise += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  const std::string far = noise + noise;
  EXPECT_EQ(gz_request(gzipped(far), far.size()), std::make_pair(far, 200));

  // Decoding replaces what the output held; the identity coding is held to the cap as well.
  const struct {
    Head::Coding coding;
    std::string in;
    std::size_t cap;
    int status;  // 0: decoded to `text`
  } direct[] = {
      {Head::Coding::Identity, text, text.size(), 0},
      {Head::Coding::Identity, text, text.size() - 1, 413},
      {Head::Coding::Gzip, gzipped(text), text.size(), 0},
      {Head::Coding::Deflate, compressed(text, MAX_WBITS), text.size(), 0},
  };
  // The gzip row shows that decode caps the output and not the input: wrapper bytes alone take 18,
  // more than the 16 bytes of text that the cap allows.
  for (const auto& d : direct) {
    // Starts with old content to show that it is replaced on success and cleared on refusal, so no
    // caller sees stale or partial data.
    std::string out = "old";
    auto refusal = decode(d.coding, d.in, d.cap, out);
    EXPECT_EQ(refusal ? refusal->status : 0, d.status) << d.cap;
    EXPECT_EQ(out, d.status ? "" : text) << d.cap;
  }
}

// The last row of the table has a status without a text of its own, which reads "Unknown".
TEST(HttpResponse, AnswersCarryTheirLengthAndConnection) {
  const std::pair<int, std::string_view> texts[] = {
      {100, "Continue"}, {200, "OK"}, {400, "Bad Request"}, {403, "Forbidden"}, {404, "Not Found"},
      {408, "Request Timeout"}, {411, "Length Required"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {417, "Expectation Failed"}, {422, "Unprocessable Entity"},
      {431, "Request Header Fields Too Large"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {503, "Service Unavailable"}, {505, "HTTP Version Not Supported"}, {418, "Unknown"}};
  for (const auto& [status, text] : texts) EXPECT_EQ(status_text(status), text) << status;

  // Extra headers go between the content type and the length. The final argument asks for the
  // connection to close.
  EXPECT_EQ(response(403, "text/plain", "no\n", {{"Cache-Control", "no-store"}}, true),
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\nContent-Length: "
            "3\r\nConnection: close\r\n\r\nno\n");
  // An empty type leaves out the Content-Type line, but the length is written even when it is 0,
  // so the client knows where the answer ends on a connection that stays open.
  EXPECT_EQ(response(200, "", "", {}, false),
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\nKeep-Alive: timeout=4\r\n\r\n");
}

}  // namespace
}  // namespace korven::app::http
