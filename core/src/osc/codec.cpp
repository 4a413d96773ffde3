/*
 * Turns packets into OSC bytes and back. Writing appends to one growing buffer: a message is its
 * address, its type tags and then the argument data, and a bundle writes its elements recursively
 * and fills in each size afterwards. Reading moves a bounds-checked cursor over the datagram, and
 * the first problem travels up as the error for the whole packet. The datagram's length is judged
 * before its content, and each bundle element is then read through a view of its own bytes. Both
 * directions count padding from the start of their buffer, so every item has to start at a
 * multiple of 4.
 */
#include "osc/codec.hpp"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "util/str_cat.hpp"

namespace korven::osc {
namespace {

// ---- writing

void put_u32(Bytes& out, std::uint32_t v) {
  // Highest byte first: 0x01020304 is written as 01 02 03 04 whatever the byte order of the
  // machine.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_u64(Bytes& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
  put_u32(out, static_cast<std::uint32_t>(v));
}
// Pads by the size of the whole buffer, not of the last item. That is right only while everything
// written earlier also ended on a multiple of 4.
void pad(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}
void put_string(Bytes& out, std::string_view s) {
  // Without a NUL, `find` gives `npos` and the whole string is kept.
  s = s.substr(0, s.find('\0'));
  out.insert(out.end(), s.begin(), s.end());
  // The terminator is written even when the text already fills its last group of 4: `/ab` takes 4
  // bytes, `abcd` takes 8.
  out.push_back(0);
  pad(out);
}

// Must visit the arguments in the same order as put_data, because a reader finds the data only by
// following the tags. An array of an int32 and a float gives `[if]`.
void put_tags(std::string& tags, const Arg& a) {
  struct Visit {
    std::string& t;
    void operator()(std::int32_t) { t += 'i'; }
    void operator()(float) { t += 'f'; }
    void operator()(const std::string&) { t += 's'; }
    void operator()(const Blob&) { t += 'b'; }
    void operator()(const TimeTag&) { t += 't'; }
    void operator()(std::int64_t) { t += 'h'; }
    void operator()(double) { t += 'd'; }
    void operator()(const Char&) { t += 'c'; }
    void operator()(const Color&) { t += 'r'; }
    void operator()(const MidiMessage&) { t += 'm'; }
    void operator()(bool v) { t += v ? 'T' : 'F'; }
    void operator()(const Nil&) { t += 'N'; }
    void operator()(const Inf&) { t += 'I'; }
    void operator()(const Array& v) {
      t += '[';
      for (const Arg& item : v.items) put_tags(t, item);
      t += ']';
    }
  };
  std::visit(Visit{tags}, a.value);
}

void put_data(Bytes& out, const Arg& a) {
  struct Visit {
    Bytes& o;
    void operator()(std::int32_t v) { put_u32(o, static_cast<std::uint32_t>(v)); }
    void operator()(float v) { put_u32(o, std::bit_cast<std::uint32_t>(v)); }
    void operator()(const std::string& v) { put_string(o, v); }
    void operator()(const Blob& v) {
      // The size counts the blob alone, not its padding: 3 bytes are written as 00 00 00 03, the
      // bytes and one NUL.
      put_u32(o, static_cast<std::uint32_t>(v.bytes.size()));
      o.insert(o.end(), v.bytes.begin(), v.bytes.end());
      pad(o);
    }
    void operator()(const TimeTag& v) {
      put_u32(o, v.seconds);
      put_u32(o, v.fraction);
    }
    void operator()(std::int64_t v) { put_u64(o, static_cast<std::uint64_t>(v)); }
    void operator()(double v) { put_u64(o, std::bit_cast<std::uint64_t>(v)); }
    void operator()(const Char& v) { put_u32(o, v.code); }
    void operator()(const Color& v) { o.insert(o.end(), {v.red, v.green, v.blue, v.alpha}); }
    void operator()(const MidiMessage& v) { o.insert(o.end(), {v.port, v.status, v.data1, v.data2}); }
    // The tag already carries the whole value of booleans, nil and inf, so no data follows.
    void operator()(bool) {}
    void operator()(const Nil&) {}
    void operator()(const Inf&) {}
    // Items are written one after another with no length or marker; the brackets exist only in the
    // tags.
    void operator()(const Array& v) {
      for (const Arg& item : v.items) put_data(o, item);
    }
  };
  std::visit(Visit{out}, a.value);
}

void put_message(Bytes& out, const Message& m) {
  put_string(out, m.address);
  // The comma is written even without arguments, so such a message still ends in a tag string of 4
  // bytes.
  std::string tags = ",";
  for (const Arg& a : m.args) put_tags(tags, a);
  put_string(out, tags);
  for (const Arg& a : m.args) put_data(out, a);
}

void put_packet(Bytes& out, const Packet& p) {
  if (const auto* m = std::get_if<Message>(&p.content)) {
    put_message(out, *m);
    return;
  }
  const Bundle& b = std::get<Bundle>(p.content);
  // With its NUL this is exactly 8 bytes, so no padding is added and the time tag follows
  // directly.
  put_string(out, "#bundle");
  put_u32(out, b.time.seconds);
  put_u32(out, b.time.fraction);
  for (const Packet& inner : b.content) {
    // The element's size is unknown until it is written, so four zero bytes hold its place. The
    // position is kept as an index because the buffer may be reallocated meanwhile.
    const std::size_t size_at = out.size();
    put_u32(out, 0);
    put_packet(out, inner);
    // The 4 taken off are the size field itself. With `size_at` 16 and a buffer that has grown to
    // 40, the element is 20 bytes.
    const auto size = static_cast<std::uint32_t>(out.size() - size_at - 4);
    for (int k = 0; k < 4; ++k) out[size_at + k] = static_cast<std::uint8_t>(size >> (24 - 8 * k));
  }
}

// ---- reading: every position and size is 64-bit and checked against the end before use.

class Reader {
 public:
  // Keeps a view, so the bytes must outlive the reader. Padding is counted from the front of this
  // view.
  explicit Reader(ByteView bytes) : b_(bytes) {}

