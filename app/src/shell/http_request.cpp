/*
 * Turns request bytes into a checked head and a decoded body, and writes the answers. read_head
 * keeps no state: each call starts again from the first byte, and it returns NeedMore until the
 * empty line after the headers is there. The resulting Head sets up a BodyReader, which does keep
 * its place between calls of feed; finish hands the body over once feed has said Done. Broken
 * input comes back as a status and a reason.
 */
#include "shell/http_request.hpp"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "util/text.hpp"

namespace korven::app::http {
namespace {

bool same_nocase(std::string_view a, std::string_view b) {
  // The casts matter: tolower is undefined for a negative char, which a byte above 0x7F can be.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
}

// Strips spaces and tabs only, so a stray CR inside a value stays and is refused as a control
// character later.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The comma-separated items of a header value, trimmed.
std::vector<std::string_view> items(std::string_view value) {
  // Empty items are dropped, so "gzip, ,x" gives two items and a blank value gives none. The views
  // point into the caller's text.
  std::vector<std::string_view> out;
  for (;;) {
    auto comma = value.find(',');
    auto item = trim(value.substr(0, comma));
    if (!item.empty()) out.push_back(item);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

// One line from `input` at `from`, without its CR LF (a bare LF ends a line too); none when no line end
// has arrived yet.
std::optional<std::string_view> line_at(std::string_view input, std::size_t from, std::size_t& next) {
  auto lf = input.find('\n', from);
  if (lf == std::string_view::npos) return std::nullopt;
  // `next` is set only when a line was found, and points past its LF.
  next = lf + 1;
  std::string_view line = input.substr(from, lf - from);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

HeadRead refused(int status, std::string reason) {
  HeadRead r;
  r.kind = HeadRead::Kind::Refused;
  r.refusal = {status, std::move(reason)};
  return r;
}

}  // namespace

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A '%' without two hex digits
// after it is kept as it stands: "%zz" and a trailing "%4" come out unchanged.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// The view points into this Head's own strings, so it must not outlive them.
std::optional<std::string_view> Head::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (same_nocase(n, name)) return std::string_view(v);
  return std::nullopt;
}

// Tells a parameter given without a value from one that is absent; param returns an empty string
// for both.
bool Head::has_param(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    // Names are compared after decoding and with case. Without a '=' the find gives npos, and the
    // whole pair is the name.
    if (percent_decode(pair.substr(0, pair.find('=')), true) == name) return true;
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return false;
}

// The first pair of that name wins. Splitting comes before decoding, so "a=1%262" yields "1&2" and
// is not cut at the encoded '&'.
std::string Head::param(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    auto eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq), true) == name)
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return {};
}

