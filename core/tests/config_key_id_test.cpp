/*
 * Pins the mapping between key names such as "pad:2:3", KeyId values and LED indexes 0 to 23, in
 * both directions. Valid names must survive a round trip, and anything else must be refused rather
 * than repaired.
 */
#include "config/key_id.hpp"

#include <gtest/gtest.h>

#include <set>

namespace korven::config {

TEST(ConfigKeyId, ParsesEveryKindWithItsLedIndex) {
  struct Case {
    const char* text;
    KeyId key;
    int led;
  };
  // Pads come first, four to each first number: pad:2:3 is (2-1)*4 + (3-1) = 6. The fn keys follow
  // from 16 and the ch keys from 20, so ch:4 is 23.
  const Case cases[] = {
      {"pad:1:1", KeyId::pad(1, 1), 0},  {"pad:1:4", KeyId::pad(1, 4), 3}, {"pad:2:1", KeyId::pad(2, 1), 4},
      {"pad:2:3", KeyId::pad(2, 3), 6},  {"pad:4:4", KeyId::pad(4, 4), 15}, {"fn:1", KeyId::fn(1), 16},
      {"fn:4", KeyId::fn(4), 19},        {"ch:1", KeyId::ch(1), 20},       {"ch:4", KeyId::ch(4), 23},
  };
  for (const auto& c : cases) {
    auto parsed = KeyId::parse(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(*parsed, c.key) << c.text;
    EXPECT_EQ(parsed->led_index(), c.led) << c.text;
    EXPECT_EQ(parsed->to_string(), c.text);
  }
}

TEST(ConfigKeyId, RefusesMalformedTextsReturningTheInput) {
  // Covers numbers out of range, missing or extra parts, leading zeros, signs, spaces and wrong
  // case.
  const char* bad[] = {"fn:0",   "fn:5",    "ch:9",     "pad:5:1", "pad:1:0", "pad:1:1:", "pad:1",
                       "fn",     "",        "pad:10:1", "fn:01",   "FN:1",    "fn: 1",    " fn:1",
                       "fn:1 ",  "fn:1:",   "ch::1",    "pad::1",  "fn:+1",   "Pad:1:1",  "key:1",
                       "pad:1:1:1", ":",    "fn:-1"};
  for (const char* text : bad) {
    auto parsed = KeyId::parse(text);
    ASSERT_FALSE(parsed.ok()) << text;
    // The error is the refused text itself, so a caller can quote it.
    EXPECT_EQ(parsed.error(), text);
  }
}

TEST(ConfigKeyId, AllIsLedOrderAndRoundTrips) {
  auto keys = KeyId::all();
  ASSERT_EQ(keys.size(), 24u);
  EXPECT_EQ(keys[5], KeyId::pad(2, 2));
  EXPECT_EQ(keys[20], KeyId::ch(1));
  std::set<std::string> texts;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].led_index(), i);
    texts.insert(keys[i].to_string());
    auto back = KeyId::parse(keys[i].to_string());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, keys[i]);
    EXPECT_EQ(KeyId::from_led_index(static_cast<std::uint8_t>(i)), keys[i]);
  }
  // A set drops duplicates, so 24 entries prove that no two keys share a name.
  EXPECT_EQ(texts.size(), 24u);
  EXPECT_EQ(KeyId::from_led_index(0), KeyId::pad(1, 1));
  EXPECT_EQ(KeyId::from_led_index(15), KeyId::pad(4, 4));
  EXPECT_EQ(KeyId::from_led_index(16), KeyId::fn(1));
  EXPECT_EQ(KeyId::from_led_index(23), KeyId::ch(4));
  // The first index past the end gives no key, and 255 does not wrap round.
  EXPECT_EQ(KeyId::from_led_index(24), std::nullopt);
  EXPECT_EQ(KeyId::from_led_index(255), std::nullopt);
}

}  // namespace korven::config