  // Cannot wrap, since `at_` never passes the end as long as callers of `take` respect its limit.
  std::uint64_t left() const { return b_.size() - at_; }
  bool done() const { return at_ == b_.size(); }
  std::uint64_t at() const { return at_; }

  // A failed read moves nothing and leaves `v` untouched.
  bool u32(std::uint32_t& v) {
    if (left() < 4) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | b_[at_ + k];
    at_ += 4;
    return true;
  }
  bool u64(std::uint64_t& v) {
    std::uint32_t hi = 0, lo = 0;
    // Checking all 8 bytes first means neither half can fail below, and short input is not half
    // consumed.
    if (left() < 8) return false;
    u32(hi);
    u32(lo);
    v = (static_cast<std::uint64_t>(hi) << 32) | lo;
    return true;
  }
  bool bytes4(std::uint8_t (&v)[4]) {
    if (left() < 4) return false;
    std::memcpy(v, b_.data() + at_, 4);
    at_ += 4;
    return true;
  }

  // A NUL-terminated string and its NUL padding; the error names `what`.
  std::optional<std::string> string(std::string_view what, std::string& error) {
    std::uint64_t end = at_;
    while (end < b_.size() && b_[end] != 0) ++end;
    if (end == b_.size()) {
      error = str_cat({what, " is not terminated"});
      return std::nullopt;
    }
    std::string s(reinterpret_cast<const char*>(b_.data() + at_), end - at_);
    const std::uint64_t padded = (end + 4) / 4 * 4;  // the NUL, then up to a multiple of 4
    if (padded > b_.size()) {
      error = str_cat({what, " is not padded to 4 bytes"});
      return std::nullopt;
    }
    // Starts at the terminator and covers the padding, so `ab`, NUL, `x` is refused. The cursor
    // moves only after this passes.
    for (std::uint64_t k = end; k < padded; ++k) {
      if (b_[k] != 0) {
        error = str_cat({what, " is not padded with NULs"});
        return std::nullopt;
      }
    }
    at_ = padded;
    return s;
  }

  std::optional<std::vector<std::uint8_t>> blob(std::string& error) {
    std::uint32_t size = 0;
    if (!u32(size)) {
      error = "blob size is cut off";
      return std::nullopt;
    }
    // OSC sizes are signed 32-bit numbers, so a set top bit means a negative one.
    if (size > 0x7FFFFFFFu) {
      error = "blob size is negative";
      return std::nullopt;
    }
    // Rounds up to the next multiple of 4: 9 becomes 12 and 8 stays 8. Testing this against what
    // is left before the vector is built keeps a huge claimed size from allocating memory.
    const std::uint64_t padded = (static_cast<std::uint64_t>(size) + 3) / 4 * 4;
    if (padded > left()) {
      error = str_cat({"blob of ", std::to_string(size), " bytes runs past the end"});
      return std::nullopt;
    }
    std::vector<std::uint8_t> v(b_.begin() + static_cast<std::ptrdiff_t>(at_),
                                b_.begin() + static_cast<std::ptrdiff_t>(at_ + size));
    for (std::uint64_t k = at_ + size; k < at_ + padded; ++k) {
      if (b_[k] != 0) {
        error = "blob is not padded with NULs";
        return std::nullopt;
      }
    }
    at_ += padded;
    return v;
  }