HeadRead read_head(std::string_view input) {
  // Empty lines before a request are allowed; they count towards the request line's limit.
  std::size_t start = 0;
  while (start < input.size() && (input[start] == '\r' || input[start] == '\n')) ++start;
  std::size_t at = 0;
  auto request_line = line_at(input, start, at);
  if (!request_line) {
    // No line end yet: more input may still help, unless what is here already exceeds the limit.
    // Without this check a line that never ends would ask for more forever.
    if (input.size() > kMaxRequestLine) return refused(414, "the request line is too long");
    return {};
  }
  // `at` counts from the start of the input, which is how skipped empty lines use up the limit
  // too.
  if (at > kMaxRequestLine) return refused(414, "the request line is too long");

  Head head;
  {
    std::string_view line = *request_line;
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces are accepted. "GET  / HTTP/1.1" has sp1 at 3 and sp2 at 4, then a third
    // space, and is refused.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
      return refused(400, "a malformed request line");
    head.method = line.substr(0, sp1);
    head.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!is_token(head.method)) return refused(400, "a malformed method");
    // This also turns away the "*" and absolute-URL forms of a target.
    if (head.target.empty() || head.target.front() != '/')
      return refused(400, "the target must be a path");
    // Checks the target as sent. Encoded control bytes such as "%0A" pass here and appear decoded
    // in the path; bytes from 0x80 up pass as well.
    for (char c : head.target)
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return refused(400, "a malformed target");
    if (version == "HTTP/1.1") {
      head.minor = 1;
    } else if (version == "HTTP/1.0") {
      head.minor = 0;
    } else {
      // "HTTP/2.0" gets 505; a last word that does not begin with "HTTP/" is no HTTP at all and
      // gets 400.
      return refused(version.starts_with("HTTP/") ? 505 : 400, "an unsupported HTTP version");
    }
    // The query is split off before the path is decoded, so an encoded '?' stays in the path:
    // "/a%3Fb?c=1" gives the path "/a?b" and the query "c=1". A '+' in the path stays a plus.
    auto q = head.target.find('?');
    head.path = percent_decode(std::string_view(head.target).substr(0, q), false);
    if (q != std::string::npos) head.query = head.target.substr(q + 1);
  }

  // Headers, up to the empty line.
  const std::size_t headers_from = at;
  for (;;) {
    std::size_t next = 0;
    auto line = line_at(input, at, next);
    if (!line) {
      // The limit covers all header lines together with their line ends, and is checked for an
      // unfinished line as well as for a complete one below.
      if (input.size() - headers_from > kMaxHeaderBytes) return refused(431, "the headers are too large");
      return {};
    }
    if (next - headers_from > kMaxHeaderBytes) return refused(431, "the headers are too large");
    at = next;
    if (line->empty()) break;
    if (line->front() == ' ' || line->front() == '\t') return refused(400, "a folded header line");
    auto colon = line->find(':');
    // The token check also refuses an empty name and a space before the colon, as in "Host : x".
    if (colon == std::string_view::npos || !is_token(line->substr(0, colon)))
      return refused(400, "a malformed header line");
    std::string_view value = trim(line->substr(colon + 1));
    for (char c : value)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
        return refused(400, "a control character in a header");
    head.headers.emplace_back(line->substr(0, colon), value);
  }

  // Framing. Two lengths, or a length beside chunking, would let another reader see other requests here.
  std::optional<std::uint64_t> length;
  // Kept apart from the chunked flag so that a second Transfer-Encoding header is refused even
  // when it repeats the first.
  bool transfer_encoding = false;
  for (const auto& [name, value] : head.headers) {
    if (same_nocase(name, "Content-Length")) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc::result_out_of_range) return refused(413, "the body is too large");
      // The end check refuses trailing text such as "12abc", and from_chars takes no sign, so "+5"
      // and "-1" fail too. Repeated headers pass only when their numbers agree.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size())
        return refused(400, "a malformed Content-Length");
      if (length && *length != n) return refused(400, "conflicting Content-Length headers");
      length = n;
    } else if (same_nocase(name, "Transfer-Encoding")) {
      if (transfer_encoding) return refused(501, "an unsupported transfer coding");
      transfer_encoding = true;
      auto codings = items(value);
      if (codings.size() != 1 || !same_nocase(codings[0], "chunked"))
        return refused(501, "an unsupported transfer coding");
    }
  }
  // `length` tests whether the header was present, not its value: even "Content-Length: 0" beside
  // chunking is refused. HTTP/1.0 has no chunking, hence the version test.
  if (transfer_encoding && (length || head.minor == 0)) return refused(400, "a malformed body framing");
  head.chunked = transfer_encoding;
  head.content_length = length.value_or(0);

  if (auto coding = head.header("Content-Encoding")) {
    auto codings = items(*coding);
    if (codings.size() > 1) return refused(415, "more than one content coding");
    if (codings.empty() || same_nocase(codings[0], "identity")) {
      head.coding = Head::Coding::Identity;
    } else if (same_nocase(codings[0], "gzip") || same_nocase(codings[0], "x-gzip")) {
      head.coding = Head::Coding::Gzip;
    } else if (same_nocase(codings[0], "deflate")) {
      head.coding = Head::Coding::Deflate;
    } else {
      return refused(415, "an unsupported content coding");
    }
  }

  if (auto expect = head.header("Expect")) {
    if (!same_nocase(*expect, "100-continue")) return refused(417, "an unsupported expectation");
    // An HTTP/1.0 client does not know the interim 100 answer, so its expectation is accepted but
    // not acted on.
    head.expect_continue = head.minor == 1;
  }

  // HTTP/1.1 keeps the connection unless told to close; HTTP/1.0 closes unless it asks for
  // keep-alive.
  head.keep_alive = head.minor == 1;
  if (auto connection = head.header("Connection")) {
    for (auto option : items(*connection)) {
      if (same_nocase(option, "close")) head.keep_alive = false;
      if (same_nocase(option, "keep-alive") && head.minor == 0) head.keep_alive = true;
    }
  }

  HeadRead r;
  r.kind = HeadRead::Kind::Done;
  r.head = std::move(head);
  // Bytes after `used` belong to the body or to the next request; the caller drops the head and
  // keeps them.
  r.used = at;
  return r;
}

