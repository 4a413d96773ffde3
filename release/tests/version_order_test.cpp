#include "version_order.hpp"

#include <gtest/gtest.h>

namespace korven::release {
namespace {

TEST(VersionOrder, ReadsReleaseVersionsOnly) {
  // Every end of each character range, in numbers and in pre-release identifiers.
  for (const char* ok : {"1.2.3", "0.0.0", "10.20.30", "9.9.9", "1.2.3-beta.1", "1.2.3+build.5",
                         "1.2.3-rc-1+x", "1.2.3-09azAZ-", "1.2.3-0.9.a.z.A.Z.-"}) {
    EXPECT_TRUE(parse_version(ok)) << ok;
  }
  for (const char* bad : {"", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.x", "1..3", "1.2.3-", "1.2.3-a..b",
                          " 1.2.3", "99999999999999999999.0.0", "1.2.3-a_b", "1.2.3-a/b", "1.2.3-a:b",
                          "1.2.3-a`b", "1.2.3-a{b", "1.2.3-a@b", "1.2.3-a[b"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(VersionOrder, OrdersByNumbersThenPreReleases) {
  // A numeric identifier comes before a word even when it is the longer one.
  const char* ascending[] = {"1.2.3-99999999", "1.2.3-alpha",   "1.2.3-alpha.1", "1.2.3-alpha.beta",
                             "1.2.3-beta.2",   "1.2.3-beta.11", "1.2.3-rc.1",    "1.2.3",
                             "1.2.4",          "1.10.0",        "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = *parse_version(ascending[i]), b = *parse_version(ascending[i + 1]);
    EXPECT_EQ(compare(a, b), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare(b, a), std::strong_ordering::greater) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(compare(*parse_version("1.2.3+a"), *parse_version("1.2.3+b")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace korven::release
