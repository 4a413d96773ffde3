#include "base64_text.hpp"

#include <gtest/gtest.h>

namespace korven::release {
namespace {

TEST(Base64Text, Table) {
  struct Case {
    std::string given;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"aGVsbG8=", "hello"},
      {"aGVsbG8h", "hello!"},
      {"aGk=", "hi"},
      {"", ""},
      {" \t\n aGVsbG8= \r\n", "hello"},
      {"\u00A0\u3000aGVsbG8=\u2028\u00A0", "hello"},  // Unicode white space at both ends
      {"aGVsbG8", std::nullopt},                      // padding left out
      {"aGVsbG9=", std::nullopt},                     // pad bits not zero: not the canonical form
      {"aGk=aGk=", std::nullopt},                     // padding inside
      {"aGVs\nbG8=", std::nullopt},                   // inner line break
      {"aGVs bG8=", std::nullopt},
      {"aGVsbG8-", std::nullopt},  // URL-safe alphabet
      {"aGVsbG8===", std::nullopt},
      {"=aGk", std::nullopt},
      {"/w==", std::nullopt},      // 0xFF: not UTF-8
      {"wK8=", std::nullopt},      // overlong "/"
      {"7aCA", std::nullopt},      // a surrogate
      {"9JCAgA==", std::nullopt},  // above U+10FFFF
      {"4oKs", "\u20AC"},
      {"8J+Ymg==", "\U0001F61A"},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_text(c.given), c.text) << c.given;
}

TEST(Base64Text, EncodeRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    auto bytes = all.substr(0, n);
    EXPECT_EQ(base64_bytes(base64_encode(bytes)), bytes) << n;
  }
}

}  // namespace
}  // namespace korven::release