// A chunked body starts by reading a size line. A body of length zero is Done from the start, so
// feed takes nothing from the input.
BodyReader::BodyReader(const Head& head, std::size_t cap)
    : coding_(head.coding),
      cap_(cap),
      chunked_(head.chunked),
      state_(head.chunked ? State::Size : State::Data),
      left_(head.chunked ? 0 : head.content_length) {
  if (!chunked_ && left_ == 0) state_ = State::Done;
}

BodyReader::Kind BodyReader::refuse(int status, std::string reason) {
  refusal_ = {status, std::move(reason)};
  return Kind::Refused;
}

// Runs a state machine that can stop at any byte and resume with the next call. Chunked bodies go
// Size, Data, DataEnd and back to Size, until a zero size leads to Trailer and Done. Bytes past
// the end are left for the next request, and `used` tells the caller how many to remove.
BodyReader::Kind BodyReader::feed(std::string_view input, std::size_t& used) {
  constexpr std::size_t kMaxSizeLine = 1024;
  used = 0;
  // Tested before the loop, so a call with empty input already refuses an announced length over
  // the cap. The server does this before it sends 100 Continue.
  if (!chunked_ && left_ > cap_) return refuse(413, "the body is too large");
  // Chunks where no body may come: even an empty one would let their trailers trickle in.
  if (chunked_ && cap_ == 0) return refuse(413, "this request carries no body");
  while (state_ != State::Done && used < input.size()) {
    std::string_view rest = input.substr(used);
    switch (state_) {
      case State::Data: {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, rest.size()));
        if (raw_.size() + n > cap_) return refuse(413, "the body is too large");
        raw_.append(rest.substr(0, n));
        used += n;
        left_ -= n;
        // A chunk's data is followed by a line end of its own, which DataEnd consumes; a body by
        // length ends right here.
        if (left_ == 0) state_ = chunked_ ? State::DataEnd : State::Done;
        break;
      }
      case State::Size:
      case State::DataEnd:
      case State::Trailer: {
        auto lf = rest.find('\n');
        const std::size_t take = lf == std::string_view::npos ? rest.size() : lf + 1;
        // A line may arrive in pieces, so they gather in line_ until the LF comes.
        line_.append(rest.substr(0, take));
        used += take;
        if (state_ == State::Trailer) {
          // Counts all trailer lines together, because line_ is emptied after each and its size
          // alone would not bound them.
          trailer_bytes_ += take;
          if (trailer_bytes_ > kMaxHeaderBytes) return refuse(431, "the trailers are too large");
        } else if (line_.size() > kMaxSizeLine) {
          return refuse(400, "a malformed chunk");
        }
        // The whole input has been taken, so the loop ends and NeedMore is returned with the
        // partial line kept.
        if (lf == std::string_view::npos) break;
        std::string_view line = line_;
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (state_ == State::DataEnd) {
          if (!line.empty()) return refuse(400, "a malformed chunk");
          state_ = State::Size;
        } else if (state_ == State::Trailer) {
          // Trailer fields are read past and dropped; only the empty line ends the body.
          if (line.empty()) state_ = State::Done;
        } else {
          // An extension after ';' is ignored: "1a;x=y" is read as hexadecimal 1a, 26 bytes.
          std::string_view size = line.substr(0, line.find(';'));
          size = trim(size);
          std::uint64_t n = 0;
          auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), n, 16);
          if (ec == std::errc::result_out_of_range) return refuse(413, "the body is too large");
          if (size.empty() || ec != std::errc() || end != size.data() + size.size())
            return refuse(400, "a malformed chunk size");
          // Refuses the chunk on its announced size, before its data comes: with a cap of 10 and 8
          // bytes held, a size of 3 exceeds the 2 left. raw_ never passes the cap, so the
          // subtraction cannot wrap; adding n instead could overflow.
          if (n > cap_ - raw_.size()) return refuse(413, "the body is too large");
          left_ = n;
          state_ = n == 0 ? State::Trailer : State::Data;
        }
        // `line` and `size` are views into line_, so it is cleared only after their last use.
        line_.clear();
        break;
      }
      case State::Done:
        break;
    }
  }
  return state_ == State::Done ? Kind::Done : Kind::NeedMore;
}

