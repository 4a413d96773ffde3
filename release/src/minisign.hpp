#pragma once
// Minisign keys and signatures, checked with libsodium. Only pre-hashed signatures (Ed25519 over the
// BLAKE2b-512 hash of the message) are accepted; the legacy kind signs the message itself and is refused.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korven::release {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
  bool operator==(const PublicKey&) const = default;
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // authentic only once verified() accepted it
  std::array<std::uint8_t, 64> global_signature{};
  bool operator==(const Signature&) const = default;
};

enum class VerifyError {
  KeyUnreadable,
  SignatureUnreadable,
  Legacy,
  OtherKey,
  Mismatch,
  CommentMismatch,
};

std::string_view text(VerifyError e);

// The file texts: a comment line and a key line; the four lines of a signature file.
Result<PublicKey, VerifyError> parse_public_key(std::string_view text);
Result<Signature, VerifyError> parse_signature(std::string_view text);

// Key and signature each as the file's text or the Base64 of it; the answer is the signature, whose trusted
// comment is then authentic.
Result<Signature, VerifyError> verified(std::string_view key_text, std::string_view message,
                                        std::string_view signature_text);

}  // namespace korven::release
