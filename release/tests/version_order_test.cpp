#include "version_order.hpp"

#include <gtest/gtest.h>

namespace korven::release {
namespace {

TEST(VersionOrder, ReadsReleaseVersionsOnly) {
  for (const char* ok : {"1.2.3", "0.0.0", "10.20.30", "1.2.3-beta.1", "1.2.3+build.5", "1.2.3-rc-1+x"}) {
    EXPECT_TRUE(parse_version(ok)) << ok;
  }
  for (const char* bad : {"", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.x", "1..3", "1.2.3-", "1.2.3-a..b",
                          " 1.2.3", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(VersionOrder, OrdersByNumbersThenPreReleases) {
  const char* ascending[] = {
      "1.2.3-alpha", "1.2.3-alpha.1", "1.2.3-alpha.beta", "1.2.3-beta.2", "1.2.3-beta.11", "1.2.3-rc.1",
      "1.2.3",       "1.2.4",         "1.10.0",           "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = *parse_version(ascending[i]), b = *parse_version(ascending[i + 1]);
    EXPECT_EQ(compare(a, b), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare(b, a), std::strong_ordering::greater) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(compare(*parse_version("1.2.3+a"), *parse_version("1.2.3+b")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace korven::release