// Moves or clears the stored bytes on success, so it is meant to be called once per body.
BodyReader::Kind BodyReader::finish(std::string& out) {
  if (state_ != State::Done) return refuse(400, "the body is incomplete");
  if (coding_ == Head::Coding::Identity) {
    out = std::move(raw_);
    return Kind::Done;
  }
  // The cap applies a second time here, to the decoded size: a small compressed body can expand
  // far beyond what feed counted.
  if (auto r = decode(coding_, raw_, cap_, out)) {
    refusal_ = std::move(*r);
    return Kind::Refused;
  }
  raw_.clear();
  return Kind::Done;
}

std::optional<Refusal> decode(Head::Coding coding, std::string_view in, std::size_t cap, std::string& out) {
  out.clear();
  if (coding == Head::Coding::Identity) {
    if (in.size() > cap) return Refusal{413, "the body is too large"};
    out.assign(in);
    return std::nullopt;
  }
  z_stream z{};
  // 16 + 15: a gzip wrapper; 15: a zlib one.
  if (inflateInit2(&z, coding == Head::Coding::Gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK)
    return Refusal{500, "cannot decode the body"};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buf[16384];
  std::optional<Refusal> failed;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t n = sizeof buf - z.avail_out;
    // Checked before appending, so `out` never exceeds the cap and at most one buffer is inflated
    // beyond it.
    if (out.size() + n > cap) {
      failed = Refusal{413, "the decoded body is too large"};
      break;
    }
    out.append(buf, n);
    if (rc == Z_STREAM_END) {
      // A second gzip member after the first counts as such extra bytes.
      if (z.avail_in != 0) failed = Refusal{400, "bytes after the compressed body"};
      break;
    }
    // A truncated stream ends here: with no input left and no end marker seen, inflate can make no
    // progress and reports an error.
    if (rc != Z_OK || (n == 0 && z.avail_in == 0)) {
      failed = Refusal{400, "a damaged compressed body"};
      break;
    }
  }
  // Every way out of the loop passes here, which frees zlib's state; a partial result is then
  // discarded.
  inflateEnd(&z);
  if (failed) out.clear();
  return failed;
}

std::string_view status_text(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

std::string response_head(int status, std::string_view content_type, std::size_t length,
                          const std::vector<std::pair<std::string, std::string>>& headers, bool close) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(status_text(status)) + "\r\n";
  if (!content_type.empty()) out.append("Content-Type: ").append(content_type).append("\r\n");
  for (const auto& [name, value] : headers) out.append(name).append(": ").append(value).append("\r\n");
  // The length is written even when the body is not sent, so a HEAD answer shows the size GET
  // would have.
  out.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
  if (close) {
    out.append("Connection: close\r\n\r\n");
  } else {
    out.append("Connection: keep-alive\r\nKeep-Alive: timeout=").append(std::to_string(kKeepAliveTold));
    out.append("\r\n\r\n");
  }
  return out;
}

std::string response(int status, std::string_view content_type, std::string_view body,
                     const std::vector<std::pair<std::string, std::string>>& headers, bool close) {
  return response_head(status, content_type, body.size(), headers, close).append(body);
}

}  // namespace korven::app::http
