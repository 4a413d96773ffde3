// Built with a blank key setting: the app neither updates itself nor trusts any firmware entry.
#include <gtest/gtest.h>

#include "built_in_key.hpp"
#include "release_fixture.hpp"
#include "trust.hpp"
#include "update_install.hpp"

namespace korven::release {
namespace {

using namespace testing;

TEST(WithoutKey, NothingIsTrusted) {
  EXPECT_FALSE(built_in_key());
  const auto text = firmware_signed_text("1.4.1", "firmware/a.uf2", "00");
  EXPECT_FALSE(firmware_list_trusted(built_in_key(), "1.4.1", "firmware/a.uf2", "00", sign(text, "t")));
}

TEST(WithoutKey, UpdateInstallRefusesBeforeAnyRequest) {
  ReleaseServer server;
  InstallSettings s;
  s.key = built_in_key();
  s.updater.endpoint = server.endpoint();
  s.updater.current_version = "1.2.3";
  s.updater.allow_loopback_http = true;
  EXPECT_EQ(update_install(s, "1.2.4", {}), "This Tobrin cannot update itself.");
  EXPECT_EQ(server.requests(), std::vector<std::string>{});
}

}  // namespace
}  // namespace korven::release
