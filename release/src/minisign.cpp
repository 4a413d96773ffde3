/*
 * Decides whether a message carries a valid Minisign signature made with a given key. verified()
 * brings both inputs to file text, parses them into fixed-size arrays, then checks the signature's
 * kind, its key id, the message signature and the trusted comment, in that order. Parsing judges
 * only the shape, so a parsed signature proves nothing until both Ed25519 checks have passed. The
 * first failure ends the run with a VerifyError, which text() puts into words.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base64_text.hpp"
#include "util/text.hpp"

namespace korven::release {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The static's initialiser runs once, even when threads arrive together, and its result is kept,
// so a failed start is not retried. sodium_init() gives 1 when the library was already set up,
// which counts as ready too.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Lines of a trimmed file text; a line may end in "\r\n".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // For "a\nb" the first pass stores "a" and drops two characters; the second finds no newline,
  // stores "b" and stops. Empty text yields one empty line, not an empty list.
  while (true) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// N comes from the destination and the source's length is not checked here: callers must pass at
// least N bytes, which the parsers' size tests ensure.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

// The file's own text, or the Base64 of it; `marker` tells the two apart.
std::optional<std::string> file_text(std::string_view given, std::string_view marker) {
  // Both markers in use contain a space, which the Base64 alphabet lacks. Text without the marker
  // goes to the Base64 decoder even if it was meant as plain text.
  if (given.find(marker) != std::string_view::npos) return std::string(given);
  return base64_text(given);
}

}  // namespace

std::string_view text(VerifyError e) {
  switch (e) {
    case VerifyError::KeyUnreadable:
      return "the public key is not a Minisign public key";
    case VerifyError::SignatureUnreadable:
      return "the signature is not a Minisign signature";
    case VerifyError::Legacy:
      return "the signature is of the legacy kind, which is not accepted";
    case VerifyError::OtherKey:
      return "the signature was made with another key";
    case VerifyError::Mismatch:
      return "the signature does not match the file";
    case VerifyError::CommentMismatch:
      return "the signature's trusted comment has been altered";
  }
  return "";
}

Result<PublicKey, VerifyError> parse_public_key(std::string_view text) {
  auto lines = lines_of(trim_unicode_space(text));
  // Only the number of lines is tested; the wording of the comment line is not looked at.
  if (lines.size() != 2) return Err{VerifyError::KeyUnreadable};
  auto raw = base64_bytes(lines[1]);
  // The 42 bytes are a 2-byte tag, an 8-byte key id and a 32-byte key, hence the offsets 2 and 10
  // below.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return Err{VerifyError::KeyUnreadable};
  PublicKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

Result<Signature, VerifyError> parse_signature(std::string_view text) {
  auto lines = lines_of(trim_unicode_space(text));
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return Err{VerifyError::SignatureUnreadable};
  }
  auto raw = base64_bytes(lines[1]);
  auto global = base64_bytes(lines[3]);
  // 2 bytes of tag, 8 of key id and 64 of signature make 74; the second signature stands alone
  // with its 64.
  if (!raw || raw->size() != 74 || !global || global->size() != 64)
    return Err{VerifyError::SignatureUnreadable};
  Signature sig;
  // "ED" marks the pre-hashed kind. "Ed" is still parsed, with prehashed left false, so that
  // verified() can answer Legacy instead of SignatureUnreadable.
  if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") != 0) {
    return Err{VerifyError::SignatureUnreadable};
  }
  copy_into(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(sig.signature, std::string_view(*raw).substr(10, 64));
  // The prefix is cut off because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(sig.global_signature, *global);
  return sig;
}

Result<Signature, VerifyError> verified(std::string_view key_text, std::string_view message,
                                        std::string_view signature_text) {
  auto key_file = file_text(key_text, "minisign public key");
  if (!key_file) return Err{VerifyError::KeyUnreadable};
  auto key = parse_public_key(*key_file);
  if (!key) return Err{key.error()};
  auto sig_file = file_text(signature_text, "trusted comment:");
  if (!sig_file) return Err{VerifyError::SignatureUnreadable};
  auto sig = parse_signature(*sig_file);
  if (!sig) return Err{sig.error()};
  if (!sig->prehashed) return Err{VerifyError::Legacy};
  // Neither signature covers the key id, so a match proves nothing; the test gives a more telling
  // error than Mismatch.
  if (sig->key_id != key->key_id) return Err{VerifyError::OtherKey};
  if (!sodium_ready()) return Err{VerifyError::Mismatch};

  // BYTES_MAX is 64, the BLAKE2b-512 length; the null key with length 0 asks for the unkeyed hash.
  // A different length would give a different hash and fail every signature.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const std::uint8_t*>(message.data()),
                     message.size(), nullptr, 0);
  if (crypto_sign_verify_detached(sig->signature.data(), hash.data(), hash.size(), key->key.data()) != 0) {
    return Err{VerifyError::Mismatch};
  }
  // The global signature covers the 64 signature bytes followed directly by the comment, so a
  // 20-byte comment makes 84 bytes. This ties the comment to this one signature.
  std::string global_message(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
  global_message += sig->trusted_comment;
  if (crypto_sign_verify_detached(sig->global_signature.data(),
                                  reinterpret_cast<const std::uint8_t*>(global_message.data()),
                                  global_message.size(), key->key.data()) != 0) {
    return Err{VerifyError::CommentMismatch};
  }
  return std::move(sig).value();
}

}  // namespace korven::release
