#pragma once
// The loopback server's reading of HTTP/1.x requests, apart from any socket so that it can be tested and
// fuzzed: the head within fixed limits, then the body (by length or chunked) within a cap chosen per
// request, then its content coding undone within the same cap.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korven::app::http {

inline constexpr std::size_t kMaxRequestLine = 8 * 1024;
inline constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
// A kept connection must send its next request's head within this time. Clients are told a second less, so
// that they do not send into a connection the server is just closing.
inline constexpr int kKeepAliveSeconds = 5;
inline constexpr int kKeepAliveTold = kKeepAliveSeconds - 1;

// A refusal: the status to answer with (the connection is closed after it) and why, for the answer's text.
struct Refusal {
  int status = 400;
  std::string reason;
};

// The server's owner's verdict on a head: refuse it (closing the connection), or take its body up to a cap.
struct Admit {
  std::size_t body_cap = 0;
};
using Verdict = std::variant<Admit, Refusal>;

struct Head {
  std::string method;
  std::string target;  // as sent
  std::string path;    // percent-decoded
  std::string query;   // as sent, without the '?'
  int minor = 1;       // HTTP/1.<minor>
  std::vector<std::pair<std::string, std::string>> headers;
  bool keep_alive = true;
  bool chunked = false;
  std::uint64_t content_length = 0;
  bool expect_continue = false;
  enum class Coding { Identity, Gzip, Deflate } coding = Coding::Identity;

  // The first header of that name (any case), or none.
  std::optional<std::string_view> header(std::string_view name) const;
  // The query's value for `name`, decoded; empty when absent.
  std::string param(std::string_view name) const;
  bool has_param(std::string_view name) const;
  bool has_body() const { return chunked || content_length > 0; }
};

// What reading the head of `input` came to.
struct HeadRead {
  enum class Kind { NeedMore, Done, Refused } kind = Kind::NeedMore;
  Head head;             // Done
  std::size_t used = 0;  // Done: the bytes of the head
  Refusal refusal;       // Refused
};

HeadRead read_head(std::string_view input);

// Takes the body of one request as its bytes arrive; refuses one whose bytes on the wire exceed the cap, and
// with a cap of 0 any body announced at all, before a byte of it is read.
class BodyReader {
 public:
  BodyReader(const Head& head, std::size_t cap);

  enum class Kind { NeedMore, Done, Refused };
  // Consumes what of `input` belongs to this body (`used`), never more.
  Kind feed(std::string_view input, std::size_t& used);
  const Refusal& refusal() const { return refusal_; }
  // The body once Done: content coding undone, within the cap; a Refused answer sets refusal().
  Kind finish(std::string& out);
  // The bytes it keeps so far.
  std::size_t held() const { return raw_.size() + line_.size(); }

 private:
  enum class State { Data, Size, DataEnd, Trailer, Done };
  Kind refuse(int status, std::string reason);

  Head::Coding coding_;
  std::size_t cap_;
  bool chunked_;
  State state_;
  std::uint64_t left_ = 0;  // bytes of the current chunk (or the whole body) still to come
  std::string line_;        // a chunk-size or trailer line being read
  std::size_t trailer_bytes_ = 0;
  std::string raw_;
  Refusal refusal_;
};

// Undoes a gzip or zlib coding; refuses output past `cap`, a damaged stream and bytes after its end.
std::optional<Refusal> decode(Head::Coding coding, std::string_view in, std::size_t cap, std::string& out);

std::string percent_decode(std::string_view text, bool plus_is_space);

// A whole answer with Content-Length; a kept connection's answer names the time it is kept (less a second).
std::string response(int status, std::string_view content_type, std::string_view body,
                     const std::vector<std::pair<std::string, std::string>>& headers, bool close);
// The head of that answer alone, for a body of `length` bytes sent apart (or not at all, for HEAD).
std::string response_head(int status, std::string_view content_type, std::size_t length,
                          const std::vector<std::pair<std::string, std::string>>& headers, bool close);
std::string_view status_text(int status);

}  // namespace korven::app::http
