// The page checks firmware images itself; both checks must give these files the same verdicts.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "protocol/uf2.hpp"

namespace korven {
namespace {

// A file that cannot be opened yields an empty string, not an error; for the verdicts file the
// parse then gives no object and the first assertion fails.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ProtocolUf2, SharedFixturesVerdicts) {
  const std::string dir = KORVEN_UF2_FIXTURES;
  // With exceptions turned off, malformed JSON comes back as a discarded value, which is_object
  // rejects.
  const auto verdicts = nlohmann::json::parse(slurp(dir + "/verdicts.json"), nullptr, false);
  ASSERT_TRUE(verdicts.is_object());
  // Guards against a nearly empty list, with which the loop would pass having checked next to
  // nothing.
  ASSERT_GE(verdicts.size(), 10u);
  for (const auto& [name, expected] : verdicts.items()) {
    const std::string bytes = slurp(dir + "/" + name);
    const auto verdict = uf2::check_korven(as_bytes(bytes));
    // A null verdict means the image is accepted; a string is the exact refusal text.
    if (expected.is_null()) {
      EXPECT_TRUE(verdict.ok()) << name << ": " << (verdict.ok() ? "" : verdict.error());
    } else {
      ASSERT_FALSE(verdict.ok()) << name;
      EXPECT_EQ(verdict.error(), expected.get<std::string>()) << name;
    }
  }
}

}  // namespace
}  // namespace korven