  // Does no check of its own: the caller must first make sure that `n` is at most `left()`.
  ByteView take(std::uint64_t n) {
    ByteView v = b_.subspan(at_, n);
    at_ += n;
    return v;
  }

 private:
  ByteView b_;
  std::uint64_t at_ = 0;
};

std::string tag_text(char t) {
  const auto c = static_cast<unsigned char>(t);
  // Printable tags are quoted as they are; a space or a control byte would be unreadable in a
  // message and is shown as hex, such as `0x20`.
  if (c >= 0x21 && c < 0x7F) return str_cat({"`", std::string_view(&t, 1), "`"});
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned>(c));
  return buf;
}

// Returns the problem, or none on success. Arguments go into `out` as they are read, so after a
// failure it may hold some of them and must be dropped.
std::optional<std::string> read_args(Reader& r, std::string_view tags, std::vector<Arg>& out) {
  std::vector<std::vector<Arg>> open;  // arrays being filled, innermost last
  // Looked up anew for each argument, because opening or closing an array changes the destination
  // and may move the vectors.
  auto sink = [&]() -> std::vector<Arg>& { return open.empty() ? out : open.back(); };
  std::string error;
  for (char t : tags) {
    const auto cut = [&](std::string_view kind) { return str_cat({kind, " argument is cut off"}); };
    switch (t) {
      case 'i': {
        std::uint32_t v;
        if (!r.u32(v)) return cut("int32");
        sink().push_back(Arg::int32(static_cast<std::int32_t>(v)));
        break;
      }
      case 'f': {
        std::uint32_t v;
        if (!r.u32(v)) return cut("float32");
        sink().push_back(Arg::float32(std::bit_cast<float>(v)));
        break;
      }
      case 's': {
        auto s = r.string("string argument", error);
        if (!s) return error;
        sink().push_back(Arg::string(std::move(*s)));
        break;
      }
      case 'b': {
        auto b = r.blob(error);
        if (!b) return error;
        sink().push_back(Arg::blob(std::move(*b)));
        break;
      }
      case 't': {
        std::uint32_t s, f;
        if (!r.u32(s) || !r.u32(f)) return cut("time tag");
        sink().push_back(Arg::time(TimeTag{s, f}));
        break;
      }
      case 'h': {
        std::uint64_t v;
        if (!r.u64(v)) return cut("int64");
        sink().push_back(Arg::int64(static_cast<std::int64_t>(v)));
        break;
      }
      case 'd': {
        std::uint64_t v;
        if (!r.u64(v)) return cut("float64");
        sink().push_back(Arg::float64(std::bit_cast<double>(v)));
        break;
      }
      case 'c': {
        std::uint32_t v;
        if (!r.u32(v)) return cut("char");
        // A char takes 4 bytes, of which only the lowest is kept.
        sink().push_back(Arg::character(static_cast<std::uint8_t>(v)));
        break;
      }
      case 'r': {
        std::uint8_t v[4];
        if (!r.bytes4(v)) return cut("colour");
        sink().push_back(Arg::color(Color{v[0], v[1], v[2], v[3]}));
        break;
      }
      case 'm': {
        std::uint8_t v[4];
        if (!r.bytes4(v)) return cut("MIDI");
        sink().push_back(Arg::midi(MidiMessage{v[0], v[1], v[2], v[3]}));
        break;
      }
      case 'T':
        sink().push_back(Arg::boolean(true));
        break;
      case 'F':
        sink().push_back(Arg::boolean(false));
        break;
      case 'N':
        sink().push_back(Arg::nil());
        break;
      case 'I':
        sink().push_back(Arg::inf());
        break;
      case '[':
        // Counts the arrays open at this moment: sixteen may be open, and a seventeenth `[` is
        // refused. Arrays side by side do not add up.
        if (open.size() >= kMaxNesting)
          return str_cat({"arrays nested deeper than ", std::to_string(kMaxNesting)});
        open.emplace_back();
        break;
      case ']': {
        if (open.empty()) return std::string("`]` closes no array");
        std::vector<Arg> items = std::move(open.back());
        // The finished array has to leave the stack before `sink` is asked again, so that it lands
        // in its parent, or in `out` for an outermost one.
        open.pop_back();
        sink().push_back(Arg::array(std::move(items)));
        break;
      }
      default:
        return str_cat({"unknown type tag ", tag_text(t)});
    }
  }
  if (!open.empty()) return std::string("array is not closed");
  return std::nullopt;
}

Result<Message, DecodeError> read_message(ByteView bytes) {
  Reader r(bytes);
  std::string error;
  auto address = r.string("address", error);
  if (!address) return Err{DecodeError{error}};
  Message m{std::move(*address), {}};
  // Senders older than type tags write the address alone.
  if (r.done()) return m;
  // There is at least one byte here, as the return above took the case where nothing follows the
  // address.
  if (bytes[r.at()] != ',') return Err{DecodeError{"type tags do not start with `,`"}};
  auto tags = r.string("type tags", error);
  if (!tags) return Err{DecodeError{error}};
  if (auto problem = read_args(r, std::string_view(*tags).substr(1), m.args))
    return Err{DecodeError{*problem}};
  // The tags must account for every byte, so leftover data is an error rather than being ignored.
  if (!r.done()) return Err{DecodeError{str_cat({std::to_string(r.left()), " bytes follow the arguments"})}};
  return m;
}

// `depth` is the number of bundles around this packet. It is tested after the message branch, so a
// message inside the sixteenth bundle is still read while a further bundle there is refused.
Result<Packet, DecodeError> read_packet(ByteView bytes, std::size_t depth) {
  static constexpr std::uint8_t kBundle[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
  if (bytes.empty()) return Err{DecodeError{"empty packet"}};
  if (bytes[0] == '/') {
    auto m = read_message(bytes);
    if (!m) return Err{std::move(m).error()};
    return Packet{std::move(m).value()};
  }
  // The length is tested first so that `memcmp` never reads past a short packet; the terminating
  // NUL is part of the comparison.
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kBundle, 8) != 0)
    return Err{DecodeError{"packet starts with neither `/` nor `#bundle`"}};
  if (depth >= kMaxNesting)
    return Err{DecodeError{str_cat({"bundles nested deeper than ", std::to_string(kMaxNesting)})}};
  Reader r(bytes.subspan(8));
  Bundle b;
  if (!r.u32(b.time.seconds) || !r.u32(b.time.fraction))
    return Err{DecodeError{"bundle time tag is cut off"}};
  // A bundle may end right after its time tag, which gives an empty bundle and no error.
  while (!r.done()) {
    std::uint32_t size = 0;
    if (!r.u32(size)) return Err{DecodeError{"bundle element size is cut off"}};
    if (size > r.left())
      return Err{
          DecodeError{str_cat({"bundle element of ", std::to_string(size), " bytes runs past the end"})}};
    if (size == 0) return Err{DecodeError{"empty bundle element"}};
    // Keeps the next element's size field on a multiple of 4.
    if (size % 4 != 0)
      return Err{DecodeError{
          str_cat({"bundle element of ", std::to_string(size), " bytes is not a multiple of 4"})}};
    // The element sees only its own bytes, so a wrong length inside it cannot reach into the next
    // one. One bad element refuses the whole bundle.
    auto inner = read_packet(r.take(size), depth + 1);
    if (!inner) return inner;
    b.content.push_back(std::move(inner).value());
  }
  return Packet{std::move(b)};
}

}  // namespace

Bytes encode(const Message& m) {
  Bytes out;
  put_message(out, m);
  return out;
}

// Applies neither the size nor the nesting limit; a packet beyond them is still written, but
// decode would refuse it.
Bytes encode(const Packet& p) {
  Bytes out;
  put_packet(out, p);
  return out;
}

DecodeError too_long(std::size_t size) {
  return DecodeError{
      str_cat({"packet of ", std::to_string(size), " bytes is longer than ", std::to_string(kMaxPacketBytes)})};
}

// An empty datagram passes both length tests and is refused by read_packet as an empty packet.
Result<Packet, DecodeError> decode(ByteView datagram) {
  if (datagram.size() > kMaxPacketBytes) return Err{too_long(datagram.size())};
  if (datagram.size() % 4 != 0)
    return Err{DecodeError{
        str_cat({"packet of ", std::to_string(datagram.size()), " bytes is not a multiple of 4"})}};
  return read_packet(datagram, 0);
}

}  // namespace korven::osc
