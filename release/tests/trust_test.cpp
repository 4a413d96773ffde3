/*
 * Checks which signatures are accepted for a firmware entry and for an update archive, and which
 * key they are held against. The signatures are made during the run with the minisign tool through
 * sign(), then passed to firmware_list_trusted or update_trusted in tables of variations. The
 * firmware table relies on the first test: built_in_key() must carry the public half of
 * test_key(), or no row could be trusted.
 */
#include "trust.hpp"

#include <gtest/gtest.h>

#include "base64_text.hpp"
#include "built_in_key.hpp"
#include "release_fixture.hpp"

namespace korven::release {
namespace {

using namespace testing;

TEST(BuiltInKey, TheTestBuildCarriesTheCommittedPublicKey) {
  auto key = built_in_key();
  ASSERT_TRUE(key);
  // 152 characters are 38 Base64 groups of four, which hold 112 to 114 bytes: the whole public key
  // file, as the next check shows, and not just its key line.
  EXPECT_EQ(key->size(), 152u);
  EXPECT_EQ(base64_text(*key), test_key().public_text());
}

// Blank includes the ideographic space U+3000, not only ASCII blanks. A setting with other text
// comes back unchanged, outer spaces included.
TEST(BuiltInKey, BlankSettingsMeanNoKey) {
  EXPECT_FALSE(key_from_setting(""));
  EXPECT_FALSE(key_from_setting(" \n\t\u3000"));
  EXPECT_EQ(key_from_setting(" k "), " k ");
}

TEST(FirmwareTrusted, Table) {
  const std::string version = "1.4.1", file = "firmware/KORVEN-firmware-1.4.1.uf2",
                    sha = "9f2c6a1d0e5b4c3a29f8e7d6c5b4a3928f7e6d5c4b3a29180f7e6d5c4b3a2918";
  // sign() returns an empty text when the tool fails, so the test stops here before the rows that
  // need a real signature.
  const auto sig = sign(firmware_signed_text(version, file, sha), "timestamp:1");
  ASSERT_FALSE(sig.empty());
  std::string upper = sha;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const auto signed_text = firmware_signed_text(version, file, sha);

  struct Case {
    std::string name, version, file, sha256;
    std::optional<std::string> signature;
    bool trusted;
  };
  // The signature may be the minisign text or its Base64, with blanks around either. The signed
  // fields get no such tolerance: a trailing blank, a dropped folder or upper-case hex digits
  // change the signed text and end the trust.
  const Case cases[] = {
      {"valid entry", version, file, sha, sig, true},
      {"signature as Base64", version, file, sha, base64_encode(sig), true},
      {"signature wrapped", version, file, sha, "\n  " + sig + " \n\n", true},
      {"Base64 wrapped", version, file, sha, " \r\n" + base64_encode(sig) + "\n ", true},
      {"sha256 in upper case", version, file, upper, sig, false},
      {"file without its path", version, "KORVEN-firmware-1.4.1.uf2", sha, sig, false},
      {"another version", "1.4.2", file, sha, sig, false},
      {"version with a blank", version + " ", file, sha, sig, false},
      {"legacy signature", version, file, sha, sign(signed_text, "timestamp:1", test_key(), true), false},
      {"another key's signature", version, file, sha, sign(signed_text, "timestamp:1", other_key()), false},
      {"no signature", version, file, sha, std::nullopt, false},
      {"empty signature", version, file, sha, "", false},
      {"Base64 of invalid UTF-8", version, file, sha, "/w==", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firmware_list_trusted(built_in_key(), c.version, c.file, c.sha256, c.signature), c.trusted)
        << c.name;
  }
  // Without a key even the entry that passed above is refused.
  EXPECT_FALSE(firmware_list_trusted(std::nullopt, version, file, sha, sig));
}

TEST(UpdateTrusted, Table) {
  const std::string bytes = "release archive bytes";
  const auto key = test_key().public_text();
  struct Case {
    std::string name, signature, version;
    UpdateTrust outcome;
  };
  // Every row signs the same bytes. A wrong key or the legacy kind gives NotSigned; a good
  // signature whose `file:` field names another release gives WrongRelease. Version 1.2 must not
  // match a name holding 1.2.3, so a bare prefix comparison would not do.
  const Case cases[] = {
      {"its release", sign(bytes, "timestamp:1\tfile:KORVEN-Tobrin-1.2.3-x86_64.app.tar.gz"), "1.2.3",
       UpdateTrust::Trusted},
      {"file field not first", sign(bytes, "file:KORVEN-Tobrin-1.2.3-x.tar.gz\ttimestamp:1"), "1.2.3",
       UpdateTrust::Trusted},
      {"a shorter version", sign(bytes, "timestamp:1\tfile:KORVEN-Tobrin-1.2.3-x86_64.app.tar.gz"), "1.2",
       UpdateTrust::WrongRelease},
      {"another version", sign(bytes, "timestamp:1\tfile:KORVEN-Tobrin-1.2.3-x86_64.app.tar.gz"), "1.2.4",
       UpdateTrust::WrongRelease},
      {"no file field", sign(bytes, "timestamp:1"), "1.2.3", UpdateTrust::WrongRelease},
      {"name in another case", sign(bytes, "file:korven-tobrin-1.2.3-x.tar.gz"), "1.2.3",
       UpdateTrust::WrongRelease},
      {"another key", sign(bytes, "file:KORVEN-Tobrin-1.2.3-x.tar.gz", other_key()), "1.2.3",
       UpdateTrust::NotSigned},
      {"legacy", sign(bytes, "file:KORVEN-Tobrin-1.2.3-x.tar.gz", test_key(), true), "1.2.3",
       UpdateTrust::NotSigned},
  };
  for (const auto& c : cases)
    EXPECT_EQ(update_trusted(key, bytes, c.signature, c.version), c.outcome) << c.name;
}

}  // namespace
}  // namespace korven::release
