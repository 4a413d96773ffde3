// Built with a blank key setting: the app neither updates itself nor trusts any firmware entry.
#include <gtest/gtest.h>

#include "built_in_key.hpp"
#include "release_fixture.hpp"
#include "trust.hpp"

namespace korven::release {
namespace {

using namespace testing;

TEST(WithoutKey, NothingIsTrusted) {
  EXPECT_FALSE(built_in_key());
  const auto text = firmware_signed_text("1.4.1", "firmware/a.uf2", "00");
  EXPECT_FALSE(firmware_list_trusted(built_in_key(), "1.4.1", "firmware/a.uf2", "00", sign(text, "t")));
}

}  // namespace
}  // namespace korven::release
