/*
 * Checks macro texts that mix plain characters with braced chords and waits. The valid list sits
 * close to the limits, and each refusal is compared by its message, which quotes the braced part
 * at fault. The last test separates a part refused for its length from one refused by the name
 * lookup.
 */
#include "config/macro.hpp"

#include <gtest/gtest.h>

namespace korven::config {
namespace {

TEST(CheckMacro, Valid) {
  // A doubled opening brace is literal text, and a closing brace outside a chord needs no
  // doubling. A chord may press six keys, with modifiers not counted among them. A wait may have
  // leading zeros, up to five digits in all.
  const std::string valid[] = {
      "a",
      std::string(128, 'x'),
      "hello {{world}",
      "}",
      "{ctrl+c}",
      "{CTRL + C}",
      "{a+b+c+d+e+f}",
      "{wait 100}",
      "{wait 00100}",
      "{wait 1}{wait 10000}",
      "{ctrl+alt+shift+gui+delete}",
      "{{{{",
      "x{a}y{{z}{enter}",
      "{printscreen}",
  };
  for (const auto& text : valid) {
    auto checked = check_macro(text);
    EXPECT_TRUE(checked.ok()) << text << ": " << (checked.ok() ? "" : checked.error());
  }
}

TEST(CheckMacro, Refusals) {
  struct Case {
    std::string text;
    std::string_view message;
  };
  // "enter" and "return" are one key under two names, so together they count as a repeat. "{wait
  // 000100}" is refused for its six digits although its value is in range. Without the space, or
  // with a capital, wait is read as a key name. In the last row two chords are wrong and the first
  // is reported.
  const Case cases[] = {
      {"", "a macro is 1 to 128 characters"},
      {std::string(129, 'x'), "a macro is 1 to 128 characters"},
      {"a\tb", "a macro is printable ASCII"},
      {"caf\xC3\xA9", "a macro is printable ASCII"},
      {"{ctrl+c", "a `{` is not closed"},
      {"ok {a} then {", "a `{` is not closed"},
      {"{ctrl}", "`{ctrl}` has no key to press"},
      {"{}", "`{}` has an empty part"},
      {"{ctrl++c}", "`{ctrl++c}` has an empty part"},
      {"{ + a}", "`{ + a}` has an empty part"},
      {"{a+b+c+d+e+f+g}", "`{a+b+c+d+e+f+g}` presses the same key twice or more than six keys"},
      {"{enter+return}", "`{enter+return}` presses the same key twice or more than six keys"},
      {"{ctrl+Control+x}", "`{ctrl+Control+x}` repeats `control`"},
      {"{ctrl+Foo}", "`{ctrl+Foo}` uses the unknown key name `foo`"},
      {"{wait 0}", "`{wait 0}` waits 1 to 10000 ms"},
      {"{wait 10001}", "`{wait 10001}` waits 1 to 10000 ms"},
      {"{wait 000100}", "`{wait 000100}` waits 1 to 10000 ms"},
      {"{wait +100}", "`{wait +100}` waits 1 to 10000 ms"},
      {"{wait }", "`{wait }` waits 1 to 10000 ms"},
      {"{wait 1 }", "`{wait 1 }` waits 1 to 10000 ms"},
      {"{wait}", "`{wait}` uses the unknown key name `wait`"},
      {"{Wait 100}", "`{Wait 100}` uses the unknown key name `wait 100`"},
      {"{a} {b+zz} {c+yy}", "`{b+zz}` uses the unknown key name `zz`"},
  };
  for (const auto& c : cases) {
    auto checked = check_macro(c.text);
    ASSERT_FALSE(checked.ok()) << c.text;
    EXPECT_EQ(checked.error(), c.message) << c.text;
  }
}

TEST(CheckMacro, LongChordPartsAreRefusedBeforeLookup) {
  // 15 characters reach the name lookup; 16 are refused on length alone.
  auto fifteen = check_macro("{abcdefghijklmno}");
  // Reading the error is valid only for a refused macro, so an accepted one must end the test.
  ASSERT_FALSE(fifteen.ok());
  EXPECT_EQ(fifteen.error(), "`{abcdefghijklmno}` uses the unknown key name `abcdefghijklmno`");
  auto sixteen = check_macro("{abcdefghijklmnop}");
  ASSERT_FALSE(sixteen.ok());
  // Only the quoted chord and the absence of the lookup's wording are required, which leaves the
  // rest of this message free to change.
  EXPECT_NE(sixteen.error().find("`{abcdefghijklmnop}`"), std::string::npos);
  EXPECT_EQ(sixteen.error().find("unknown key name"), std::string::npos);
  // Spaces around a part are trimmed before its length counts.
  EXPECT_TRUE(check_macro("{ctrl+        a        }").ok());
}

}  // namespace
}  // namespace korven::config
