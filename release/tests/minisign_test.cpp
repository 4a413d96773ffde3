/*
 * Signs a short message with test keys and checks what verified() makes of key, message and
 * signature in many spellings. Accepted forms must return the trusted comment and the prehashed
 * mark. Refused ones must return the specific reason. A final sweep alters the texts byte by byte
 * and asks only whether they are still accepted.
 */
#include "minisign.hpp"

#include <gtest/gtest.h>

#include "base64_text.hpp"
#include "release_fixture.hpp"

namespace korven::release {
namespace {

using namespace testing;

const std::string kMessage = "KORVEN firmware list 1\nversion 1.4.1\n";

std::string key_text() {
  return test_key().public_text();
}

std::string with_crlf(std::string text) {
  // After the insert the line feed sits at at + 1, so the search goes on from at + 2. Starting one
  // earlier would find the same line feed forever.
  for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
    text.insert(at, "\r");
  return text;
}

TEST(Minisign, VerifiesTheToolsSignatureInEveryAcceptedForm) {
  auto sig = sign(kMessage, "timestamp:1\tfile:list");
  ASSERT_FALSE(sig.empty());
  // Key and signature may each be plain text or one Base64 block of that text, with white space
  // around them and either kind of line ending.
  const std::pair<std::string, std::string> forms[] = {
      {key_text(), sig},
      {base64_encode(key_text()), sig},
      {key_text(), base64_encode(sig)},
      {"\n " + base64_encode(key_text()) + " \n", "\r\n" + base64_encode(sig) + "\n\n"},
      {" \n" + key_text() + "\n\n", "  " + sig + "\n\t"},
      {with_crlf(key_text()), with_crlf(sig)},
  };
  for (const auto& [key, signature] : forms) {
    auto got = verified(key, kMessage, signature);
    ASSERT_TRUE(got) << key << signature << text(got.error());
    EXPECT_EQ(got->trusted_comment, "timestamp:1\tfile:list");
    EXPECT_TRUE(got->prehashed);
  }
}

TEST(Minisign, RefusesWithTheReason) {
  auto sig = sign(kMessage, "timestamp:1");
  auto legacy = sign(kMessage, "timestamp:1", test_key(), true);
  auto other = sign(kMessage, "timestamp:1", other_key());
  auto altered_comment = sig;
  // The message's own signature still fits here. Only the second signature, which also covers the
  // trusted comment, fails, hence CommentMismatch and not Mismatch.
  altered_comment.replace(altered_comment.find("timestamp:1"), 11, "timestamp:2");
  auto changed = kMessage;
  changed[3] ^= 1;
  // Keys whose Base64 reads well but whose bytes are not a key of this kind.
  std::string key_line = key_text().substr(key_text().find('\n') + 1);
  // The line ending is cut off because base64_bytes must succeed here: value() is taken without a
  // check.
  key_line.erase(key_line.find_last_not_of(" \r\n") + 1);
  // A minisign key is 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key. The
  // cases below therefore try 41 and 43 bytes, and another algorithm mark at the right length.
  const std::string key_bytes = base64_bytes(key_line).value();
  auto key_of = [](std::string_view bytes) {
    return "untrusted comment: minisign public key\n" + base64_encode(bytes);
  };

  struct Case {
    std::string name, key, message, signature;
    VerifyError error;
  };
  const Case cases[] = {
      {"a byte changed", key_text(), changed, sig, VerifyError::Mismatch},
      {"legacy", key_text(), kMessage, legacy, VerifyError::Legacy},
      {"another key", key_text(), kMessage, other, VerifyError::OtherKey},
      {"trusted comment altered", key_text(), kMessage, altered_comment, VerifyError::CommentMismatch},
      {"key without its comment line", key_text().substr(key_text().find('\n') + 1), kMessage, sig,
       VerifyError::KeyUnreadable},
      {"key as wrapped Base64", base64_encode(key_text()).insert(40, "\n"), kMessage, sig,
       VerifyError::KeyUnreadable},
      {"empty key", "", kMessage, sig, VerifyError::KeyUnreadable},
      {"key a byte short", key_of(key_bytes.substr(0, 41)), kMessage, sig, VerifyError::KeyUnreadable},
      {"key a byte long", key_of(key_bytes + "x"), kMessage, sig, VerifyError::KeyUnreadable},
      {"key of another algorithm", key_of("ED" + key_bytes.substr(2)), kMessage, sig,
       VerifyError::KeyUnreadable},
      {"key line not Base64", "untrusted comment: minisign public key 1\n!!!!", kMessage, sig,
       VerifyError::KeyUnreadable},
      {"empty signature", key_text(), kMessage, "", VerifyError::SignatureUnreadable},
      {"signature without its global line", key_text(), kMessage,
       sig.substr(0, sig.rfind('\n', sig.size() - 2)), VerifyError::SignatureUnreadable},
      {"signature as invalid Base64", key_text(), kMessage, "!!!!", VerifyError::SignatureUnreadable},
  };
  for (const auto& c : cases) {
    auto got = verified(c.key, c.message, c.signature);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name << ": " << text(got.error());
  }
}

// Every single-byte change of the key or the signature text is refused or, where the change is in an
// untrusted comment, still accepted; never anything else.
TEST(Minisign, MangledTextsNeverPassWrongly) {
  auto sig = sign(kMessage, "timestamp:1");
  const auto key = key_text();
  const auto sig_comment_end = sig.find('\n');
  const auto key_comment_end = key.find('\n');
  for (std::size_t i = 0; i < sig.size(); ++i) {
    for (char with : {'A', '\n', '\0', '\xff'}) {
      if (sig[i] == with) continue;
      auto mangled = sig;
      mangled[i] = with;
      bool ok = verified(key, kMessage, mangled).ok();
      // From the end of the first line on, each byte matters. Before that either result passes, as
      // a line feed put into the untrusted comment splits the line while a letter does no harm.
      if (i >= sig_comment_end) {
        EXPECT_FALSE(ok) << i;
      }
    }
    // The text less its final line feed is still whole.
    if (i + 1 < sig.size()) {
      EXPECT_FALSE(verified(key, kMessage, sig.substr(0, i)).ok()) << i;
    }
  }
  // Starts at the line feed that ends the key's comment and leaves out the last character.
  // Swapping in 'B' for an 'A' makes sure that each round really changes the text.
  for (std::size_t i = key_comment_end; i < key.size() - 1; ++i) {
    auto mangled = key;
    mangled[i] = mangled[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(verified(mangled, kMessage, sig).ok()) << i;
  }
}

}  // namespace
}  // namespace korven::release
