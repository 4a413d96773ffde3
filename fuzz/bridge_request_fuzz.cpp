// The loopback bridge's request handling as the server drives it: bytes arriving in pieces, each request's
// head read and checked (host, origin, session, body cap), its body read by length or chunks and its coding
// undone, and a command's arguments read as they are before dispatch. Pipelined requests follow each other
// in one input. The first byte chooses the size of the pieces.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "encoding/json.hpp"
#include "shell/assets.hpp"
#include "shell/http_request.hpp"
#include "shell/request_checks.hpp"

namespace korven::app {
// The page's assets are not built here: one stands for them all.
const Asset* find_asset(std::string_view path) {
  static const Asset page{};
  return path == "/index.html" || path == "/app.js" ? &page : nullptr;
}
}  // namespace korven::app

namespace {

constexpr std::uint16_t kPort = 4711;
const std::string kToken(64, 'a');

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korven::app;
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view wire(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string in;
  std::size_t fed = 0;
  auto more = [&] {
    if (fed >= wire.size()) return false;
    const std::size_t n = std::min(piece, wire.size() - fed);
    in.append(wire.substr(fed, n));
    fed += n;
    return true;
  };
  for (int requests = 0; requests < 8; ++requests) {
    http::HeadRead head;
    for (;;) {
      head = http::read_head(in);
      if (head.kind != http::HeadRead::Kind::NeedMore || !more()) break;
    }
    if (head.kind != http::HeadRead::Kind::Done) return 0;
    if (head.used > in.size()) __builtin_trap();
    in.erase(0, head.used);
    http::Verdict verdict = admit(head.head, kPort, kToken, true);
    const auto* admitted = std::get_if<http::Admit>(&verdict);
    if (!admitted) return 0;
    // Small caps, so that the fuzzer reaches them.
    const std::size_t cap = std::min<std::size_t>(admitted->body_cap, 4096);
    http::BodyReader body(head.head, cap);
    http::BodyReader::Kind kind;
    for (;;) {
      std::size_t used = 0;
      kind = body.feed(in, used);
      if (used > in.size()) __builtin_trap();
      in.erase(0, used);
      if (kind != http::BodyReader::Kind::NeedMore || !more()) break;
    }
    if (kind != http::BodyReader::Kind::Done) return 0;
    std::string decoded;
    if (body.finish(decoded) != http::BodyReader::Kind::Done) return 0;
    if (decoded.size() > cap) __builtin_trap();
    if (head.head.path.starts_with("/invoke/") && !decoded.empty() &&
        !head.head.header("Content-Type").value_or("").starts_with("application/octet-stream"))
      (void)korven::encoding::parse_json(decoded);
  }
  return 0;
}
